// The worker beside the window: where its work lives, the order of its calls and of what comes back, a receiver that
// has gone, and the stop, bounded or not.

#include "worker_thread.h"

#include "event_loop.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace station {
namespace {

using namespace std::chrono_literals;

// What the work saw, from either thread.
struct Seen {
    std::mutex mutex;
    QStringList steps;
    QThread* madeOn = nullptr;
    QThread* deletedOn = nullptr;

    void note(const QString& step) {
        std::lock_guard lock(mutex);
        steps.append(step);
    }
    QStringList all() {
        std::lock_guard lock(mutex);
        return steps;
    }
};

// A work that notes what it is asked to do; hold() keeps a call waiting until released, whatever the stop signal.
class NotingWork {
public:
    NotingWork(Seen& seen, const WorkerContext& context) : m_seen(seen), m_context(context) {
        m_seen.madeOn = QThread::currentThread();
    }
    ~NotingWork() {
        m_seen.deletedOn = QThread::currentThread();
        m_seen.note(QStringLiteral("deleted"));
    }

    void last() {
        m_seen.note(m_context.stop().raised() ? QStringLiteral("last, stop raised") : QStringLiteral("last"));
    }
    int square(int n) {
        m_seen.note(QStringLiteral("square %1").arg(n));
        return n * n;
    }
    void hold(const std::atomic<bool>& released) {
        while (!released.load()) {
            QThread::msleep(5);
        }
        // Handed back after the owner left the thread behind: never delivered.
        m_context.handBack([this] { m_seen.note(QStringLiteral("delivered after the bound")); });
    }

private:
    Seen& m_seen;
    WorkerContext m_context;
};

WorkerThread<NotingWork>::Factory noting(Seen& seen) {
    return [&seen](const WorkerContext& context) { return std::make_unique<NotingWork>(seen, context); };
}

TEST(WorkerThread, TheWorkLivesOnItsThreadAndValuesComeBackInOrderOnTheOwnersThread) {
    Seen seen;
    WorkerThread<NotingWork> worker(QStringLiteral("noting"), 2s, noting(seen));
    QList<int> values;
    QList<QThread*> threads;
    QObject receiver;
    for (int n = 1; n <= 5; ++n) {
        worker.call([n](NotingWork& work) { return work.square(n); }, &receiver,
                    [&](int value) {
                        values.append(value);
                        threads.append(QThread::currentThread());
                    });
    }
    ASSERT_TRUE(testing::spinUntil([&values] { return values.size() == 5; }));
    EXPECT_EQ(values, (QList<int>{1, 4, 9, 16, 25}));
    for (QThread* thread : threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }
    EXPECT_TRUE(worker.stop());
    EXPECT_NE(seen.madeOn, QThread::currentThread());
    EXPECT_EQ(seen.deletedOn, seen.madeOn) << "made on one thread, deleted on another";
}

TEST(WorkerThread, AValueForAReceiverThatHasGoneIsDropped) {
    Seen seen;
    WorkerThread<NotingWork> worker(QStringLiteral("noting"), 2s, noting(seen));
    std::atomic<bool> released{false};
    auto receiver = std::make_unique<QObject>();
    bool delivered = false;
    worker.post([&released](NotingWork& work) { work.hold(released); });
    worker.call([](NotingWork& work) { return work.square(3); }, receiver.get(),
                [&delivered](int) { delivered = true; });
    receiver.reset();
    released = true;
    // A value for a receiver that stays comes back after it, so the first one's turn has passed by then.
    QObject stays;
    bool after = false;
    worker.call([](NotingWork& work) { return work.square(4); }, &stays, [&after](int) { after = true; });
    ASSERT_TRUE(testing::spinUntil([&after] { return after; }));
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(worker.stop());
}

// The stop comes after what was queued ahead of it, its last call goes before the work is deleted, later calls are
// dropped, and what the worker handed back before it ended is delivered on demand.
TEST(WorkerThread, TheStopFollowsTheQueuedCallsRunsTheLastOneAndDropsLaterCalls) {
    Seen seen;
    WorkerThread<NotingWork> worker(QStringLiteral("noting"), 2s, noting(seen));
    QObject receiver;
    QList<int> values;
    worker.call([](NotingWork& work) { return work.square(2); }, &receiver, [&values](int v) { values.append(v); });
    worker.askToStop([](NotingWork& work) { work.last(); });
    EXPECT_TRUE(worker.stopSignal().raised());
    worker.post([](NotingWork& work) { (void)work.square(9); });
    EXPECT_TRUE(worker.stop());
    EXPECT_EQ(seen.all(), (QStringList{QStringLiteral("square 2"), QStringLiteral("last, stop raised"),
                                       QStringLiteral("deleted")}));
    EXPECT_TRUE(values.isEmpty()) << "delivered before the owner's thread ran its loop";
    worker.deliverHandedBack();
    EXPECT_EQ(values, QList<int>{4});
}

// A worker stuck in a call that ignores the stop signal is left behind once the bound has passed; what it hands
// back after that is never delivered.
TEST(WorkerThread, AWorkerStuckPastTheBoundIsLeftBehindAndDeliversNothingMore) {
    Seen seen;
    std::atomic<bool> released{false};
    WorkerThread<NotingWork> worker(QStringLiteral("stuck"), 100ms, noting(seen));
    worker.post([&released](NotingWork& work) { work.hold(released); });
    EXPECT_FALSE(worker.stop());
    EXPECT_FALSE(worker.stop()) << "still left behind";
    released = true;
    // The thread ends by itself once released, and deletes its work there; what it handed back before that would
    // be waiting for this thread now.
    ASSERT_TRUE(testing::spinUntil([&seen] { return seen.all().contains(QStringLiteral("deleted")); }));
    QCoreApplication::sendPostedEvents();
    worker.deliverHandedBack();
    EXPECT_FALSE(seen.all().contains(QStringLiteral("delivered after the bound")));
    EXPECT_NE(seen.deletedOn, QThread::currentThread());
}

}  // namespace
}  // namespace station
