#pragma once

#include "event_loop.h"
#include "terminal_link.h"

#include <atomic>
#include <functional>
#include <memory>

namespace station::testing {

// A TerminalLink over a terminal the test makes: the link owns it and runs it on the link's thread, the test keeps
// a pointer to it to script it or to play the terminal's side. The test writes to the terminal only between
// requests and reads what it recorded only after a result came back: the link's queue orders both. The terminal
// goes with the link's stop. For test binaries that link station_work.
template <typename Terminal>
class LinkedTerminal {
public:
    explicit LinkedTerminal(
        std::function<std::unique_ptr<Terminal>()> make = [] { return std::make_unique<Terminal>(); },
        TerminalLink::Bounds bounds = {}, const Clock& clock = Clock::system())
        : link(
              [this, make](const StopSignal&) {
                  std::unique_ptr<Terminal> terminal = make();
                  m_terminal.store(terminal.get());
                  return terminal;
              },
              bounds, clock) {
        spinUntil([this] { return m_terminal.load() != nullptr; });
    }

    Terminal& terminal() { return *m_terminal.load(); }

private:
    std::atomic<Terminal*> m_terminal{nullptr};

public:
    TerminalLink link;
};

}  // namespace station::testing
