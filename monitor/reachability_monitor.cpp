#include "reachability_monitor.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>

Q_LOGGING_CATEGORY(lcMonitor, "station.monitor")

namespace station {
namespace {

const QString kConnected = QStringLiteral("tersambung");
const QString kError = QStringLiteral("ERROR");
const QString kPingError = QStringLiteral("ping ERROR");
const QString kPingErrorLogged = QStringLiteral("ping error");
const QString kServerError = QStringLiteral("error");

}  // namespace

QString hostPart(const QString& serverHost) {
    const auto end =
        std::find_if(serverHost.cbegin(), serverHost.cend(), [](QChar c) { return c == u':' || c == u'/'; });
    return QString(serverHost.cbegin(), end - serverHost.cbegin());
}

ReachabilityMonitor::ReachabilityMonitor(const Settings& settings, StatusWords& words, LogBox& monitorLog,
                                         ActivityLog& activityLog, PingIPv4& pinger)
    : m_settings(settings), m_words(words), m_monitorLog(monitorLog), m_activityLog(activityLog), m_pinger(pinger) {}

void ReachabilityMonitor::onLoad() {
    m_words.terminalReachability = kError;
    const QString word = probe(m_settings.terminalIp) == Outcome::Answered ? kConnected : kPingError;
    m_words.terminalReachability = word;
    m_monitorLog.appendLogLine(word, true);
}

void ReachabilityMonitor::onTerminalTick() {
    switch (probe(m_settings.terminalIp)) {
        case Outcome::NotResolved:
            m_words.terminalReachability = kPingError;
            m_words.terminalLinkState = kError;
            m_monitorLog.appendLogLine(kPingErrorLogged, true);
            break;
        case Outcome::NoAnswer:
            m_words.terminalReachability = kError;
            m_words.terminalLinkState = kError;
            m_monitorLog.appendLogLine(kPingErrorLogged, true);
            break;
        case Outcome::Answered:
            // The link stays marked down until the connection supervision has reconnected.
            m_words.terminalReachability = kConnected;
            m_monitorLog.appendLogLine(kConnected, true);
            break;
    }
}

void ReachabilityMonitor::onServerTick() {
    const bool answered = probe(hostPart(m_settings.serverHost)) == Outcome::Answered;
    m_words.serverReachability = answered ? kConnected : kServerError;
    m_monitorLog.appendLogLine(answered ? kConnected : kServerError, true);
}

ReachabilityMonitor::Outcome ReachabilityMonitor::probe(const QString& hostText) {
    QString ip;
    if (m_pinger.Resolve(hostText, ip) != 0) {
        return Outcome::NotResolved;
    }
    if (m_pinger.Ping(ip, kProbeTimeoutMs, QString())) {
        return Outcome::Answered;
    }
    // Every failing Ping writes Reason, so it belongs to this call.
    if (m_pinger.Reason == 2 && (m_pinger.Status == EACCES || m_pinger.Status == EPERM)) {
        reportPingRefusedOnce();
    }
    return Outcome::NoAnswer;
}

void ReachabilityMonitor::reportPingRefusedOnce() {
    if (m_refusalReported) {
        return;
    }
    m_refusalReported = true;
    qCWarning(lcMonitor) << "the system refuses both ICMP sockets, error" << m_pinger.Status;
    m_activityLog.appendLogLine(
        QStringLiteral("Stasiun tidak dapat mengirim ping: sistem menolak soket ICMP. Indikator terminal dan server "
                       "akan tetap merah, sehingga mesin tidak disambungkan dan presensi tidak dikirim ke server. "
                       "Perbaikan: izinkan grup pengguna stasiun di sysctl net.ipv4.ping_group_range, atau beri "
                       "program kemampuan cap_net_raw (setcap cap_net_raw+ep)."),
        true);
}

}  // namespace station
