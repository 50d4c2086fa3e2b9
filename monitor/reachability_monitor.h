#pragma once

#include "log_box.h"
#include "ping_ipv4.h"
#include "settings.h"
#include "status_words.h"

#include <QString>

namespace station {

// The part of a server host text that names the host: the text before the first ":" (a port) or "/" (a path).
// Only that part can be resolved and pinged.
QString hostPart(const QString& serverHost);

// The checks behind the hidden monitor window: one echo to the terminal at load and at every terminal tick, one to
// the server at every server tick. Each check writes the status words, then appends its outcome word to the
// monitor log.
class ReachabilityMonitor {
public:
    static constexpr int kProbeTimeoutMs = 1000;

    // Everything given must outlive the monitor. Settings are read at every check.
    ReachabilityMonitor(const Settings& settings, StatusWords& words, LogBox& monitorLog, ActivityLog& activityLog,
                        PingIPv4& pinger);

    // The window's load: the first terminal check. Leaves terminalLinkState and serverReachability alone.
    void onLoad();
    // The terminal check of Timer1; a failed one also marks the terminal link down.
    void onTerminalTick();
    // The server check of Timer2.
    void onServerTick();

private:
    enum class Outcome { NotResolved, NoAnswer, Answered };

    Outcome probe(const QString& hostText);
    void reportPingRefusedOnce();

    const Settings& m_settings;
    StatusWords& m_words;
    LogBox& m_monitorLog;
    ActivityLog& m_activityLog;
    PingIPv4& m_pinger;
    bool m_refusalReported = false;
};

}  // namespace station
