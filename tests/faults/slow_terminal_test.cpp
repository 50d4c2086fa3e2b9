// A terminal that answers each log fetch in 2.8 s with one entry, just inside the station's 3 s bound, and holds
// a log of 40 entries: the back-fill after the first connect reads for nearly two minutes. The read runs beside
// the window, so the monitor keeps checking, live punches keep being shown, stored and uploaded, and a backlog
// drains meanwhile, each row once; SIGTERM in the middle of the read ends the station within 3 s with every entry
// the terminal handed out stored and the terminal's log left whole.

#include "fault_rig.h"
#include "loopback.h"
#include "station_state_file.h"
#include "text.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kFetchDelayMs = 2800;
constexpr int kLogSize = 40;
// A live punch that comes while a fetch is held is delivered once that fetch's reply is in: one round trip at most.
constexpr auto kPunchLineBound = 6s;
// The monitor checks both peers every 10 s; its lines carry whole seconds.
constexpr qint64 kMonitorGapSeconds = 11;

// The terminal's stored log; its dates are those of no other punch of these tests.
QList<Punch> terminalLog() {
    QList<Punch> log;
    for (int i = 0; i < kLogSize; ++i) {
        log.append(distinctPunch(i, QDateTime(QDate(2026, 1, 4), QTime(7, 0, 0))));
    }
    return log;
}

// How many entries the terminal has handed out: the sum over the fetch replies it sent.
int entriesHandedOut(SimTerminal& sim) {
    static const QRegularExpression reply(QStringLiteral("^op fetch 1 start=\\d+ count=(\\d+)$"));
    int total = 0;
    for (const QString& line : sim.process().lines()) {
        if (const QRegularExpressionMatch m = reply.match(line); m.hasMatch()) {
            total += m.captured(1).toInt();
        }
    }
    return total;
}

int fetchesHeld(SimTerminal& sim) {
    return sim.countOutput(QStringLiteral(" held "));
}

// The server checks of the station's monitor, by the time each one's note gives ("Pemeriksaan terakhir: ..."), as the
// state file tells them: the service log names a peer only when its state changes, the state file takes every
// check's note. Sampled from the test's event loop while the test pumps it.
class ServerCheckWatch {
public:
    explicit ServerCheckWatch(QString folder) : m_folder(std::move(folder)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(300);
    }
    QList<QDateTime> times() const {
        QList<QDateTime> sorted(m_times.begin(), m_times.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    void sample() {
        const StatusOr<std::optional<StationReport>> report = readStationReport(m_folder);
        if (!report || !report->has_value()) {
            return;
        }
        static const QRegularExpression stamp(
            QStringLiteral("Pemeriksaan terakhir: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
        const QRegularExpressionMatch match = stamp.match((*report)->serverReach.note);
        if (match.hasMatch()) {
            m_times.insert(QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
    }

    QString m_folder;
    QTimer m_timer;
    QSet<QDateTime> m_times;
};

// The monitor checked at least every kMonitorGapSeconds from `from` to `to`.
::testing::AssertionResult monitorKeptChecking(const QList<QDateTime>& times, const QDateTime& from,
                                               const QDateTime& to) {
    QDateTime last = from;
    int inside = 0;
    for (const QDateTime& t : times) {
        if (t < from || t > to) {
            continue;
        }
        if (last.secsTo(t) > kMonitorGapSeconds) {
            return ::testing::AssertionFailure() << "no server check from " << last.toString(Qt::ISODate).toStdString()
                                                 << " to " << t.toString(Qt::ISODate).toStdString();
        }
        last = t;
        ++inside;
    }
    if (last.secsTo(to) > kMonitorGapSeconds) {
        return ::testing::AssertionFailure() << "no server check after " << last.toString(Qt::ISODate).toStdString();
    }
    return ::testing::AssertionSuccess() << inside << " server checks";
}

// How often the server took each record text.
QHash<QString, int> recordCounts(const WebServer& server) {
    QHash<QString, int> counts;
    for (const QString& data : server.recordedData()) {
        ++counts[data];
    }
    return counts;
}

::testing::AssertionResult eachRecordOnce(const WebServer& server) {
    const QHash<QString, int> counts = recordCounts(server);
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > 1) {
            return ::testing::AssertionFailure()
                   << "the server took " << it.key().toStdString() << " " << it.value() << " times";
        }
    }
    return ::testing::AssertionSuccess();
}

// The row that holds the punch, if any.
std::optional<TbvoktRow> rowOf(const std::vector<TbvoktRow>& rows, const Punch& punch) {
    const QString data = trimSpaces(punch.storedForm(kUnit));
    for (const TbvoktRow& row : rows) {
        if (trimSpaces(row.data) == data) {
            return row;
        }
    }
    return std::nullopt;
}

class SlowTerminal : public ::testing::Test {
protected:
    // A reference-server with the options, a station whose store holds `backlog` rows, and the terminal made slow
    // before the station's first connect; returns once the back-fill has had its first entry.
    void startWithSlowTerminal(const QStringList& serverOptions = {}, int backlog = 0) {
        m_server = std::make_unique<WebServer>(uniqueLoopbackAddress(),
                                               m_scratch.filePath(QStringLiteral("records.jsonl")), serverOptions);
        m_rig = std::make_unique<StationRig>(m_server->hostPort(), QString(), m_log);
        if (backlog > 0) {
            m_backlog = storeBacklog(m_rig->folder(), backlog, kUnit);
        }
        m_rig->sim().command(QStringLiteral("slow-fetch %1 1").arg(kFetchDelayMs));
        ASSERT_TRUE(m_rig->startStation());
        ASSERT_TRUE(m_rig->sim().waitForCount(QStringLiteral(" count=1"), 1, 15s))
            << "no back-fill began; terminal: " << m_rig->sim().process().lines().join(u" | ").toStdString();
    }

    StationRig& rig() { return *m_rig; }
    SimTerminal& sim() { return m_rig->sim(); }
    StationProcess& station() { return m_rig->station(); }

    // The read is still going: the terminal has not handed out its whole log, and the back-fill has said nothing.
    ::testing::AssertionResult readStillGoing() {
        const int handedOut = entriesHandedOut(sim());
        if (handedOut >= kLogSize || station().countActivity(QStringLiteral("belum tersimpan")) > 0) {
            return ::testing::AssertionFailure() << "the read has ended: " << handedOut << " entries handed out";
        }
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir m_scratch;
    const QList<Punch> m_log = terminalLog();
    QList<Punch> m_backlog;
    std::unique_ptr<WebServer> m_server;
    std::unique_ptr<StationRig> m_rig;
};

TEST_F(SlowTerminal, WindowMonitorAndUploadKeepGoingDuringALongRead) {
    ASSERT_NO_FATAL_FAILURE(startWithSlowTerminal());
    const QDateTime readBegan = QDateTime::currentDateTime();
    const ServerCheckWatch checks(rig().folder());

    // A punch every 6 s for half a minute: each is shown within a round trip, stored, sent and marked.
    QList<Punch> punches;
    qint64 slowestLineMs = 0;
    qint64 slowestMarkMs = 0;
    for (int i = 0; i < 5; ++i) {
        const Punch punch = distinctPunch(i);
        QElapsedTimer shown;
        shown.start();
        sim().send(punch.command());
        ASSERT_TRUE(station().waitForPunchLine(punch, kPunchLineBound))
            << "no punch line within " << kPunchLineBound.count() << " s for " << punch.command().toStdString()
            << "; activity:\n"
            << station().activity().join(u'\n').toStdString();
        slowestLineMs = std::max(slowestLineMs, shown.elapsed());
        punches.append(punch);
        // The server answers from the first check on, some 10 s after the start.
        EXPECT_TRUE(pumpUntil(
            [&] {
                const std::optional<TbvoktRow> row = rowOf(readTbvokt(rig().folder()), punch);
                return row && row->jml == 1;
            },
            20s, 100ms))
            << "the punch " << punch.command().toStdString() << " was not marked as sent";
        slowestMarkMs = std::max(slowestMarkMs, shown.elapsed());
        pumpFor(std::chrono::milliseconds(std::max<qint64>(0, 6000 - shown.elapsed())));
    }
    const QDateTime observed = QDateTime::currentDateTime();
    const ::testing::AssertionResult monitor = monitorKeptChecking(checks.times(), readBegan, observed);
    std::cout << "[ figures  ] slowest punch line " << slowestLineMs << " ms, slowest mark " << slowestMarkMs
              << " ms (the first waits for the server check), " << monitor.message() << " in "
              << readBegan.secsTo(observed) << " s\n";
    EXPECT_TRUE(monitor);
    EXPECT_TRUE(readStillGoing()) << "the read must outlast the observation";

    // The read stores as it goes: every entry handed out so far is in (the last one within its chunk's commit).
    const int handedOut = entriesHandedOut(sim());
    EXPECT_TRUE(
        pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig().folder()), m_log.mid(0, handedOut), kUnit); }, 2s));
    std::vector<TbvoktRow> marked;
    for (const TbvoktRow& row : readTbvokt(rig().folder())) {
        if (row.jml == 1) {
            marked.push_back(row);
        }
    }
    EXPECT_TRUE(holdsEveryPunch(marked, punches, kUnit));
    EXPECT_TRUE(serverHasEveryRow(marked, m_server->recordedData()));
    EXPECT_TRUE(eachRecordOnce(*m_server));
    EXPECT_EQ(station().stop(), 0);
}

// When SIGTERM comes during the read: right after a reply, or well into a held fetch with a live punch waiting
// behind its reply in the station's driver. Either way the next reply is more than a second away.
struct StopCase {
    const char* name;
    std::chrono::milliseconds afterReply;
    bool punchWhileHeld;
};

void PrintTo(const StopCase& moment, std::ostream* os) {
    *os << moment.name;
}

class SlowTerminalStop : public SlowTerminal, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SlowTerminalStop, KeepsWhatWasHandedOutAndClearsNothing) {
    const StopCase& stop = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWithSlowTerminal());
    ASSERT_TRUE(sim().waitForCount(QStringLiteral(" count=1"), 3, 15s)) << "the read did not go on";
    QElapsedTimer sinceReply;
    sinceReply.start();
    const int handedOut = entriesHandedOut(sim());
    QList<Punch> live;
    if (stop.punchWhileHeld) {
        pumpFor(300ms);
        live.append(distinctPunch(0));
        sim().command(live.first().command());  // sent to the station as an event at once
    }
    pumpFor(std::chrono::milliseconds(std::max<qint64>(0, stop.afterReply.count() - sinceReply.elapsed())));
    ASSERT_EQ(entriesHandedOut(sim()), handedOut) << "a reply came before the stop";
    ASSERT_EQ(fetchesHeld(sim()), handedOut + 1) << "no fetch under way";

    QElapsedTimer stopping;
    stopping.start();
    const int exitCode = station().stop();
    const qint64 stopMs = stopping.elapsed();
    std::cout << "[ figures  ] " << stop.name << ": stopped " << sinceReply.elapsed() - stopMs << " ms after reply "
              << handedOut << ", in " << stopMs << " ms\n";
    EXPECT_EQ(exitCode, 0);
    EXPECT_LE(stopMs, std::chrono::milliseconds(kStopBound).count());

    // Every entry handed out is stored, once, and the live punch that the station had read; nothing else.
    const std::vector<TbvoktRow> rows = readTbvokt(rig().folder());
    EXPECT_TRUE(holdsEveryPunch(rows, m_log.mid(0, handedOut), kUnit));
    EXPECT_TRUE(holdsEveryPunch(rows, live, kUnit));
    EXPECT_EQ(static_cast<int>(rows.size()), handedOut + live.size());
    EXPECT_TRUE(noDuplicateData(rows));
    // The terminal still holds its whole log: the back-fill never clears.
    EXPECT_EQ(sim().countOutput(QStringLiteral("op clear")), 0);
    EXPECT_EQ(readSimLog(sim().logPath()), m_log + live);
}

INSTANTIATE_TEST_SUITE_P(Moments, SlowTerminalStop,
                         ::testing::Values(StopCase{"RightAfterAReply", 300ms, false},
                                           StopCase{"InAHeldFetchWithALivePunch", 1400ms, true}),
                         [](const ::testing::TestParamInfo<StopCase>& moment) { return moment.param.name; });

TEST_F(SlowTerminal, BacklogDrainsOnceWhileALongReadRuns) {
    constexpr int kBacklog = 2500;
    ASSERT_NO_FATAL_FAILURE(startWithSlowTerminal({QStringLiteral("--delay-ms"), QStringLiteral("2")}, kBacklog));
    QElapsedTimer draining;
    draining.start();
    ASSERT_TRUE(pumpUntil([&] { return countPending(rig().folder()) == 0; }, 90s, 250ms))
        << countPending(rig().folder()) << " rows still pending";
    std::cout << "[ figures  ] backlog of " << kBacklog << " drained within " << draining.elapsed()
              << " ms of the read's start, " << entriesHandedOut(sim()) << " entries read meanwhile\n";
    EXPECT_TRUE(readStillGoing()) << "the drain must happen during the read";

    // The terminal speeds up: the back-fill ends, and what it brought in goes too.
    sim().command(QStringLiteral("slow-fetch off"));
    ASSERT_TRUE(
        station().waitForActivity(QStringLiteral("presensi dari Mesin FP yang belum tersimpan sudah diambil."), 15s));
    EXPECT_TRUE(pumpUntil([&] { return countPending(rig().folder()) == 0; }, 30s, 250ms))
        << countPending(rig().folder()) << " rows still pending";
    EXPECT_EQ(station().stop(), 0);

    const std::vector<TbvoktRow> rows = readTbvokt(rig().folder());
    EXPECT_EQ(static_cast<int>(rows.size()), kBacklog + kLogSize);
    EXPECT_TRUE(holdsEveryPunch(rows, m_backlog, kUnit));
    EXPECT_TRUE(holdsEveryPunch(rows, m_log, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(pendingCount(rows), 0);
    EXPECT_TRUE(serverHasEveryRow(rows, m_server->recordedData()));
    EXPECT_TRUE(eachRecordOnce(*m_server));
    EXPECT_EQ(m_server->recordedData().size(), static_cast<qsizetype>(rows.size()));
}

}  // namespace
}  // namespace station::testing
