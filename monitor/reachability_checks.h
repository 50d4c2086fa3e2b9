#pragma once

#include "log_box.h"
#include "ping_ipv4.h"
#include "reachability_monitor.h"
#include "settings.h"
#include "station_state.h"

#include <memory>

namespace station {

class BackgroundChecks;
class LinuxPingPlatform;

// The monitor's checks as the station runs them, from the monitor's load to its unload: the system's pinger for the
// load's check on the window's thread, and the checks of the ticks beside it, whose outcomes come back here.
class ReachabilityChecks {
public:
    // Everything given must outlive the checks. The server check pings serverHost (the server address's host).
    // Creates the pinger; nothing is checked yet.
    ReachabilityChecks(const Settings& settings, QString serverHost, LiveState& state, LogBox& monitorLog,
                       ActivityLog& activityLog, const CheckWords& words);
    // Ends a check in progress (within moments) and releases the pingers.
    ~ReachabilityChecks();
    ReachabilityChecks(const ReachabilityChecks&) = delete;
    ReachabilityChecks& operator=(const ReachabilityChecks&) = delete;

    // The monitor's load: the first terminal check, at once, before the main window shows.
    void onLoad() { m_monitor->onLoad(); }
    void onTerminalTick(int terminal = 0) { m_monitor->onTerminalTick(terminal); }  // Form3 Timer1
    void onServerTick() { m_monitor->onServerTick(); }                              // Form3 Timer2

private:
    std::unique_ptr<LinuxPingPlatform> m_platform;
    std::unique_ptr<PingIPv4> m_pinger;
    std::unique_ptr<BackgroundChecks> m_checks;
    std::unique_ptr<ReachabilityMonitor> m_monitor;
};

}  // namespace station
