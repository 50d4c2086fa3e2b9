#include "worker_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace station {
namespace {

Q_LOGGING_CATEGORY(lcWorker, "station.worker")

}  // namespace

// The thread itself: it makes the work, runs the calls queued to it, and deletes the work, all on itself.
class WorkerLane final : public QThread {
public:
    WorkerLane(WorkerThreadCore::Make make, WorkerContext context, QObject* anchor)
        : m_make(std::move(make)), m_context(std::move(context)), m_anchor(anchor) {}
    ~WorkerLane() override {
        // Deleted once it has ended: that end comes first for ThreadSanitizer too, which cannot see Qt's own wait.
        (void)m_ended.load(std::memory_order_acquire);
    }

    // On the lane only, between the work's making and its end.
    void* work() const { return m_work.get(); }

protected:
    void run() override {
        m_work = m_make(m_context);
        exec();
        m_work.reset();
        delete m_anchor;  // with any call still queued to it: none is, once a stop has been asked
        m_anchor = nullptr;
        m_ended.store(true, std::memory_order_release);
    }

private:
    WorkerThreadCore::Make m_make;
    WorkerContext m_context;
    QObject* m_anchor;
    std::shared_ptr<void> m_work;
    std::atomic<bool> m_ended{false};
};

void WorkerContext::handBack(std::function<void()> delivery) const {
    std::unique_lock lock(m_return->mutex);
    if (m_return->relay != nullptr) {
        QMetaObject::invokeMethod(
            m_return->relay,
            [ret = m_return, delivery = std::move(delivery)] {
                // Qt's queue hands a call over under locks that ThreadSanitizer cannot see. Taking the mutex the
                // worker held while it queued the call orders what the worker wrote before it for the sanitizer
                // too, so that a chunk's thousands of entries are not each taken for a race and looked up in its
                // suppressions (which made a back-fill several times slower there).
                { const std::lock_guard seen(ret->mutex); }
                delivery();
            },
            Qt::QueuedConnection);
        return;
    }
    lock.unlock();
    delivery = nullptr;  // what it holds goes here, outside the lock
}

WorkerThreadCore::WorkerThreadCore(const QString& name, std::chrono::milliseconds stopBound, Make make)
    : m_name(name), m_stopBound(stopBound), m_anchor(new QObject) {
    m_context.m_return->relay = &m_relay;
    m_lane = new WorkerLane(std::move(make), m_context, m_anchor);
    m_lane->setObjectName(name);
    // Calls posted before the thread runs wait in its queue; the work is made before the first of them.
    m_anchor->moveToThread(m_lane);
    m_lane->start();
}

WorkerThreadCore::~WorkerThreadCore() {
    stop();
    cutReturn();
}

void WorkerThreadCore::post(Call call) {
    if (m_stopAsked) {
        return;
    }
    // Under the mutex, which the call takes before it runs: what the owner wrote before it is ordered for
    // ThreadSanitizer as for the machine (see WorkerContext::handBack).
    const std::lock_guard lock(*m_posting);
    QMetaObject::invokeMethod(
        m_anchor,
        [lane = m_lane, posting = m_posting, call = std::move(call)] {
            { const std::lock_guard seen(*posting); }
            call(lane->work());
        },
        Qt::QueuedConnection);
}

void WorkerThreadCore::askToStop(Call last) {
    if (m_stopAsked) {
        return;
    }
    m_context.m_stop->raise();
    const std::lock_guard lock(*m_posting);
    QMetaObject::invokeMethod(
        m_anchor,
        [lane = m_lane, posting = m_posting, last = std::move(last)] {
            { const std::lock_guard seen(*posting); }
            last(lane->work());
            lane->quit();
        },
        Qt::QueuedConnection);
    m_stopAsked = true;
}

bool WorkerThreadCore::waitFor(std::chrono::milliseconds bound) {
    if (m_lane == nullptr) {
        return !m_leftBehind;
    }
    if (!m_lane->wait(QDeadlineTimer(bound))) {
        return false;
    }
    delete m_lane;
    m_lane = nullptr;
    return true;
}

bool WorkerThreadCore::stop() {
    askToStop([](void*) {});
    if (waitFor(m_stopBound)) {
        return true;
    }
    if (m_lane == nullptr) {
        return false;  // left behind before
    }
    // A worker stuck past its own bounds (a disk or a driver that does not answer) is left to the end of the
    // process rather than holding the station's stop.
    qCWarning(lcWorker).noquote() << QStringLiteral(
                                         "the %1 thread did not end within %2 ms; left to the end of the "
                                         "program")
                                         .arg(m_name)
                                         .arg(m_stopBound.count());
    cutReturn();
    m_leftBehind = true;
    WorkerLane* lane = std::exchange(m_lane, nullptr);
    QObject::connect(lane, &QThread::finished, lane, &QObject::deleteLater);
    if (lane->isFinished()) {
        delete lane;  // it ended meanwhile; a deleteLater it posted goes with it
    }
    return false;
}

void WorkerThreadCore::deliverHandedBack() {
    QCoreApplication::sendPostedEvents(&m_relay, QEvent::MetaCall);
}

void WorkerThreadCore::cutReturn() {
    const std::lock_guard lock(m_context.m_return->mutex);
    m_context.m_return->relay = nullptr;
}

}  // namespace station
