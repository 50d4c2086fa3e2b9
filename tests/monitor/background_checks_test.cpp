/*
 * Starts a terminal check and a server check, and tests that both results come back on the thread
 * that made the checks object. It then stops the object and tests that a further start brings no
 * result.
 */
#include "background_checks.h"
#include "event_loop.h"

#include <QThread>

#include <gtest/gtest.h>

namespace station {
namespace {

struct Done {
    Check check;
    CheckResult result;
    QThread* thread;
};

// The host texts here never reach a name service: the empty text fails the lookup locally, and loopback is a
// number.
TEST(BackgroundChecks, ResultsComeBackOnTheOwnersThreadAndNothingAfterStop) {
    BackgroundChecks checks;
    QList<Done> done;
    QObject::connect(&checks, &BackgroundChecks::checkDone, [&](Check check, const CheckResult& result) {
        done.append({check, result, QThread::currentThread()});
    });
    checks.start(Check::terminal(0), QString());
    checks.start(Check::server(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testing::spinUntil([&] { return done.size() >= 2; }, std::chrono::seconds(5)));
    ASSERT_EQ(done.size(), 2);
    // The two results may arrive in either order, so they are told apart by their check and not by
    // their index.
    for (const Done& d : done) {
        EXPECT_EQ(d.thread, QThread::currentThread());
        EXPECT_TRUE(d.result.at.isValid());
        if (d.check == Check::terminal(0)) {
            EXPECT_EQ(d.result.outcome, CheckResult::Outcome::NotResolved);
        } else {
            EXPECT_EQ(d.result.host, QStringLiteral("127.0.0.1"));
            // Whether loopback answers depends on the machine's ping rights, so only a failed
            // lookup is ruled out.
            EXPECT_NE(d.result.outcome, CheckResult::Outcome::NotResolved);
        }
    }

    checks.stop();
    checks.start(Check::terminal(0), QString());
    // Gives a check that was started after all the time to report.
    testing::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(done.size(), 2) << "a stopped monitor started a check";
}

}  // namespace
}  // namespace station
