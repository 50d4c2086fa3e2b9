#pragma once

#include "terminal_control.h"

#include <memory>

namespace station {

class StopSignal;

// The terminal over TCP, with the station's bounds on every operation. The object lives on the thread that calls
// this. With a stop signal (which must outlive it), raising the signal cuts every wait at once.
std::unique_ptr<TerminalControl> makeTcpTerminal(const StopSignal* stop = nullptr);

}  // namespace station
