// The real station against servers that refuse in the ways a web service does: one employee unknown among a long
// backlog, every punch answered "false" or with a maintenance page, every request read and then cut off, a
// certificate for another name. Every other punch still goes, the server gets few requests while it refuses, and
// status says what is wrong.

#include "fault_rig.h"
#include "loopback.h"
#include "scripted_http_server.h"
#include "station_state_file.h"
#include "status_look.h"
#include "store.h"
#include "test_authority.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

const QString kPost = QStringLiteral("POST /ravo-api/index.php/FP_fingerprint");

// A pending row stored before the station starts, for one punch of its own.
void storePunch(const QString& folder, const QString& enroll, const CivilTime& at) {
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->insertPunch(*buildRealtimePunch({enroll, at, kUnit})));
}

// The server does not know one employee, whose punch comes first of 10,001 waiting: every other one is taken in
// the first runs, punches made afterwards reach the server at once, and status names the refused punch.
TEST(DeliveryFaults, OneRefusedPunchAmongTenThousandHoldsBackNoOther) {
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")),
                     {QStringLiteral("--refuse-finger"), QStringLiteral("99999")});
    StationRig rig(server.hostPort());
    storePunch(rig.folder(), QStringLiteral("99999"), {2025, 8, 30, 7, 15, 0});
    const QList<Punch> backlog = storeBacklog(rig.folder(), 10000, kUnit);
    ASSERT_TRUE(rig.startStation());
    EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 1; }, 90s, 250ms))
        << countPending(rig.folder()) << " rows pending";

    QList<Punch> live;
    for (int i = 0; i < 5; ++i) {
        live.append(distinctPunch(i, QDateTime::currentDateTime().addSecs(-60)));
        ASSERT_TRUE(rig.punchAndWaitForLine(live.back()));
    }
    EXPECT_TRUE(pumpUntil(
        [&] {
            const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
            return holdsEveryPunch(rows, live, kUnit) && pendingCount(rows) == 1;
        },
        20s, 250ms))
        << "the punches made after it did not all go";
    EXPECT_EQ(server.recordedData().size(), backlog.size() + live.size());

    // Named by who and when, with the server's words, as a warning: it waits, and is tried less often.
    EXPECT_TRUE(pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(rig.folder());
            return read && *read && (*read)->refusedRowCount == 1;
        },
        10s, 100ms));
    const StatusLook look = lookAtStation(rig.folder());
    EXPECT_TRUE(look.hasProblem(QStringLiteral("the server refuses 1 punch"), QStringLiteral("WARNING")))
        << look.shown();
    EXPECT_TRUE(look.hasProblem(QStringLiteral("enroll number 99999 of 2025-08-30 07:15:00"))) << look.shown();
    EXPECT_TRUE(look.hasProblem(QStringLiteral("HTTP 404, jawaban \"{\"status\":false"))) << look.shown();
    EXPECT_EQ(rig.station().stop(), 0);
}

struct RefusalCase {
    const char* name;
    QStringList serverOptions;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusingEveryPunch : public ::testing::TestWithParam<RefusalCase> {};

// A server that answers every punch with the same refusal is the server speaking: while punches keep coming, one a
// second, it gets a few requests a run and the runs back off; once it takes punches, every one goes.
TEST_P(RefusingEveryPunch, GetsFewRequestsAndEveryPunchOnceItTakesThem) {
    QTemporaryDir scratch;
    const QString address = uniqueLoopbackAddress();
    const QString records = scratch.filePath(QStringLiteral("records.jsonl"));
    WebServer server(address, records, GetParam().serverOptions);
    StationRig rig(server.hostPort());
    storeBacklog(rig.folder(), 10, kUnit);
    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(pumpUntil([&] { return server.process().countLines(kPost) > 0; }, 30s));

    QList<Punch> live;
    QElapsedTimer watched;
    watched.start();
    for (int i = 0; watched.elapsed() < 35000; ++i) {
        if (i < 10) {
            live.append(distinctPunch(i, QDateTime::currentDateTime().addSecs(-60)));
            rig.sim().send(live.back().command());
        }
        pumpFor(1s);
    }
    // The first run sends three rows before the refusals read as the server's; then one run after 12-18 s, the
    // next after 24-36 s more: no more than three runs in the 35 s.
    const int requests = server.process().countLines(kPost);
    EXPECT_LE(requests, 9) << "requests while the server refused every punch";
    EXPECT_GE(requests, 3);
    EXPECT_EQ(countPending(rig.folder()), 20);

    server.restart({});
    EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 75s, 250ms))
        << countPending(rig.folder()) << " rows still pending";
    EXPECT_EQ(server.recordedData().size(), 20);
    EXPECT_EQ(rig.station().stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DeliveryFaults, RefusingEveryPunch,
    ::testing::Values(RefusalCase{"Status200False", {QStringLiteral("--accept-reply"), QStringLiteral("false")}},
                      RefusalCase{"MaintenancePage",
                                  {QStringLiteral("--accept-reply"),
                                   QStringLiteral("<html><body><h1>Sedang dalam perbaikan</h1></body></html>")}}),
    [](const ::testing::TestParamInfo<RefusalCase>& c) { return std::string(c.param.name); });

// A server that reads each punch in and then resets the connection: it has them, but the station hears nothing.
// Each run gives one row one request and the next run goes on with the next row, so that no punch is sent again
// and again while the rest wait; once the server answers, every punch goes.
TEST(DeliveryFaults, ServerThatResetsAfterReceivingGetsEachPunchFewTimes) {
    ScriptedHttpServer server;
    server.setBehaviour(ScriptedHttpServer::Behaviour::ResetAfterReceive);
    StationRig rig(server.hostPort());
    const QList<Punch> backlog = storeBacklog(rig.folder(), 60, kUnit);
    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(pumpUntil([&] { return server.requests() > 0; }, 30s));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    // Runs after 0, 12-18 and 36-54 s (the back-off doubles, each within ±20 %); a loaded machine may add a few
    // seconds to the third, so it is waited for up to 75 s (longer in a sanitizer build), and the counts below
    // cover a minute at least.
    QHash<QByteArray, int> times;
    const auto countBodies = [&] {
        times.clear();
        for (const QByteArray& body : server.bodies()) {
            ++times[body];
        }
        return times.size();
    };
    (void)pumpUntil([&] { return countBodies() >= 3; }, timingBound(75s), 250ms);
    if (sinceFirst.elapsed() < 60000) {
        pumpFor(std::chrono::milliseconds(60000 - sinceFirst.elapsed()));
    }
    countBodies();
    // Six requests a minute at most, over however long it was watched.
    const qint64 mostRequests = std::max<qint64>(6, 6 * sinceFirst.elapsed() / 60000);
    int most = 0;
    for (const int n : times) {
        most = std::max(most, n);
    }
    EXPECT_LE(most, 2) << "the same punch went again and again";
    EXPECT_GE(times.size(), 3) << "the rows after the first were not tried";
    EXPECT_LE(server.requests(), mostRequests) << "requests to a server that never answered";

    server.setBehaviour(ScriptedHttpServer::Behaviour::Answer);
    EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 90s, 250ms))
        << countPending(rig.folder()) << " rows still pending";
    QSet<QByteArray> received;
    for (const QByteArray& body : server.bodies()) {
        received.insert(body);
    }
    EXPECT_EQ(received.size(), backlog.size());
    EXPECT_EQ(rig.station().stop(), 0);
}

// A certificate made for another name: no punch goes, and status is CRITICAL from the first upload, naming the
// server and the reason.
TEST(DeliveryFaults, CertificateForAnotherNameIsCriticalAtOnceNamingTheServerAndTheReason) {
    QTemporaryDir scratch;
    const TestAuthority authority(scratch.path());
    const QString address = uniqueLoopbackAddress();
    const TestAuthority::Issued certificate =
        authority.issue(QStringLiteral("other-name"), {QStringLiteral("DNS:lain.test")});
    WebServer server(
        address, scratch.filePath(QStringLiteral("records.jsonl")),
        {QStringLiteral("--tls-cert"), certificate.certificateFile, QStringLiteral("--tls-key"), certificate.keyFile});
    StationRig rig(QStringLiteral("https://") + server.hostPort());
    ASSERT_TRUE(QFile::copy(authority.caFile(), QDir(rig.folder()).filePath(QStringLiteral("ca.pem"))));
    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(rig.punchAndWaitForLine(distinctPunch(0, QDateTime::currentDateTime().addSecs(-60))));
    ASSERT_TRUE(pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(rig.folder());
            return read && *read && (*read)->lastUpload.outcome == UploadOutcome::Refused;
        },
        40s, 100ms));
    const StatusLook look = lookAtStation(rig.folder());
    EXPECT_EQ(look.state(), QStringLiteral("CRITICAL")) << look.shown();
    EXPECT_TRUE(look.hasProblem(QStringLiteral("the server refuses the uploads"), QStringLiteral("CRITICAL")))
        << look.shown();
    EXPECT_TRUE(look.hasProblem(server.hostPort())) << look.shown();
    EXPECT_TRUE(look.hasProblem(QStringLiteral("sertifikat server dibuat untuk nama lain"))) << look.shown();
    EXPECT_TRUE(server.recordedData().isEmpty());
    EXPECT_EQ(rig.station().stop(), 0);
}

// The web service dies while nothing is pending: the station's own look, once a minute, finds it gone, and status
// says since when, as a warning, before any punch has waited.
TEST(DeliveryFaults, AServiceThatDiesWhileNothingIsPendingIsToldWithinAboutAMinute) {
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
    StationRig rig(server.hostPort());
    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(rig.punchAndWaitForLine(distinctPunch(0, QDateTime::currentDateTime().addSecs(-60))));
    ASSERT_TRUE(pumpUntil([&] { return server.recordedData().size() == 1; }, 40s));
    server.kill();
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(rig.folder());
            return read && *read && (*read)->serverService.state == Reach::Down;
        },
        90s, 250ms))
        << "the service's death was never told";
    EXPECT_LT(since.elapsed(), 75000);
    const StatusLook look = lookAtStation(rig.folder());
    EXPECT_EQ(look.state(), QStringLiteral("WARNING")) << look.shown();
    EXPECT_TRUE(look.hasProblem(QStringLiteral("the server has not been answering since"), QStringLiteral("WARNING")))
        << look.shown();
    EXPECT_EQ(countPending(rig.folder()), 0);
    EXPECT_EQ(rig.station().stop(), 0);
}

}  // namespace
}  // namespace station::testing
