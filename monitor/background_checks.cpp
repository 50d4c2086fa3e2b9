#include "background_checks.h"

#include "linux_ping_platform.h"
#include "ping_ipv4.h"

namespace station {

// One peer's pinger, on its own thread.
class CheckWorker {
public:
    explicit CheckWorker(const StopSignal& stop) : m_platform(Resolver(), &stop), m_pinger(m_platform) {}

    CheckResult probe(const QString& hostText) { return probeHost(m_pinger, hostText); }

private:
    LinuxPingPlatform m_platform;
    PingIPv4 m_pinger;
};

namespace {

WorkerThread<CheckWorker>::Factory checkWorker() {
    return [](const WorkerContext& context) { return std::make_unique<CheckWorker>(context.stop()); };
}

}  // namespace

BackgroundChecks::BackgroundChecks(QObject* parent)
    : QObject(parent),
      m_terminal(QStringLiteral("terminal check"), kStopWait, checkWorker()),
      m_server(QStringLiteral("server check"), kStopWait, checkWorker()) {}

BackgroundChecks::~BackgroundChecks() {
    stop();
}

void BackgroundChecks::start(Check check, const QString& hostText) {
    if (m_stopped) {
        return;
    }
    lane(check).call([hostText](CheckWorker& worker) { return worker.probe(hostText); }, this,
                     [this, check](const CheckResult& result) {
                         if (!m_stopped) {  // else abandoned: the station is stopping
                             emit checkDone(check, result);
                         }
                     });
}

void BackgroundChecks::stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    // Both stop signals first, so that the two checks end side by side.
    m_terminal.askToStop();
    m_server.askToStop();
    (void)m_terminal.stop();
    (void)m_server.stop();
}

}  // namespace station
