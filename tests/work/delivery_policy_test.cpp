// The delivery policy: what each answer means, and when each row and the server are tried again, on a fake clock.

#include "delivery_policy.h"

#include "fake_clock.h"
#include "http_transport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace station {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using RunKind = DeliveryPolicy::RunKind;

StatusOr<UploadReply> reply(int status, const char* body, bool accepted = false) {
    return UploadReply{accepted, status, QString::fromUtf8(body)};
}
StatusOr<UploadReply> failure(Status::Kind kind, HttpCause cause, int code = 0) {
    return Status::error(kind).because(cause).withCode(code);
}

const char* name(Delivery d) {
    switch (d) {
        case Delivery::Accepted:
            return "accepted";
        case Delivery::RefusedRow:
            return "refused for this row";
        case Delivery::RefusedAll:
            return "refused for all";
        case Delivery::NoReply:
            return "no reply";
        case Delivery::Stopped:
            return "stopped";
    }
    return "?";
}

TEST(Classification, EveryAnswerHasOneClass) {
    using K = Status::Kind;
    const struct {
        const char* what;
        StatusOr<UploadReply> answer;
        Delivery expected;
    } cases[] = {
        {"200 of four characters", reply(200, "true", true), Delivery::Accepted},
        {"201 of four characters", reply(201, "wxyz", true), Delivery::Accepted},
        {"200 false", reply(200, "false"), Delivery::RefusedRow},
        {"200 empty", reply(200, ""), Delivery::RefusedRow},
        {"204", reply(204, ""), Delivery::RefusedRow},
        {"404 employee not found", reply(404, R"({"status":false,"message":"pegawai tidak ditemukan"})"),
         Delivery::RefusedRow},
        {"400", reply(400, "bad request"), Delivery::RefusedRow},
        {"422", reply(422, "tanggal salah"), Delivery::RefusedRow},
        {"409", reply(409, "sudah ada"), Delivery::RefusedRow},
        {"401", reply(401, "Unauthorized"), Delivery::RefusedAll},
        {"403", reply(403, "Forbidden"), Delivery::RefusedAll},
        {"407", reply(407, "Proxy Authentication Required"), Delivery::RefusedAll},
        {"429", reply(429, "Too Many Requests"), Delivery::RefusedAll},
        {"408", reply(408, "Request Timeout"), Delivery::NoReply},
        {"301", reply(301, "Moved"), Delivery::RefusedAll},
        {"302 of four characters", reply(302, "Gone"), Delivery::RefusedAll},
        {"500", reply(500, "fail"), Delivery::RefusedAll},
        {"502", reply(502, "Bad Gateway"), Delivery::RefusedAll},
        {"503 of four characters", reply(503, "true"), Delivery::RefusedAll},
        {"connection refused", failure(K::NoReply, HttpCause::ConnectFailed), Delivery::NoReply},
        {"time-out", failure(K::NoReply, HttpCause::TimedOut), Delivery::NoReply},
        {"reset", failure(K::NoReply, HttpCause::ConnectionCut), Delivery::NoReply},
        {"reset after a 200's status line", failure(K::NoReply, HttpCause::ConnectionCut, 200), Delivery::NoReply},
        {"reset after a 503's status line", failure(K::NoReply, HttpCause::ConnectionCut, 503), Delivery::RefusedAll},
        {"a 200 beyond its bound", failure(K::NoReply, HttpCause::ReplyTooLarge, 200), Delivery::NoReply},
        {"a 500 beyond its bound", failure(K::NoReply, HttpCause::ReplyTooLarge, 500), Delivery::RefusedAll},
        {"no HTTP", failure(K::NoReply, HttpCause::NotHttp), Delivery::NoReply},
        {"lost once the server was back", failure(K::NoReply, HttpCause::LostOnReturn), Delivery::NoReply},
        {"name not found", failure(K::NotFound, HttpCause::NameNotFound), Delivery::NoReply},
        {"lookup timed out", failure(K::NoReply, HttpCause::LookupFailed), Delivery::NoReply},
        {"certificate for another name", failure(K::Refused, HttpCause::CertificateForOtherName), Delivery::RefusedAll},
        {"certificate expired", failure(K::Refused, HttpCause::CertificateExpired), Delivery::RefusedAll},
        {"TLS handshake", failure(K::Refused, HttpCause::TlsHandshake), Delivery::RefusedAll},
        {"ca.pem unreadable", failure(K::Unavailable, HttpCause::OwnAuthorityUnreadable), Delivery::RefusedAll},
        {"address unusable", failure(K::BadValue, HttpCause::UnusableAddress), Delivery::RefusedAll},
        {"the station stops", failure(K::Stopped, HttpCause::Stopped), Delivery::Stopped},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(name(classifyAnswer(c.answer)), name(c.expected)) << c.what;
    }
}

TEST(Classification, OnlyARequestThatWentOutMayHaveReachedTheServer) {
    using K = Status::Kind;
    const struct {
        HttpCause cause;
        K kind;
        bool arrived;
    } cases[] = {
        {HttpCause::ConnectFailed, K::NoReply, false}, {HttpCause::NameNotFound, K::NotFound, false},
        {HttpCause::LookupFailed, K::NoReply, false},  {HttpCause::TimedOut, K::NoReply, true},
        {HttpCause::ConnectionCut, K::NoReply, true},  {HttpCause::ReplyTooLarge, K::NoReply, true},
        {HttpCause::LostOnReturn, K::NoReply, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mayHaveArrived(Status::error(c.kind).because(c.cause)), c.arrived) << static_cast<int>(c.cause);
    }
}

class DeliveryPolicyTest : public ::testing::Test {
protected:
    Delivery answer(qint64 id, const StatusOr<UploadReply>& a, RunKind kind = RunKind::Walk) {
        const RecordedPunch punch{{QString::number(id * 100), {2026, 3, 7, 8, 1, 9}, "U1"},
                                  "2026-03-07",
                                  "08:01:09",
                                  QString::number(id * 100) + "|2026-03-07|08:01:09|U1"};
        return policy.answered(kind, id, punch, a);
    }
    // The row is not taken by a walk until `after` has passed, and is then; the clock is moved that far.
    void expectDueAfter(qint64 id, std::chrono::seconds after) {
        clock.advance(after - 1s);
        EXPECT_FALSE(policy.takes(RunKind::Walk, id)) << "due a second early";
        clock.advance(1s);
        EXPECT_TRUE(policy.takes(RunKind::Walk, id));
    }
    milliseconds retryIn() const {
        return std::chrono::duration_cast<milliseconds>(policy.retryAt() - clock.monotonicNow());
    }
    std::optional<milliseconds> probeIn() const {
        const std::optional<Clock::Monotonic> at = policy.probeAt();
        if (!at) {
            return std::nullopt;
        }
        return std::chrono::duration_cast<milliseconds>(*at - clock.monotonicNow());
    }

    FakeClock clock;
    double random = 0.5;
    DeliveryPolicy policy{clock, [this] { return random; }};
};

// A row refused again and again waits longer each time, up to 15 minutes, and is never given up; an acceptance
// ends its back-off.
TEST_F(DeliveryPolicyTest, ARowRefusedAgainWaitsItsOwnDoublingBackOff) {
    const std::chrono::seconds expected[] = {15s, 30s, 60s, 120s, 240s, 480s, 900s, 900s, 900s};
    for (const std::chrono::seconds step : expected) {
        EXPECT_EQ(answer(2, reply(404, "pegawai tidak ditemukan")), Delivery::RefusedRow);
        expectDueAfter(2, step - DeliveryPolicy::kDueSlack);
        clock.advance(DeliveryPolicy::kDueSlack);
        answer(1, reply(200, "true", true));  // the rows between break the streak
    }
    EXPECT_TRUE(policy.takes(RunKind::Walk, 2));
    ASSERT_EQ(policy.refusedRowCount(), 1);
    const DeliveryPolicy::RefusedRow refused = policy.refusedRows(10).value(0);
    EXPECT_EQ(refused.enrollNumber, QStringLiteral("200"));
    EXPECT_EQ(refused.dateText, QStringLiteral("2026-03-07"));
    EXPECT_EQ(refused.timeText, QStringLiteral("08:01:09"));
    EXPECT_EQ(refused.lastReply.replyStart, QStringLiteral("pegawai tidak ditemukan"));
    EXPECT_EQ(refused.refusals, 9);

    answer(2, reply(200, "true", true));
    EXPECT_EQ(policy.refusedRowCount(), 0);
    answer(2, reply(404, "pegawai tidak ditemukan"));
    expectDueAfter(2, 15s - DeliveryPolicy::kDueSlack);  // its back-off starts afresh
}

TEST_F(DeliveryPolicyTest, AFreshRunTakesOnlyRowsNeverSentAndEveryRunMovesTheCursor) {
    answer(4, reply(404, "x"), RunKind::Fresh);
    EXPECT_EQ(policy.cursor(), 4) << "the next walk starts after the last row any run tried";
    answer(5, failure(Status::Kind::NoReply, HttpCause::TimedOut));
    EXPECT_EQ(policy.cursor(), 5);
    EXPECT_TRUE(policy.takes(RunKind::Fresh, 3));
    EXPECT_FALSE(policy.takes(RunKind::Fresh, 4));
    EXPECT_FALSE(policy.takes(RunKind::Fresh, 5));
    clock.advance(DeliveryPolicy::kRowMaxStep);
    EXPECT_TRUE(policy.takes(RunKind::Walk, 4));
    EXPECT_FALSE(policy.takes(RunKind::Fresh, 4)) << "sent once, it is the walk's";
}

// A reply that may have reached the server costs its row one step, so that the rows behind it go first; a request
// that never went out costs it nothing.
TEST_F(DeliveryPolicyTest, ALostReplyWaitsOneStepAConnectionNeverMadeNone) {
    answer(1, failure(Status::Kind::NoReply, HttpCause::ConnectionCut));
    answer(2, failure(Status::Kind::NoReply, HttpCause::ConnectFailed));
    EXPECT_TRUE(policy.takes(RunKind::Walk, 2));
    expectDueAfter(1, DeliveryPolicy::kRowFirstStep - DeliveryPolicy::kDueSlack);
    answer(1, failure(Status::Kind::NoReply, HttpCause::ConnectionCut));
    expectDueAfter(1, DeliveryPolicy::kRowFirstStep - DeliveryPolicy::kDueSlack);  // one step, not doubled
    EXPECT_EQ(policy.refusedRowCount(), 0) << "a lost reply is no refusal";
}

// The same row refusal three rows in a row is the server speaking (a maintenance page): the answer counts as a
// refusal of every punch, and the rows keep no back-off of their own for it.
TEST_F(DeliveryPolicyTest, TheSameRefusalThreeRowsInARowRefusesEveryPunch) {
    EXPECT_EQ(answer(1, reply(200, "<html>Sedang perbaikan")), Delivery::RefusedRow);
    EXPECT_EQ(answer(2, reply(200, "<html>Sedang perbaikan")), Delivery::RefusedRow);
    EXPECT_EQ(answer(3, reply(200, "<html>Sedang perbaikan")), Delivery::RefusedAll);
    for (const qint64 id : {1, 2, 3}) {
        EXPECT_TRUE(policy.takes(RunKind::Walk, id)) << id;
    }
    EXPECT_EQ(policy.refusedRowCount(), 0);
    EXPECT_EQ(policy.service().state, DeliveryPolicy::ServiceView::State::Refusing);
    EXPECT_EQ(policy.service().reply.replyStart, QStringLiteral("<html>Sedang perbaikan"));

    // Refusals that differ, or are broken by an acceptance, stay the rows' own.
    EXPECT_EQ(answer(4, reply(404, "a")), Delivery::RefusedRow);
    EXPECT_EQ(answer(5, reply(404, "b")), Delivery::RefusedRow);
    EXPECT_EQ(answer(6, reply(404, "b")), Delivery::RefusedRow);
    answer(7, reply(200, "true", true));
    EXPECT_EQ(answer(8, reply(404, "b")), Delivery::RefusedRow);
    EXPECT_EQ(policy.refusedRowCount(), 4);
}

// After runs that end refused or unanswered the next waits, doubling up to 50 s, each drawn within ±20 %: never
// more than a minute. A run that goes through ends the back-off.
TEST_F(DeliveryPolicyTest, TheServerIsBackedOffWithJitterAndNeverLongerThanAMinute) {
    const struct {
        double random;
        milliseconds steps[4];
    } draws[] = {
        {0.0, {12000ms, 24000ms, 40000ms, 40000ms}},
        {0.5, {15000ms, 30000ms, 50000ms, 50000ms}},
        {0.999999, {18000ms, 36000ms, 60000ms, 60000ms}},
    };
    for (const auto& draw : draws) {
        random = draw.random;
        for (const milliseconds step : draw.steps) {
            policy.runEnded(Delivery::RefusedAll, false);
            EXPECT_NEAR(static_cast<double>(retryIn().count()), static_cast<double>(step.count()), 1.0) << draw.random;
            EXPECT_FALSE(policy.mayRun());
        }
        policy.runEnded(Delivery::Accepted, false);
        EXPECT_TRUE(policy.mayRun());
    }
    // A run that sent nothing says nothing of the server.
    policy.runEnded(Delivery::NoReply, false);
    const milliseconds held = retryIn();
    policy.runEnded(std::nullopt, false);
    EXPECT_EQ(retryIn(), held);
    policy.restartNow();
    EXPECT_TRUE(policy.mayRun()) << "new credentials are tried whatever the back-off";
}

// While the last outcome was no reply: a probe every 2 s for the first minute, then each wait doubled up to 30 s.
// One that takes a connection after the server took none restarts the uploads; the server's being reachable all
// along (it resets every request it reads) restarts nothing.
TEST_F(DeliveryPolicyTest, TheProbeSlowsDownAndRestartsOnlyOnTheServersReturn) {
    answer(1, failure(Status::Kind::NoReply, HttpCause::ConnectFailed));
    policy.runEnded(Delivery::NoReply, false);
    EXPECT_EQ(probeIn(), milliseconds(2000));
    std::vector<milliseconds> waits;
    for (int i = 0; i < 36; ++i) {
        clock.advance(*probeIn());
        EXPECT_FALSE(policy.probed(Status::noReply().because(HttpCause::ConnectFailed)));
        waits.push_back(*probeIn());
    }
    EXPECT_EQ(waits.front(), 2000ms);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 2000ms), 29) << "every 2 s for the first minute";
    const std::vector<milliseconds> slower(waits.begin() + 29, waits.begin() + 34);
    EXPECT_EQ(slower, (std::vector<milliseconds>{4000ms, 8000ms, 16000ms, 30000ms, 30000ms}));
    EXPECT_EQ(policy.service().state, DeliveryPolicy::ServiceView::State::NotAnswering);

    clock.advance(*probeIn());
    EXPECT_TRUE(policy.probed(Status::ok()));
    EXPECT_TRUE(policy.mayRun());

    // A server that takes every connection and resets every request: its probes say nothing new.
    DeliveryPolicy resetting(clock, [] { return 0.5; });
    const RecordedPunch punch{{"7", {2026, 3, 7, 8, 1, 9}, "U1"}, "2026-03-07", "08:01:09", "7|2026-03-07|08:01:09|U1"};
    resetting.answered(RunKind::Walk, 1, punch, failure(Status::Kind::NoReply, HttpCause::ConnectionCut));
    resetting.runEnded(Delivery::NoReply, false);
    for (int i = 0; i < 5; ++i) {
        clock.advance(2s);
        EXPECT_FALSE(resetting.probed(Status::ok()));
    }
    EXPECT_FALSE(resetting.mayRun()) << "its back-off holds";
    // It stops taking them, then takes them again: that is a return.
    EXPECT_FALSE(resetting.probed(Status::noReply().because(HttpCause::ConnectFailed)));
    EXPECT_TRUE(resetting.probed(Status::ok()));
}

// While nothing is pending the server is probed once a minute: one that stops taking connections is "not
// answering" from that probe on, and answering again at the first that connects.
TEST_F(DeliveryPolicyTest, NothingPendingTheServerIsWatchedOnceAMinute) {
    answer(1, reply(200, "true", true));
    policy.runEnded(Delivery::Accepted, true);
    EXPECT_EQ(probeIn(), milliseconds(DeliveryPolicy::kIdleProbe));
    clock.advance(DeliveryPolicy::kIdleProbe);
    EXPECT_FALSE(policy.probed(Status::ok()));
    EXPECT_EQ(probeIn(), milliseconds(DeliveryPolicy::kIdleProbe));
    EXPECT_EQ(policy.service().state, DeliveryPolicy::ServiceView::State::Answering);

    clock.advance(DeliveryPolicy::kIdleProbe);
    const QDateTime lost = clock.now();
    EXPECT_FALSE(policy.probed(Status::noReply().because(HttpCause::ConnectFailed).withHost("10.0.0.9", 80)));
    EXPECT_EQ(policy.service().state, DeliveryPolicy::ServiceView::State::NotAnswering);
    EXPECT_EQ(policy.service().since, lost);
    EXPECT_TRUE(policy.service().failure.is(HttpCause::ConnectFailed));
    EXPECT_EQ(probeIn(), milliseconds(DeliveryPolicy::kIdleProbe)) << "still once a minute";

    clock.advance(DeliveryPolicy::kIdleProbe);
    EXPECT_FALSE(policy.probed(Status::noReply().because(HttpCause::ConnectFailed)));
    EXPECT_EQ(policy.service().since, lost) << "counted from the first probe that failed";
    clock.advance(DeliveryPolicy::kIdleProbe);
    EXPECT_FALSE(policy.probed(Status::ok())) << "nothing waits, so nothing restarts";
    EXPECT_EQ(policy.service().state, DeliveryPolicy::ServiceView::State::Answering);

    // A certificate that does not verify is a refusal of every request, found by the watch too.
    clock.advance(DeliveryPolicy::kIdleProbe);
    EXPECT_FALSE(policy.probed(Status::refused().because(HttpCause::CertificateForOtherName)));
    EXPECT_EQ(policy.service().state, DeliveryPolicy::ServiceView::State::Refusing);
    EXPECT_TRUE(policy.service().failure.is(HttpCause::CertificateForOtherName));
}

}  // namespace
}  // namespace station
