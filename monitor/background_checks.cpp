#include "background_checks.h"

#include "linux_ping_platform.h"
#include "ping_ipv4.h"

namespace station {

// One peer's pinger on its own thread.
class CheckWorker : public QObject {
public:
    explicit CheckWorker(const StopSignal& stop) : m_stop(stop), m_platform(Resolver(), &stop), m_pinger(m_platform) {}

    CheckResult probe(const QString& hostText) { return probeHost(m_pinger, hostText); }
    bool stopping() const { return m_stop.raised(); }

private:
    const StopSignal& m_stop;
    LinuxPingPlatform m_platform;
    PingIPv4 m_pinger;
};

BackgroundChecks::BackgroundChecks(QObject* parent) : QObject(parent) {
    const char* names[] = {"terminal check", "server check"};
    for (int i = 0; i < 2; ++i) {
        m_lanes[i].thread = std::make_unique<QThread>();
        m_lanes[i].thread->setObjectName(QString::fromLatin1(names[i]));
        m_lanes[i].worker = new CheckWorker(m_stop);
        m_lanes[i].worker->moveToThread(m_lanes[i].thread.get());
        m_lanes[i].thread->start();
    }
}

BackgroundChecks::~BackgroundChecks() {
    stop();
}

void BackgroundChecks::start(Check check, const QString& hostText) {
    if (m_stopped) {
        return;
    }
    CheckWorker* worker = lane(check).worker;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, check, hostText] {
            const CheckResult result = worker->probe(hostText);
            if (worker->stopping()) {
                return;  // abandoned: the station is stopping
            }
            // Queued to this object: if it is gone by then, the call is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, check, result] { emit checkDone(check, result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void BackgroundChecks::stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_stop.raise();
    // Each worker goes on its own thread, where its pinger was used: its thread's end deletes it.
    for (Lane& l : m_lanes) {
        QMetaObject::invokeMethod(
            l.worker,
            [worker = l.worker] {
                worker->deleteLater();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
    for (Lane& l : m_lanes) {
        l.thread->wait();
        l.worker = nullptr;
    }
}

}  // namespace station
