#pragma once

#include "log_box.h"
#include "ping_ipv4.h"
#include "settings.h"
#include "station_state.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <functional>

namespace station {

// A peer the monitor checks: the server, or one of the terminals by its place in the settings' list.
struct Check {
    enum class Peer { Terminal, Server };
    Peer peer = Peer::Server;
    int index = 0;  // of the terminal

    static Check server() { return {Peer::Server, 0}; }
    static Check terminal(int index) { return {Peer::Terminal, index}; }
    bool isServer() const { return peer == Peer::Server; }
    bool operator==(const Check&) const = default;
};

// What one check of a host text found, and when it ended.
struct CheckResult {
    enum class Outcome { NotResolved, NoAnswer, Answered };
    Outcome outcome = Outcome::NoAnswer;
    QString host;         // the host text, spaces trimmed
    int roundTripMs = 0;  // when answered
    int reason = 0;       // the pinger's Reason after a failing ping
    int systemError = 0;  // the pinger's Status after a failing ping, or the lookup's code
    QDateTime at;         // local time at the end of the check

    // The system refused both ICMP sockets to this program: no echo can ever be sent.
    bool icmpRefused() const;
};

// One probe: Resolve the host text, then, when it resolved, one Ping with an empty payload and the monitor's 1 s
// time-out. Runs on the thread that owns the pinger.
CheckResult probeHost(PingIPv4& pinger, const QString& hostText);

// The words of the monitor's notes, which are the work's: the indicator's note for a check, and the one activity
// line when the system refuses ICMP to the station. The monitor log's own words are the monitor's.
class CheckWords {
public:
    virtual ~CheckWords() = default;
    // What the check found and when.
    virtual QString note(const CheckResult& result) const = 0;
    // That no echo can be sent, what that means for the station, and the fix.
    virtual QString icmpRefused() const = 0;
};

// The PingIPv4 Reason of an echo handle that could not be opened, and of an echo that got no reply.
inline constexpr int kPingReasonNoHandle = 2;
inline constexpr int kPingReasonNoReply = 3;

// What a check found, as the station's state holds it: the reach and why, since when, with the note given.
PeerState peerStateOf(const CheckResult& result, bool startupCheck, QString note);

// The checks behind the hidden monitor window: one echo to each terminal at load and at each of its ticks, one to
// the server at every server tick. Each finished check writes the station's state (a failed terminal check also
// marks that terminal's link down), then appends its outcome word to the monitor log, on the window's thread.
//
// The load's check runs at once on the given pinger, before the window shows. A tick's check runs wherever
// startCheck sends it (beside the window, in the station) and comes back through finishCheck; a tick that finds
// its peer's check still running does nothing. Without startCheck, ticks probe at once on the given pinger.
class ReachabilityMonitor {
public:
    static constexpr int kProbeTimeoutMs = 1000;

    // Starts a check of the host text; its result must be handed to finishCheck on the monitor's thread.
    using StartCheck = std::function<void(Check check, const QString& hostText)>;

    // Everything given must outlive the monitor. Settings are read at every check; how many terminals they name is
    // taken when it is made. The server's host, as the server address names it (without scheme, port or path), is
    // what the server check pings.
    ReachabilityMonitor(const Settings& settings, QString serverHost, LiveState& state, LogBox& monitorLog,
                        ActivityLog& activityLog, PingIPv4& pinger, const CheckWords& words,
                        StartCheck startCheck = {});

    // The window's load: the first check of each terminal, in turn. Leaves the links and the server alone.
    void onLoad();
    // A terminal's check of Timer1; a failed one also marks that terminal's link down.
    void onTerminalTick(int terminal = 0);
    // The server check of Timer2.
    void onServerTick();
    // A check started by a tick has ended.
    void finishCheck(Check check, const CheckResult& result);

    bool isChecking(Check check) const;
    int terminalCount() const { return static_cast<int>(m_checkingTerminal.size()); }

private:
    bool& checking(Check check);
    QString terminalHost(int terminal) const;
    void start(Check check, const QString& hostText);
    void noteRefusal(const CheckResult& result);

    const Settings& m_settings;
    QString m_serverHost;
    LiveState& m_state;
    LogBox& m_monitorLog;
    ActivityLog& m_activityLog;
    PingIPv4& m_pinger;
    const CheckWords& m_words;
    StartCheck m_startCheck;
    QList<bool> m_checkingTerminal;  // one a terminal
    bool m_checkingServer = false;
    bool m_refusalReported = false;
};

}  // namespace station

Q_DECLARE_METATYPE(station::CheckResult)
