#include "reachability_monitor.h"

#include "text.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcMonitor, "station.monitor")

namespace station {
namespace {

const QString kConnected = QStringLiteral("tersambung");
const QString kError = QStringLiteral("ERROR");
const QString kPingError = QStringLiteral("ping ERROR");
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
    result.at = QDateTime::currentDateTime();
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

ReachabilityMonitor::ReachabilityMonitor(const Settings& settings, QString serverHost, StatusWords& words,
                                         LogBox& monitorLog, ActivityLog& activityLog, PingIPv4& pinger,
                                         StartCheck startCheck)
    : m_settings(settings),
      m_serverHost(std::move(serverHost)),
      m_words(words),
      m_monitorLog(monitorLog),
      m_activityLog(activityLog),
      m_pinger(pinger),
      m_startCheck(std::move(startCheck)) {}

void ReachabilityMonitor::onLoad() {
    m_words.terminalReachability = kError;
    const CheckResult result = probeHost(m_pinger, m_settings.terminalIp);
    noteRefusal(result);
    const QString word = result.outcome == CheckResult::Outcome::Answered ? kConnected : kPingError;
    m_words.terminalReachability = word;
    m_words.terminalCheckNote = describeCheck(result);
    m_monitorLog.appendLogLine(word, true);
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
    if (check == Check::Server) {
        const bool answered = result.outcome == CheckResult::Outcome::Answered;
        m_words.serverReachability = answered ? kConnected : kServerError;
        m_words.serverCheckNote = describeCheck(result);
        m_monitorLog.appendLogLine(answered ? kConnected : kServerError, true);
        return;
    }
    switch (result.outcome) {
        case CheckResult::Outcome::NotResolved:
            m_words.terminalReachability = kPingError;
            m_words.terminalLinkState = kError;
            break;
        case CheckResult::Outcome::NoAnswer:
            m_words.terminalReachability = kError;
            m_words.terminalLinkState = kError;
            break;
        case CheckResult::Outcome::Answered:
            // The link stays marked down until the connection supervision has reconnected.
            m_words.terminalReachability = kConnected;
            break;
    }
    m_words.terminalCheckNote = describeCheck(result);
    m_monitorLog.appendLogLine(result.outcome == CheckResult::Outcome::Answered ? kConnected : kPingErrorLogged, true);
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
