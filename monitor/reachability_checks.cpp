/*
 * Wires the monitor to its two ways of probing: a pinger used directly for the load, and
 * background threads for the ticks. A tick goes from the monitor through the start callback to
 * BackgroundChecks, and its result returns through checkDone to finishCheck.
 */
#include "reachability_checks.h"

#include "background_checks.h"
#include "linux_ping_platform.h"

namespace station {

ReachabilityChecks::ReachabilityChecks(const Settings& settings, QString serverHost, LiveState& state,
                                       LogBox& monitorLog, ActivityLog& activityLog, const CheckWords& words)
    : m_platform(std::make_unique<LinuxPingPlatform>()),
      m_pinger(std::make_unique<PingIPv4>(*m_platform)),
      m_checks(std::make_unique<BackgroundChecks>(static_cast<int>(settings.terminals().size()))) {
    m_monitor = std::make_unique<ReachabilityMonitor>(
        settings, std::move(serverHost), state, monitorLog, activityLog, *m_pinger, words,
        [checks = m_checks.get()](Check check, const QString& hostText) { checks->start(check, hostText); });
    QObject::connect(m_checks.get(), &BackgroundChecks::checkDone, m_checks.get(),
                     [this](Check check, const CheckResult& result) { m_monitor->finishCheck(check, result); });
}

ReachabilityChecks::~ReachabilityChecks() {
    // Stopping comes before the members are destroyed: m_monitor goes first, and a result
    // delivered after that would reach a dead monitor.
    m_checks->stop();
}

}  // namespace station
