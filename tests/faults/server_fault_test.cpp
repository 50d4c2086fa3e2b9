// The web service failing in the ways a station meets: nothing listening, a server that hangs, replies of the
// wrong length, 5xx, replies far too large, and a server that goes away in the middle of an upload tick. Rows stay
// pending until the server accepts them, a tick holds the station no longer than the request bound, and punches
// keep being captured meanwhile.

#include "curl_transport.h"
#include "fault_rig.h"
#include "loopback.h"
#include "silent_listener.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const QString kUploadFailed = QStringLiteral("ke server gagal");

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

}  // namespace
}  // namespace station::testing
