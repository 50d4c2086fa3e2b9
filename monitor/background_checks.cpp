/*
 * Runs reachability probes off the calling thread, with one worker thread for the server and one
 * for each terminal. start picks the peer's thread and queues a probe there; the result returns
 * through a callback that emits checkDone. The m_stopped flag closes both ends: once stop has run,
 * no new probe is queued and no late result is emitted.
 */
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
    // Must stay declared before m_pinger: members are built in this order and destroyed in
    // reverse, and the pinger keeps a reference to the platform.
    LinuxPingPlatform m_platform;
    PingIPv4 m_pinger;
};

namespace {

WorkerThread<CheckWorker>::Factory checkWorker() {
    return [](const WorkerContext& context) { return std::make_unique<CheckWorker>(context.stop()); };
}

}  // namespace

BackgroundChecks::BackgroundChecks(int terminals, QObject* parent)
    : QObject(parent), m_server(QStringLiteral("server check"), kStopWait, checkWorker()) {
    for (int terminal = 0; terminal < terminals; ++terminal) {
        const QString name =
            terminal == 0 ? QStringLiteral("terminal check") : QStringLiteral("terminal check %1").arg(terminal + 1);
        m_terminals.push_back(std::make_unique<WorkerThread<CheckWorker>>(name, kStopWait, checkWorker()));
    }
}

BackgroundChecks::~BackgroundChecks() {
    stop();
}

WorkerThread<CheckWorker>* BackgroundChecks::lane(Check check) {
    if (check.isServer()) {
        return &m_server;
    }
    // With two terminals, indexes 0 and 1 have a thread; -1 and 2 give null, which start treats as
    // nothing to do.
    return check.index >= 0 && check.index < static_cast<int>(m_terminals.size()) ? m_terminals[check.index].get()
                                                                                  : nullptr;
}

void BackgroundChecks::start(Check check, const QString& hostText) {
    WorkerThread<CheckWorker>* checks = lane(check);
    if (m_stopped || checks == nullptr) {
        return;
    }
    // The host text is captured by value because the probe runs later on another thread, when the
    // caller's string may be gone.
    checks->call([hostText](CheckWorker& worker) { return worker.probe(hostText); }, this,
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
    // Set before any thread is asked to stop, so a result delivered during the shutdown is already
    // dropped by the callback in start.
    m_stopped = true;
    // Every stop signal first, so that the checks end side by side.
    for (const auto& terminal : m_terminals) {
        terminal->askToStop();
    }
    m_server.askToStop();
    for (const auto& terminal : m_terminals) {
        (void)terminal->stop();
    }
    (void)m_server.stop();
}

}  // namespace station
