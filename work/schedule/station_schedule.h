#pragma once

#include "log_box.h"

#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace station {

// The station's six timers, with the names and periods they had in the two windows, and what each tick calls; the
// three of a terminal (its re-arm, its connect, its check) once for each terminal. The windows keep none: they show
// the state and pass the clicks. The monitor's checks run from the monitor's load (once its first check of the
// terminals is made), the main window's timers from the moment the window shows; the main window's unload ends its
// timers first, the monitor's unload its checks.
//
// A tick calls its handler on the window's thread and is over when the handler returns; a handler that fails
// unexpectedly is told in the activity log and the timer goes on.
class StationSchedule {
public:
    enum class Tick {
        Repaint,        // Form1 Timer5: the indicators show the live state
        Rearm,          // Form1 Timer1: re-arm the terminal's event delivery
        Connect,        // Form1 Timer3: connect when the terminal answers and the link is down
        Upload,         // Form1 Timer4: send the pending punches
        TerminalCheck,  // Form3 Timer1: ping the terminal
        ServerCheck,    // Form3 Timer2: ping the server
    };

    // One terminal's three ticks; they stand together, each with its own timer.
    struct TerminalTicks {
        std::function<void()> rearmTick = {};
        std::function<void()> connectTick = {};
        std::function<void()> terminalCheck = {};
    };

    // One handler a tick; a tick without one does nothing. One set of terminal ticks a terminal, in the settings'
    // order; a station has one terminal at least, whose ticks do nothing when none is given.
    struct Handlers {
        std::function<void()> repaintIndicators = {};
        std::function<void()> uploadTick = {};
        std::function<void()> serverCheck = {};
        std::vector<TerminalTicks> terminals = {};
    };

    static constexpr int kRepaintIntervalMs = 3500;
    static constexpr int kRearmIntervalMs = 5000;
    static constexpr int kConnectIntervalMs = 5000;
    static constexpr int kUploadIntervalMs = 15000;
    static constexpr int kCheckIntervalMs = 10000;

    // The log must outlive the schedule. No timer runs before it is started.
    StationSchedule(Handlers handlers, ActivityLog& log);
    ~StationSchedule();
    StationSchedule(const StationSchedule&) = delete;
    StationSchedule& operator=(const StationSchedule&) = delete;

    // The monitor's load has made its first checks: Form3's Timer1 (each terminal's) and Timer2.
    void startChecks();
    // The main window shows: Timer5, Timer1 and Timer3 (each terminal's), Timer4.
    void start();
    // The main window's unload, before anything else: its ticks end.
    void stop();
    // The monitor's unload: its checks end.
    void stopChecks();

    int terminalCount() const { return 1 + static_cast<int>(m_moreTerminals.size()); }
    // The timer behind a tick, by its window's name for it ("Form1.Timer4"; a terminal's after the first with its
    // number after it, "Form1.Timer3#2"), of the terminal given for a terminal's tick. For tests, which fire its
    // timeout instead of waiting for it.
    QTimer& timer(Tick tick, int terminal = 0);

private:
    static bool isTerminalTick(Tick tick);
    void startAll(std::initializer_list<Tick> ticks);
    void stopAll(std::initializer_list<Tick> ticks);

    Handlers m_handlers;
    ActivityLog& m_log;
    std::array<QTimer, 6> m_timers;  // by their Tick; a terminal's ticks those of the first terminal
    std::vector<std::unique_ptr<std::array<QTimer, 3>>> m_moreTerminals;  // Rearm, Connect, TerminalCheck of the others
};

}  // namespace station
