/*
 * Probes hosts and turns each outcome into station state, log lines and a per-peer busy flag. The
 * load probes the terminals one after another in the calling thread. A tick passes through start,
 * which sets the peer's flag and either hands the probe to the callback or runs it on the spot;
 * both ways end in finishCheck, which clears the flag and records the result. The flags and the
 * state are touched without locks, so these methods belong on one thread.
 */
#include "reachability_monitor.h"

#include "terminal_address.h"

#include "clock.h"
#include "text.h"

#include <QLoggingCategory>

#include <cerrno>

Q_LOGGING_CATEGORY(lcMonitor, "station.monitor")

namespace station {
namespace {

// The monitor log's own words, one per check.
const QString kConnected = QStringLiteral("tersambung");
// The load and the ticks log a failed terminal check with different capitals, so the two constants
// are not interchangeable.
const QString kPingErrorAtLoad = QStringLiteral("ping ERROR");
const QString kPingErrorLogged = QStringLiteral("ping error");
const QString kServerError = QStringLiteral("error");

}  // namespace

bool CheckResult::icmpRefused() const {
    // The error code counts only together with the no-handle reason. EPERM after a failed send,
    // which comes with reason 3, is not taken as a refusal of the sockets.
    return outcome == Outcome::NoAnswer && reason == kPingReasonNoHandle &&
           (systemError == EACCES || systemError == EPERM);
}

CheckResult probeHost(PingIPv4& pinger, const QString& hostText) {
    CheckResult result;
    result.host = trimSpaces(hostText);
    QString ip;
    if (const int code = pinger.Resolve(hostText, ip); code != 0) {
        // Here systemError holds the code from Resolve and reason stays 0, since no echo was
        // tried.
        result.outcome = CheckResult::Outcome::NotResolved;
        result.systemError = code;
    } else if (pinger.Ping(ip, ReachabilityMonitor::kProbeTimeoutMs, QString())) {
        result.outcome = CheckResult::Outcome::Answered;
        result.roundTripMs = pinger.RoundTripTime;
    } else {
        // Every failing Ping writes Reason, so it belongs to this call.
        result.outcome = CheckResult::Outcome::NoAnswer;
        result.reason = pinger.Reason;
        result.systemError = pinger.Status;
    }
    // Taken after the probe, so a check that waits out the whole second carries the time it ended,
    // not the time it began.
    result.at = Clock::system().now();
    return result;
}

// Only the outcome decides reach and failure; the reason and system error don't enter the state
// except through whatever the note says. The check's end time becomes the state's since.
PeerState peerStateOf(const CheckResult& result, bool startupCheck, QString note) {
    PeerState peer;
    switch (result.outcome) {
        case CheckResult::Outcome::Answered:
            peer.reach = Reach::Up;
            break;
        case CheckResult::Outcome::NoAnswer:
            peer.reach = Reach::Down;
            peer.failure = PeerState::Failure::NoAnswer;
            break;
        case CheckResult::Outcome::NotResolved:
            peer.reach = Reach::Down;
            peer.failure = PeerState::Failure::NotResolved;
            break;
    }
    peer.startupCheck = startupCheck;
    peer.note = std::move(note);
    peer.since = result.at;
    return peer;
}

ReachabilityMonitor::ReachabilityMonitor(const Settings& settings, QString serverHost, LiveState& state,
                                         LogBox& monitorLog, ActivityLog& activityLog, PingIPv4& pinger,
                                         const CheckWords& words, StartCheck startCheck)
    : m_settings(settings),
      m_serverHost(std::move(serverHost)),
      m_state(state),
      m_monitorLog(monitorLog),
      m_activityLog(activityLog),
      m_pinger(pinger),
      m_words(words),
      m_startCheck(std::move(startCheck)),
      m_checkingTerminal(settings.terminals().size(), false) {}

QString ReachabilityMonitor::terminalHost(int terminal) const {
    // Holding the list in a local keeps the reference to the address text valid until the return.
    const QList<TerminalSetting> terminals = m_settings.terminals();
    // The list is read afresh and may be shorter than when the monitor was made; a missing entry
    // gives an empty host. A negative index is not caught here, so callers must rule it out.
    if (terminal >= terminals.size()) {
        return {};
    }
    // Only the host of "host:port" answers a ping; a text that names no address is looked up as it is, and fails.
    const QString& text = terminals[terminal].address;
    const StatusOr<TerminalAddress> address = TerminalAddress::parse(text, 0);
    return address ? address->host() : text;
}

void ReachabilityMonitor::onLoad() {
    for (int terminal = 0; terminal < terminalCount(); ++terminal) {
        // The default state stands while the probe blocks, so nothing older shows for this
        // terminal in the meantime.
        m_state.setTerminal(terminal, PeerState{});
        const CheckResult result = probeHost(m_pinger, terminalHost(terminal));
        noteRefusal(result);
        m_state.setTerminal(terminal, peerStateOf(result, true, m_words.note(result)));
        m_monitorLog.appendLogLine(result.outcome == CheckResult::Outcome::Answered ? kConnected : kPingErrorAtLoad,
                                   true);
    }
}

void ReachabilityMonitor::onTerminalTick(int terminal) {
    // This check protects both terminalHost and checking, neither of which tests for a negative
    // index.
    if (terminal >= 0 && terminal < terminalCount()) {
        start(Check::terminal(terminal), terminalHost(terminal));
    }
}

void ReachabilityMonitor::onServerTick() {
    start(Check::server(), m_serverHost);
}

bool ReachabilityMonitor::isChecking(Check check) const {
    if (check.isServer()) {
        return m_checkingServer;
    }
    // An index outside the list counts as not checking, so this query is harmless for any Check,
    // unlike checking below.
    return check.index >= 0 && check.index < terminalCount() && m_checkingTerminal.at(check.index);
}

bool& ReachabilityMonitor::checking(Check check) {
    // Gives a writable flag without a range check; the index must have been tested already, as
    // onTerminalTick and finishCheck do.
    return check.isServer() ? m_checkingServer : m_checkingTerminal[check.index];
}

void ReachabilityMonitor::start(Check check, const QString& hostText) {
    if (isChecking(check)) {
        return;  // the last check still waits; its result will come
    }
    // Set before the probe is started, because finishCheck clears it. On the direct path
    // finishCheck runs inside this call, and setting the flag afterwards would leave the peer busy
    // and block all its later ticks.
    checking(check) = true;
    if (m_startCheck) {
        m_startCheck(check, hostText);
    } else {
        finishCheck(check, probeHost(m_pinger, hostText));
    }
}

void ReachabilityMonitor::finishCheck(Check check, const CheckResult& result) {
    if (!check.isServer() && (check.index < 0 || check.index >= terminalCount())) {
        return;
    }
    // Clearing the flag lets the peer's next tick start a new check, whatever this one found.
    checking(check) = false;
    noteRefusal(result);
    const bool answered = result.outcome == CheckResult::Outcome::Answered;
    // The server branch returns early: it has its own state and failure word, and no terminal link
    // to mark down.
    if (check.isServer()) {
        m_state.setServer(peerStateOf(result, false, m_words.note(result)));
        m_monitorLog.appendLogLine(answered ? kConnected : kServerError, true);
        return;
    }
    m_state.setTerminal(check.index, peerStateOf(result, false, m_words.note(result)));
    if (!answered) {
        // A lost terminal marks its link down; an answering one leaves it to its connection supervision.
        m_state.setTerminalLinkUp(check.index, false);
    }
    m_monitorLog.appendLogLine(answered ? kConnected : kPingErrorLogged, true);
}

void ReachabilityMonitor::noteRefusal(const CheckResult& result) {
    // A refusal is reported once in the monitor's lifetime. If three terminals are refused at
    // load, the first writes the warning and the activity line, and the other two add only their
    // usual state and monitor log entries.
    if (!result.icmpRefused() || m_refusalReported) {
        return;
    }
    m_refusalReported = true;
    qCWarning(lcMonitor) << "the system refuses both ICMP sockets, error" << result.systemError;
    m_activityLog.appendLogLine(m_words.icmpRefused(), true);
}

}  // namespace station
