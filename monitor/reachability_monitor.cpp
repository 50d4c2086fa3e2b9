#include "reachability_monitor.h"

#include "clock.h"
#include "text.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcMonitor, "station.monitor")

namespace station {
namespace {

// The monitor log's own words, one per check.
const QString kConnected = QStringLiteral("tersambung");
const QString kPingErrorAtLoad = QStringLiteral("ping ERROR");
const QString kPingErrorLogged = QStringLiteral("ping error");
const QString kServerError = QStringLiteral("error");

// Reason 2 of PingIPv4: no echo handle could be opened.
constexpr int kReasonNoHandle = 2;
constexpr int kReasonNoReply = 3;

}  // namespace

bool CheckResult::icmpRefused() const {
    return outcome == Outcome::NoAnswer && reason == kReasonNoHandle && (systemError == EACCES || systemError == EPERM);
}

CheckResult probeHost(PingIPv4& pinger, const QString& hostText) {
    CheckResult result;
    result.host = trimSpaces(hostText);
    QString ip;
    if (const int code = pinger.Resolve(hostText, ip); code != 0) {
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
    result.at = Clock::system().now();
    return result;
}

QString describeCheck(const CheckResult& result) {
    QString what;
    switch (result.outcome) {
        case CheckResult::Outcome::Answered:
            what = QStringLiteral("Menjawab ping dalam %1 ms.").arg(result.roundTripMs);
            break;
        case CheckResult::Outcome::NotResolved:
            what = result.host.isEmpty() ? QStringLiteral("Alamat belum diisi di pengaturan stasiun.")
                                         : QStringLiteral(
                                               "Nama %1 tidak dapat ditemukan (layanan nama tidak menjawab atau nama "
                                               "tidak dikenal).")
                                               .arg(result.host);
            break;
        case CheckResult::Outcome::NoAnswer:
            if (result.icmpRefused()) {
                what = QStringLiteral(
                           "Sistem menolak ping (soket ICMP) untuk program ini.\nPerbaikan: sudo setcap "
                           "cap_net_raw+ep %1")
                           .arg(QCoreApplication::applicationFilePath());
            } else if (result.reason == kReasonNoReply && result.systemError == ETIMEDOUT) {
                what = QStringLiteral("Tidak ada jawaban ping dalam %1 detik.")
                           .arg(ReachabilityMonitor::kProbeTimeoutMs / 1000);
            } else {
                what = QStringLiteral("Ping gagal: %1.").arg(QString::fromLocal8Bit(std::strerror(result.systemError)));
            }
            break;
    }
    return QStringLiteral("Pemeriksaan terakhir: %1\n%2")
        .arg(result.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), what);
}

PeerState peerStateOf(const CheckResult& result, bool startupCheck) {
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
    peer.note = describeCheck(result);
    peer.since = result.at;
    return peer;
}

ReachabilityMonitor::ReachabilityMonitor(const Settings& settings, QString serverHost, LiveState& state,
                                         LogBox& monitorLog, ActivityLog& activityLog, PingIPv4& pinger,
                                         StartCheck startCheck)
    : m_settings(settings),
      m_serverHost(std::move(serverHost)),
      m_state(state),
      m_monitorLog(monitorLog),
      m_activityLog(activityLog),
      m_pinger(pinger),
      m_startCheck(std::move(startCheck)) {}

void ReachabilityMonitor::onLoad() {
    m_state.setTerminal(PeerState{});
    const CheckResult result = probeHost(m_pinger, m_settings.terminalIp);
    noteRefusal(result);
    m_state.setTerminal(peerStateOf(result, true));
    m_monitorLog.appendLogLine(result.outcome == CheckResult::Outcome::Answered ? kConnected : kPingErrorAtLoad, true);
}

void ReachabilityMonitor::onTerminalTick() {
    start(Check::Terminal, m_settings.terminalIp);
}

void ReachabilityMonitor::onServerTick() {
    start(Check::Server, m_serverHost);
}

void ReachabilityMonitor::start(Check check, const QString& hostText) {
    if (m_checking[index(check)]) {
        return;  // the last check still waits; its result will come
    }
    m_checking[index(check)] = true;
    if (m_startCheck) {
        m_startCheck(check, hostText);
    } else {
        finishCheck(check, probeHost(m_pinger, hostText));
    }
}

void ReachabilityMonitor::finishCheck(Check check, const CheckResult& result) {
    m_checking[index(check)] = false;
    noteRefusal(result);
    const bool answered = result.outcome == CheckResult::Outcome::Answered;
    if (check == Check::Server) {
        m_state.setServer(peerStateOf(result, false));
        m_monitorLog.appendLogLine(answered ? kConnected : kServerError, true);
        return;
    }
    m_state.setTerminal(peerStateOf(result, false));
    if (!answered) {
        // A lost terminal marks the link down; an answering one leaves it to the connection supervision.
        m_state.setTerminalLinkUp(false);
    }
    m_monitorLog.appendLogLine(answered ? kConnected : kPingErrorLogged, true);
}

void ReachabilityMonitor::noteRefusal(const CheckResult& result) {
    if (!result.icmpRefused() || m_refusalReported) {
        return;
    }
    m_refusalReported = true;
    qCWarning(lcMonitor) << "the system refuses both ICMP sockets, error" << result.systemError;
    m_activityLog.appendLogLine(
        QStringLiteral("Stasiun tidak dapat mengirim ping: sistem menolak soket ICMP. Indikator terminal dan server "
                       "akan tetap merah, sehingga mesin tidak disambungkan dan presensi tidak dikirim ke server. "
                       "Perbaikan: izinkan grup pengguna stasiun di sysctl net.ipv4.ping_group_range, atau beri "
                       "program kemampuan cap_net_raw (setcap cap_net_raw+ep)."),
        true);
}

}  // namespace station
