// The web service failing in the ways a station meets: nothing listening, a server that hangs, replies of the
// wrong length, 5xx, replies far too large, a server that refuses every punch, and a server that goes away in the
// middle of an upload tick. Rows stay pending until the server accepts them, a tick holds the station no longer
// than the request bound, punches keep being captured meanwhile, and a lasting refusal is told to the operator.
// Also a terminal whose enroll number carries a record of its own, which must never reach the server as one.

#include "codec.h"
#include "curl_transport.h"
#include "fault_rig.h"
#include "loopback.h"
#include "silent_listener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const QString kUploadFailed = QStringLiteral("ke server gagal");
const QString kRefused = QStringLiteral("Server tidak menerima presensi (");
const QString kAcceptedAgain = QStringLiteral("Server menerima presensi lagi");
// The first upload tick comes 15 s after the start, then one every 15 s.
constexpr auto kTick = 15s;

enum class Fault { NothingListening, Hangs, WrongLength, ServiceUnavailable, HugeReply };

struct FaultCase {
    const char* name;
    Fault fault;
};

// One station whose server misbehaves in one way until healed; then a working reference-server answers at the
// same address and port.
class FaultyServerStation {
public:
    explicit FaultyServerStation(const FaultCase& c) : name(c.name), m_address(uniqueLoopbackAddress()) {
        m_records = m_scratch.filePath(QStringLiteral("records.jsonl"));
        switch (c.fault) {
            case Fault::NothingListening:
                m_port = freePort(m_address);
                break;
            case Fault::Hangs:
                m_silent = std::make_unique<SilentListener>(m_address);
                m_port = m_silent->port();
                break;
            case Fault::WrongLength:
                startServer({QStringLiteral("--accept-reply"), QStringLiteral("ok")});
                break;
            case Fault::ServiceUnavailable:
                startServer({QStringLiteral("--status"), QStringLiteral("503")});
                break;
            case Fault::HugeReply:
                startServer({QStringLiteral("--reply-bytes"), QStringLiteral("20000000")});
                break;
        }
        rig = std::make_unique<StationRig>(m_address + u':' + QString::number(m_port));
    }

    // Whether the station tried to upload to the faulty server at all.
    bool triedToUpload() {
        if (m_silent) {
            return m_silent->connectionsAccepted() > 0;
        }
        if (m_server) {
            return m_server->process().countLines(QStringLiteral("POST /ravo-api/index.php/FP_fingerprint")) > 0;
        }
        return rig->station().countActivity(kUploadFailed) > 0;
    }

    void heal() {
        if (m_silent) {
            m_silent->close();
            m_silent.reset();
        }
        if (m_server) {
            m_server->restart({});
        } else {
            startServer({});
        }
    }

    QStringList recordedData() const { return m_server ? m_server->recordedData() : QStringList(); }

    const char* name;
    std::unique_ptr<StationRig> rig;

private:
    void startServer(QStringList options) {
        m_server = std::make_unique<WebServer>(m_address, m_records, std::move(options), m_port);
        m_port = m_server->port();
    }

    QTemporaryDir m_scratch;
    QString m_address;
    QString m_records;
    quint16 m_port = 0;
    std::unique_ptr<SilentListener> m_silent;
    std::unique_ptr<WebServer> m_server;
};

// A punch made, and how long the station took to show it.
struct Shown {
    Punch punch;
    QElapsedTimer since;
    qint64 latencyMs = -1;
};

// The faults side by side, one station each, so that their slow upload ticks overlap. While the server fails,
// through two upload ticks: every punch is shown within the request bound and stored, and no row counts as
// accepted. Once a working server answers at the same address, every row goes up.
void expectRowsPendingUntilAccepted(std::initializer_list<FaultCase> faults) {
    const milliseconds requestBound = CurlLimits{}.requestTimeout;
    std::vector<std::unique_ptr<FaultyServerStation>> stations;
    for (const FaultCase& c : faults) {
        stations.push_back(std::make_unique<FaultyServerStation>(c));
    }
    for (auto& s : stations) {
        s->rig->launchStation();
    }
    for (auto& s : stations) {
        ASSERT_TRUE(s->rig->waitUntilConnected()) << s->name;
    }

    // A punch every two seconds on every terminal, through the upload ticks 15 s and 30 s after the start.
    std::vector<std::vector<Shown>> made(stations.size());
    auto collect = [&] {
        for (size_t i = 0; i < stations.size(); ++i) {
            for (Shown& shown : made[i]) {
                if (shown.latencyMs < 0 && stations[i]->rig->station().showsPunch(shown.punch)) {
                    shown.latencyMs = shown.since.elapsed();
                }
            }
        }
    };
    QElapsedTimer phase;
    phase.start();
    for (int n = 0; phase.elapsed() < 30000; ++n) {
        for (size_t i = 0; i < stations.size(); ++i) {
            Shown shown{distinctPunch(n), {}, -1};
            shown.since.start();
            stations[i]->rig->sim().send(shown.punch.command());
            made[i].push_back(shown);
        }
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < 2000) {
            pumpFor(100ms);
            collect();
        }
    }
    pumpUntil(
        [&] {
            collect();
            return std::all_of(made.begin(), made.end(), [](const std::vector<Shown>& m) {
                return std::all_of(m.begin(), m.end(), [](const Shown& s) { return s.latencyMs >= 0; });
            });
        },
        requestBound + 5s);

    for (size_t i = 0; i < stations.size(); ++i) {
        FaultyServerStation& s = *stations[i];
        SCOPED_TRACE(s.name);
        qint64 slowest = 0;
        QList<Punch> punches;
        QStringList unseen;
        for (const Shown& shown : made[i]) {
            slowest = std::max(slowest, shown.latencyMs);
            punches.append(shown.punch);
            if (shown.latencyMs < 0) {
                unseen.append(shown.punch.command());
            }
        }
        EXPECT_TRUE(unseen.isEmpty()) << unseen.size() << " of " << punches.size()
                                      << " punches never shown, the first: " << unseen.value(0).toStdString();
        // A tick ends within the request bound, so no punch waits longer than that to be shown.
        EXPECT_LE(slowest, (requestBound + 3s).count()) << "a punch line came late";
        EXPECT_TRUE(s.triedToUpload());
        EXPECT_TRUE(s.rig->station().running());
        // The last punch line comes before its insert, so its row may follow it by a moment.
        EXPECT_TRUE(pumpUntil(
            [&] {
                return holdsEveryPunch(readTbvokt(s.rig->folder()), punches, QString::fromLatin1(StationRig::kUnitId));
            },
            5s));
        const std::vector<TbvoktRow> rows = readTbvokt(s.rig->folder());
        EXPECT_EQ(pendingCount(rows), static_cast<int>(rows.size())) << "a row counts as accepted";
    }

    // Healed, every server accepts, and every row goes up.
    for (auto& s : stations) {
        s->heal();
    }
    for (auto& s : stations) {
        SCOPED_TRACE(s->name);
        EXPECT_TRUE(pumpUntil([&] { return countPending(s->rig->folder()) == 0; }, 45s, 250ms))
            << countPending(s->rig->folder()) << " rows still pending";
        const std::vector<TbvoktRow> rows = readTbvokt(s->rig->folder());
        EXPECT_TRUE(serverHasEveryRow(rows, s->recordedData()));
        EXPECT_TRUE(noDuplicateData(rows));
    }
}

TEST(ServerFaults, RowsStayPendingWhileTheServerRefusesOrAnswersWrongly) {
    expectRowsPendingUntilAccepted({{"nothing listening", Fault::NothingListening},
                                    {"reply of the wrong length", Fault::WrongLength},
                                    {"reply of 20,000,000 bytes", Fault::HugeReply}});
}

// The body is reference-server's usual "true", four characters: only the status says the upload failed.
TEST(ServerFaults, RowsStayPendingWhileTheServerAnswers503) {
    expectRowsPendingUntilAccepted({{"503 with a four-character body", Fault::ServiceUnavailable}});
}

TEST(ServerFaults, RowsStayPendingAndPunchLinesInTimeWhileTheServerHangs) {
    expectRowsPendingUntilAccepted({{"accepts and never answers", Fault::Hangs}});
}

TEST(ServerFaults, ServerGoingAwayInTheMiddleOfATickLosesNothing) {
    const milliseconds requestBound = CurlLimits{}.requestTimeout;
    QTemporaryDir scratch;
    const QString records = scratch.filePath(QStringLiteral("records.jsonl"));
    // Slow enough that the tick for the backlog is still sending when the server goes.
    WebServer server(uniqueLoopbackAddress(), records, {QStringLiteral("--delay-ms"), QStringLiteral("3")});
    QList<Punch> punches;
    for (int i = 0; i < 3000; ++i) {
        punches.append(distinctPunch(i, QDateTime(QDate(2025, 9, 1), QTime(6, 0, 0))));
    }
    StationRig rig(server.hostPort(), {}, punches);
    ASSERT_EQ(rig.stopAndDownload().exitCode, 0);
    ASSERT_TRUE(rig.startStation());

    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(records).size() > 0; }, 30s)) << "no upload tick came";
    pumpFor(1s);
    server.kill();
    std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    std::vector<TbvoktRow> marked;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(marked), [](const TbvoktRow& r) { return r.jml == 1; });
    EXPECT_TRUE(serverHasEveryRow(marked, server.recordedData())) << "a row was marked that the server never took";
    EXPECT_GT(pendingCount(rows), 0) << "the tick had ended before the server went";

    // The station notices within the request bound and goes on capturing while the server is away.
    EXPECT_TRUE(rig.station().waitForActivity(kUploadFailed, requestBound + 2s));
    const Punch meanwhile = distinctPunch(0);
    punches.append(meanwhile);
    EXPECT_TRUE(rig.punchAndWaitForLine(meanwhile));
    pumpFor(2s);

    server.restart({});
    EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 45s, 250ms))
        << countPending(rig.folder()) << " rows still pending";
    EXPECT_TRUE(rig.station().waitForActivity(QStringLiteral("Server menjawab lagi"), 5s));
    rows = readTbvokt(rig.folder());
    EXPECT_TRUE(holdsEveryPunch(rows, punches, QString::fromLatin1(StationRig::kUnitId)));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_TRUE(serverHasEveryRow(rows, server.recordedData()));
}

struct Refusal {
    const char* name;
    QStringList serverOptions;
    const char* cause;
};

// One station whose server refuses every punch in its own way until it is healed.
struct RefusingStation {
    RefusingStation(const Refusal& r, const ServerCredentials& credentials)
        : refusal(r),
          records(scratch.filePath(QStringLiteral("records.jsonl"))),
          server(uniqueLoopbackAddress(), records, r.serverOptions),
          rig(server.hostPort(), {}, {}, credentials) {}

    Refusal refusal;
    QTemporaryDir scratch;
    QString records;
    WebServer server;
    StationRig rig;
};

// Wrong credentials, an error page, a plain "no", and a captive portal's redirect: while they last, every row
// stays pending and the operator reads one line that names the cause, however many ticks go by; once the server
// takes the punches again, one line says so and every row goes up.
TEST(ServerFaults, RefusedUploadsAreToldOnceWithTheirCauseAndOnceWhenTakenAgain) {
    const ServerCredentials credentials{QStringLiteral("stasiun"), QStringLiteral("sandi-lama")};
    const Refusal refusals[] = {
        {"wrong password", {QStringLiteral("--user"), QStringLiteral("stasiun:sandi-baru")}, "(HTTP 401, "},
        {"500 fail",
         {QStringLiteral("--status"), QStringLiteral("500"), QStringLiteral("--accept-reply"), QStringLiteral("fail")},
         "(HTTP 500, jawaban \"fail\")"},
        {"200 false", {QStringLiteral("--accept-reply"), QStringLiteral("false")}, "(jawaban \"false\")"},
        {"302 Gone",
         {QStringLiteral("--status"), QStringLiteral("302"), QStringLiteral("--accept-reply"), QStringLiteral("Gone")},
         "(HTTP 302, jawaban \"Gone\")"},
    };
    std::vector<std::unique_ptr<RefusingStation>> stations;
    for (const Refusal& r : refusals) {
        stations.push_back(std::make_unique<RefusingStation>(r, credentials));
    }
    for (auto& s : stations) {
        s->rig.launchStation();
    }
    QList<Punch> punches{distinctPunch(0), distinctPunch(1)};
    for (auto& s : stations) {
        ASSERT_TRUE(s->rig.waitUntilConnected()) << s->refusal.name;
        for (const Punch& punch : punches) {
            ASSERT_TRUE(s->rig.punchAndWaitForLine(punch)) << s->refusal.name;
        }
    }
    for (auto& s : stations) {
        SCOPED_TRACE(s->refusal.name);
        EXPECT_TRUE(s->rig.station().waitForActivity(kRefused, kTick + 10s));
    }
    // Two more ticks of refusals tell nothing new.
    pumpFor(2 * kTick);
    for (auto& s : stations) {
        SCOPED_TRACE(s->refusal.name);
        const QStringList told = s->rig.station().activity().filter(kRefused);
        ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
        EXPECT_TRUE(told[0].contains(QString::fromUtf8(s->refusal.cause))) << told[0].toStdString();
        EXPECT_EQ(s->rig.station().countActivity(kUploadFailed), 0);
        EXPECT_EQ(pendingCount(readTbvokt(s->rig.folder())), punches.size()) << "a refused row counts as accepted";
    }

    for (auto& s : stations) {
        s->server.restart({});
    }
    for (auto& s : stations) {
        SCOPED_TRACE(s->refusal.name);
        // A server that refused every punch is tried again once its back-off is over: within a minute, jitter
        // included.
        EXPECT_TRUE(s->rig.station().waitForActivity(kAcceptedAgain, 60s + 10s));
        EXPECT_TRUE(pumpUntil([&] { return countPending(s->rig.folder()) == 0; }, 5s));
        const std::vector<TbvoktRow> rows = readTbvokt(s->rig.folder());
        EXPECT_TRUE(holdsEveryPunch(rows, punches, QString::fromLatin1(StationRig::kUnitId)));
        EXPECT_TRUE(serverHasEveryRow(rows, s->server.recordedData()));
        EXPECT_EQ(s->rig.station().countActivity(kRefused), 1);
        EXPECT_EQ(s->rig.station().countActivity(kAcceptedAgain), 1);
    }
}

// The terminal delivers enroll numbers as it likes. One that carries a record of its own is shown and stored as
// it came, but never reaches the server as the unit, date and time it names; the operator hears of it once, and
// the punches around it go up as usual.
TEST(ServerFaults, EnrollNumberWithBarsIsStoredButNeverUploadedAsAnotherRecord) {
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
    StationRig rig(server.hostPort());
    ASSERT_TRUE(rig.startStation());
    const QDateTime at(QDate(2026, 1, 5), QTime(8, 0, 0));
    const Punch forged{QStringLiteral("25|2019-01-01|07:00:00|OTHER-UNIT"), at};
    const QList<Punch> honest{{QStringLiteral("101"), at.addSecs(1)}, {QStringLiteral("102"), at.addSecs(2)}};
    ASSERT_TRUE(rig.punchAndWaitForLine(honest[0]));
    ASSERT_TRUE(rig.punchAndWaitForLine(forged));
    ASSERT_TRUE(rig.punchAndWaitForLine(honest[1]));

    const QString unitId = QString::fromLatin1(StationRig::kUnitId);
    const QString forgedData = forged.storedForm(unitId);
    auto forgedRow = [&]() -> std::optional<TbvoktRow> {
        for (const TbvoktRow& row : readTbvokt(rig.folder())) {
            if (row.data == forgedData) {
                return row;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 1; }, kTick + 10s))
        << countPending(rig.folder()) << " rows pending";
    // One more tick: the row is still there, verbatim, pending, and was told once.
    pumpFor(kTick + 1s);
    const std::optional<TbvoktRow> row = forgedRow();
    ASSERT_TRUE(row.has_value()) << "the punch was not stored as it came";
    EXPECT_EQ(row->jml, 0);
    EXPECT_EQ(shiftDecode(row->data).value_or(QString()),
              QStringLiteral("25|2019-01-01|07:00:00|OTHER-UNIT|2026-01-05|08:00:00|") + unitId);
    EXPECT_EQ(rig.station().countActivity(QStringLiteral("Presensi baris %1 ").arg(row->id)), 1);

    const QStringList sent = server.recordedData();
    EXPECT_EQ(sent.size(), 2);
    for (const QString& data : sent) {
        EXPECT_FALSE(data.contains(QStringLiteral("OTHER-UNIT"))) << data.toStdString();
        EXPECT_FALSE(data.contains(QStringLiteral("2019-01-01"))) << data.toStdString();
    }
}

// A unit id is a piece of every record text; one holding the separator would keep every punch from being sent.
TEST(ServerFaults, StationSetupRefusesAUnitIdHoldingTheRecordSeparator) {
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("station"));
    const ProgramRun run =
        runProgram(QStringLiteral("station-setup"),
                   {QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"),
                    QStringLiteral("U|1"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:1"),
                    QStringLiteral("--terminal"), QStringLiteral("127.0.0.1")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("'|'"))) << run.err.toStdString();
    EXPECT_FALSE(QDir(folder).exists(QStringLiteral("skpd.txt")));
}

}  // namespace
}  // namespace station::testing
