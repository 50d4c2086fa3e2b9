#pragma once

#include "log_box.h"

#include <QTimer>

#include <array>
#include <functional>

namespace station {

// The station's six timers, with the names and periods they had in the two windows, and what each tick calls. The
// windows keep none: they show the state and pass the clicks. The monitor's two checks run from the monitor's load
// (once its first check of the terminal is made), the main window's four from the moment the window shows; the
// main window's unload ends its four first, the monitor's unload its two.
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

    // One handler a tick; a tick without one does nothing. The terminal's three (its supervision's two ticks and its
    // check) stand together: a station with more terminals has one such set for each.
    struct Handlers {
        std::function<void()> repaintIndicators = {};
        std::function<void()> uploadTick = {};
        std::function<void()> serverCheck = {};
        std::function<void()> rearmTick = {};
        std::function<void()> connectTick = {};
        std::function<void()> terminalCheck = {};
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

    // The monitor's load has made its first check: Form3's Timer1 and Timer2.
    void startChecks();
    // The main window shows: Timer5, Timer1, Timer3, Timer4.
    void start();
    // The main window's unload, before anything else: its four ticks end.
    void stop();
    // The monitor's unload: its two checks end.
    void stopChecks();

    // The timer behind a tick, by its window's name for it ("Form1.Timer4"). For tests, which fire its timeout
    // instead of waiting for it.
    QTimer& timer(Tick tick) { return m_timers[static_cast<std::size_t>(tick)]; }

private:
    void startAll(std::initializer_list<Tick> ticks);
    void stopAll(std::initializer_list<Tick> ticks);

    Handlers m_handlers;
    ActivityLog& m_log;
    std::array<QTimer, 6> m_timers;
};

}  // namespace station
