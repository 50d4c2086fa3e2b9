// Punches the station did not see live: made while the terminal refused the link, while the station was stopped,
// or lying in a long log at start-up. Each link up brings them in by itself, each once, and they reach the server
// once, while live punches keep showing. A station stopped in the middle of an upload never sends a punch twice,
// and a punch stamped with a day or time that never was is kept and shown but never sent.

#include "attendance_record.h"
#include "codec.h"
#include "fault_rig.h"
#include "fault_seed.h"
#include "loopback.h"
#include "text.h"

#include <QElapsedTimer>
#include <QHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// From the moment the terminal takes the station's connection again until every missed punch is stored and at the
// server.
constexpr auto kAfterReconnect = 20s;
const QString kUploadLine = QStringLiteral("POST ");

QString backFillLine(int stored) {
    return QStringLiteral("%1 presensi dari Mesin FP yang belum tersimpan sudah diambil.").arg(stored);
}

// The count N of the back-fill's line "N presensi dari Mesin FP ...", of every such line summed.
int backFilledCount(StationProcess& station) {
    const QString tail = QStringLiteral(" presensi dari Mesin FP yang belum tersimpan sudah diambil.");
    int sum = 0;
    for (const QString& line : station.activity()) {
        if (line.endsWith(tail)) {
            sum += line.chopped(tail.size()).toInt();
        }
    }
    return sum;
}

// The station's service log without its punch lines, and its developer log: a failure's account.
std::string logsButPunches(StationRig& rig) {
    QStringList lines = rig.station().process().lines();
    lines.removeIf([](const QString& line) { return line.contains(QStringLiteral("     -------------     ")); });
    return "service log (punch lines left out):\n" + lines.join(u'\n').toStdString() + "\ndeveloper log:\n" +
           rig.station().process().standardError().toStdString();
}

// The record text of a punch, as the server's record holds it.
QString recordTextOf(const Punch& punch) {
    return shiftDecode(punch.storedForm(kUnit)).value_or(QString());
}

// How many records of the server hold each text.
QHash<QString, int> recordCounts(const QStringList& recorded) {
    QHash<QString, int> counts;
    for (const QString& text : recorded) {
        ++counts[text];
    }
    return counts;
}

// Records beyond the first of each text: punches the server was given twice.
int doublesIn(const QStringList& recorded) {
    return static_cast<int>(recorded.size() - recordCounts(recorded).size());
}

// Each punch is in exactly one record of the server.
::testing::AssertionResult serverHasEachOnce(const QList<Punch>& punches, const QStringList& recorded) {
    const QHash<QString, int> counts = recordCounts(recorded);
    for (const Punch& punch : punches) {
        if (const int n = counts.value(recordTextOf(punch)); n != 1) {
            return ::testing::AssertionFailure()
                   << punch.command().toStdString() << " is in " << n << " records of the server";
        }
    }
    return ::testing::AssertionSuccess();
}

// Each punch has exactly one row, and that row is marked accepted.
::testing::AssertionResult storedOnceAndMarked(const std::vector<TbvoktRow>& rows, const QList<Punch>& punches) {
    QHash<QString, QList<int>> jmlByData;
    for (const TbvoktRow& row : rows) {
        jmlByData[trimSpaces(row.data)].append(row.jml);
    }
    for (const Punch& punch : punches) {
        const QList<int> jml = jmlByData.value(trimSpaces(punch.storedForm(kUnit)));
        if (jml.size() != 1 || jml.front() != 1) {
            return ::testing::AssertionFailure() << punch.command().toStdString() << " has " << jml.size()
                                                 << " rows, jml " << (jml.isEmpty() ? -1 : jml.front());
        }
    }
    return ::testing::AssertionSuccess();
}

// What the server was given is marked: no accepted punch waits to be sent again.
::testing::AssertionResult everyRecordMarked(const std::vector<TbvoktRow>& rows, const QStringList& recorded) {
    QHash<QString, int> jmlByText;
    for (const TbvoktRow& row : rows) {
        jmlByText.insert(shiftDecode(row.data).value_or(QString()), row.jml);
    }
    for (const QString& text : recorded) {
        if (jmlByText.value(text, -1) != 1) {
            return ::testing::AssertionFailure() << "the server has " << text.toStdString() << " and its row is "
                                                 << (jmlByText.contains(text) ? "still pending" : "missing");
        }
    }
    return ::testing::AssertionSuccess();
}

// Employees punching at the terminal while the test waits: a new punch every interval, never ahead of the
// simulator (which saves its whole log after each punch). Unlike the shared PunchFeed it keeps each punch and when
// it was made, on its own clock, for the checks and the timings.
class TimedPunchFeed {
public:
    TimedPunchFeed(SimTerminal& sim, milliseconds interval)
        : m_sim(sim), m_interval(interval), m_doneBefore(sim.countOutput(QStringLiteral("punch "))) {
        m_clock.start();
    }

    bool runUntil(const std::function<bool()>& condition, milliseconds timeout) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (condition()) {
                return true;
            }
            if (timer.elapsed() >= timeout.count()) {
                return false;
            }
            if (m_sim.countOutput(QStringLiteral("punch ")) >= m_doneBefore + m_made.size() &&
                m_clock.elapsed() >= m_lastAt + m_interval.count()) {
                m_made.append(distinctPunch(static_cast<int>(m_made.size())));
                m_sim.send(m_made.back().command());
                m_lastAt = m_clock.elapsed();
                m_madeAt.append(m_lastAt);
            }
            pumpUntil(condition, std::min(milliseconds(20), milliseconds(timeout.count() - timer.elapsed())));
        }
    }
    void runFor(milliseconds duration) {
        runUntil([] { return false; }, duration);
    }
    const QList<Punch>& made() const { return m_made; }
    qint64 madeAt(qsizetype i) const { return m_madeAt[i]; }
    qint64 now() const { return m_clock.elapsed(); }

private:
    SimTerminal& m_sim;
    milliseconds m_interval;
    QElapsedTimer m_clock;
    QList<Punch> m_made;
    QList<qint64> m_madeAt;
    qint64 m_lastAt = -1000000;
    int m_doneBefore;  // punches the simulator had carried out before the feed began
};

// How a punch left the terminal, by what the simulator said: sent on the link, or only stored in its log.
bool wasSentLive(SimTerminal& sim, const Punch& punch) {
    return sim.countOutput(punch.command() + QStringLiteral(" sent")) > 0;
}

// SIGTERM while the test goes on pumping (a feed keeps punching meanwhile); the exit code and how long it took.
struct TimedStop {
    int exitCode = -1;
    qint64 ms = -1;
};
TimedStop stopWhile(StationProcess& station, const std::function<void(const std::function<bool()>&)>& meanwhile) {
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(station.process().pid()), SIGTERM);
    meanwhile([&] { return !station.running() || timer.elapsed() > 10000; });
    TimedStop stop;
    stop.ms = timer.elapsed();
    stop.exitCode = station.process().waitForExit();
    return stop;
}

::testing::AssertionResult stoppedCleanlyInTime(const TimedStop& stop) {
    if (stop.exitCode != 0 || stop.ms > milliseconds(kStopBound).count()) {
        return ::testing::AssertionFailure()
               << "the station ended with " << stop.exitCode << " after " << stop.ms << " ms";
    }
    return ::testing::AssertionSuccess();
}

// The moment the terminal serves the station's next connect after the mark, the clock started then.
::testing::AssertionResult waitForReconnect(StationRig& rig, const StationRig::LinkMark& since, QElapsedTimer& clock,
                                            const std::function<bool(const std::function<bool()>&)>& waiter) {
    if (!waiter([&] { return rig.linkMark().connects > since.connects; })) {
        return ::testing::AssertionFailure() << "the terminal never got a new connect; activity:\n"
                                             << rig.station().activity().join(u'\n').toStdString();
    }
    clock.start();
    return ::testing::AssertionSuccess();
}

// A time without the link, and the punches made in it.
struct LinkGap {
    const char* name;
    QStringList breakSteps;  // simulator commands that end the link
    int punches;
    // Between the punches; 0: all at once with the break, so that none can find a new link yet.
    milliseconds punchEvery;
    QStringList healSteps;  // simulator commands that let the station in again
    bool refusing;          // the station's connects fail in the gap
};

// Two gaps on one station: the terminal refuses the link for some ten seconds while six employees punch, then the
// link is dropped and the terminal takes the station back at its next connect. Each time the punches come in by
// themselves once the link is back, and reach the server, once each.
TEST(BackFill, PunchesMadeWhileTheLinkWasDownComeInOnceAndReachTheServerOnce) {
    const LinkGap gaps[] = {
        {"refused for ten seconds",
         {QStringLiteral("refuse on"), QStringLiteral("drop")},
         6,
         1700ms,
         {QStringLiteral("refuse off")},
         true},
        {"dropped, taken back at the next connect", {QStringLiteral("drop")}, 3, 0ms, {}, false},
    };
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
    StationRig rig(server.hostPort());
    ASSERT_TRUE(rig.startStation());
    QList<Punch> all{distinctPunch(0)};
    ASSERT_TRUE(rig.punchAndWaitForLine(all.front()));
    // The server indicator is green and the uploads go.
    ASSERT_TRUE(pumpUntil([&] { return serverHasEachOnce(all, server.recordedData()); }, 30s))
        << "the live punch never reached the server";

    for (const LinkGap& gap : gaps) {
        SCOPED_TRACE(gap.name);
        const StationRig::LinkMark beforeGap = rig.linkMark();
        const int disconnects = rig.station().countActivityLines(QStringLiteral("DisConnected"));
        const int failedConnects = rig.station().countActivityLines(QStringLiteral("Connect fail"));
        QElapsedTimer gapClock;
        gapClock.start();
        QList<Punch> missed;
        for (int i = 0; i < gap.punches; ++i) {
            missed.append(distinctPunch(static_cast<int>(all.size() + missed.size())));
        }
        // The break and the first punches in one write: the simulator carries them out in one go.
        QStringList lines = gap.breakSteps;
        for (qsizetype i = 0; i < missed.size() && (i == 0 || gap.punchEvery == 0ms); ++i) {
            lines.append(missed[i].command());
        }
        rig.sim().command(lines.join(u'\n'));
        for (qsizetype i = lines.size() - gap.breakSteps.size(); i < missed.size(); ++i) {
            pumpFor(gap.punchEvery);
            rig.sim().command(missed[i].command());
        }
        for (const Punch& punch : missed) {
            EXPECT_FALSE(wasSentLive(rig.sim(), punch)) << "the terminal still had a link";
        }
        EXPECT_TRUE(pumpUntil(
            [&] { return rig.station().countActivityLines(QStringLiteral("DisConnected")) > disconnects; }, 15s))
            << "the station did not notice the lost link";
        const int refusedConnects = rig.station().countActivityLines(QStringLiteral("Connect fail")) - failedConnects;
        if (gap.refusing) {
            EXPECT_GE(refusedConnects, 1) << "the station did not try to connect during the gap";
        }
        for (const QString& step : gap.healSteps) {
            rig.sim().command(step);
        }

        QElapsedTimer sinceReconnect;
        ASSERT_TRUE(waitForReconnect(rig, beforeGap, sinceReconnect, [](const auto& c) { return pumpUntil(c, 30s); }));
        const qint64 gapMs = gapClock.elapsed() - sinceReconnect.elapsed();
        all += missed;
        EXPECT_TRUE(
            pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig.folder()), all, kUnit); }, kAfterReconnect, 20ms))
            << holdsEveryPunch(readTbvokt(rig.folder()), all, kUnit).message();
        const qint64 storedMs = sinceReconnect.elapsed();
        EXPECT_TRUE(
            pumpUntil([&] { return serverHasEachOnce(all, server.recordedData()) && countPending(rig.folder()) == 0; },
                      milliseconds(kAfterReconnect) - milliseconds(storedMs), 20ms))
            << serverHasEachOnce(all, server.recordedData()).message();
        const qint64 uploadedMs = sinceReconnect.elapsed();
        EXPECT_TRUE(rig.waitForNewLink(beforeGap));

        const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
        EXPECT_TRUE(storedOnceAndMarked(rows, all));
        EXPECT_EQ(rows.size(), static_cast<size_t>(all.size()));
        EXPECT_TRUE(noDuplicateData(rows));
        const QStringList recorded = server.recordedData();
        EXPECT_TRUE(serverHasEachOnce(all, recorded));
        EXPECT_EQ(recorded.size(), all.size());
        EXPECT_EQ(rig.station().countActivityLines(backFillLine(gap.punches)), 1)
            << rig.station().activity().join(u'\n').toStdString();
        for (const Punch& punch : missed) {
            EXPECT_FALSE(rig.station().showsPunch(punch)) << "shown live: " << punch.command().toStdString();
        }
        std::cout << "[ figures  ] link " << gap.name << ": " << gapMs << " ms without it (" << refusedConnects
                  << " connects refused), " << missed.size() << " punches made in it; after the reconnect stored in "
                  << storedMs << " ms, at the server and marked in " << uploadedMs << " ms; " << rows.size()
                  << " rows, " << recorded.size() << " records, " << doublesIn(recorded) << " doubles" << std::endl;
    }
    EXPECT_EQ(rig.station().stop(), 0);
}

TEST(BackFill, PunchesMadeWhileTheStationWasStoppedComeInOnceAfterTheRestart) {
    std::mt19937 random(announceSeed("stopped station"));
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
    StationRig rig(server.hostPort());
    ASSERT_TRUE(rig.startStation());
    TimedPunchFeed feed(rig.sim(), 300ms);

    // Live punches, then the stop falls among them; the employees go on punching while the station is off.
    const milliseconds liveFor = randomBetween(random, 1000ms, 3000ms);
    const milliseconds downFor = randomBetween(random, 1500ms, 4000ms);
    feed.runFor(liveFor);
    const TimedStop stop = stopWhile(rig.station(), [&](const auto& ended) { feed.runUntil(ended, 15s); });
    EXPECT_TRUE(stoppedCleanlyInTime(stop));
    const std::vector<TbvoktRow> atStop = readTbvokt(rig.folder());
    EXPECT_TRUE(noDuplicateData(atStop));
    feed.runFor(downFor);

    const StationRig::LinkMark launched = rig.linkMark();
    rig.launchStation();
    QElapsedTimer sinceReconnect;
    ASSERT_TRUE(waitForReconnect(rig, launched, sinceReconnect, [&](const auto& c) { return feed.runUntil(c, 30s); }));
    // What the terminal alone kept comes in by the back-fill, while the punches go on; then they stop.
    rig.sim().command(QStringLiteral("echo punches made so far"));
    QList<Punch> keptOnly;
    std::copy_if(feed.made().begin(), feed.made().end(), std::back_inserter(keptOnly),
                 [&](const Punch& p) { return !wasSentLive(rig.sim(), p); });
    EXPECT_TRUE(feed.runUntil([&] { return holdsEveryPunch(readTbvokt(rig.folder()), keptOnly, kUnit); },
                              milliseconds(kAfterReconnect) - milliseconds(sinceReconnect.elapsed())))
        << holdsEveryPunch(readTbvokt(rig.folder()), keptOnly, kUnit).message();
    const qint64 backFilledMs = sinceReconnect.elapsed();
    feed.runUntil([&] { return sinceReconnect.elapsed() > 2000; }, 2s);
    rig.sim().command(QStringLiteral("echo all punches made"));
    const QList<Punch> made = feed.made();
    EXPECT_TRUE(pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig.folder()), made, kUnit); },
                          milliseconds(kAfterReconnect) - milliseconds(sinceReconnect.elapsed()), 100ms))
        << holdsEveryPunch(readTbvokt(rig.folder()), made, kUnit).message();
    EXPECT_TRUE(
        pumpUntil([&] { return serverHasEachOnce(made, server.recordedData()) && countPending(rig.folder()) == 0; },
                  milliseconds(kAfterReconnect) - milliseconds(sinceReconnect.elapsed()), 100ms))
        << serverHasEachOnce(made, server.recordedData()).message() << "; " << countPending(rig.folder())
        << " rows pending";
    const qint64 uploadedMs = sinceReconnect.elapsed();
    EXPECT_EQ(rig.station().stop(), 0);

    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    const QList<Punch> terminalLog = readSimLog(rig.sim().logPath());
    EXPECT_TRUE(keepsEveryRow(atStop, rows));
    EXPECT_TRUE(storedOnceAndMarked(rows, made));
    EXPECT_TRUE(holdsEveryPunch(rows, terminalLog, kUnit));
    EXPECT_EQ(rows.size(), static_cast<size_t>(terminalLog.size()));
    EXPECT_TRUE(noDuplicateData(rows));
    const QStringList recorded = server.recordedData();
    EXPECT_TRUE(serverHasEachOnce(made, recorded));
    EXPECT_EQ(recorded.size(), made.size());
    // What the terminal alone kept came in by the back-fill, and its line counts it; punches it sent while the
    // station was stopping may be among them too.
    const int backFilled = backFilledCount(rig.station());
    EXPECT_GE(backFilled, keptOnly.size());
    std::cout << "[ figures  ] " << made.size() << " punches (" << keptOnly.size() << " kept by the terminal alone, "
              << backFilled << " back-filled); stop in " << stop.ms
              << " ms; after the reconnect the back-fill stored in " << backFilledMs
              << " ms, everything at the server and marked in " << uploadedMs << " ms; " << recorded.size()
              << " records, " << doublesIn(recorded) << " doubles" << std::endl;
}

// A long log at start-up, read whole, or cut off midway by the terminal dropping the link (the reconnect's
// back-fill then brings in the rest).
struct LongLog {
    const char* name;
    int cutAfter;  // entries the first read gets before the link drops; -1: none
};

void PrintTo(const LongLog& log, std::ostream* os) {
    *os << log.name;
}

class BackFillOfALongLog : public ::testing::TestWithParam<LongLog> {};

TEST_P(BackFillOfALongLog, EveryEntryComesInOnceWhileLivePunchesShowInTime) {
    const LongLog& param = GetParam();
    constexpr int kLogEntries = 30000;
    // A live punch's line shows within a few seconds of the punch, back-fill or not; generous, since the line can
    // wait behind a whole chunk being stored.
    const auto kLineBound = timingBound(5s);
    QList<Punch> preloaded;
    preloaded.reserve(kLogEntries);
    for (int i = 0; i < kLogEntries; ++i) {
        preloaded.append(distinctPunch(i, QDateTime(QDate(2025, 4, 1), QTime(6, 0, 0))));
    }
    // No server: the rows stay pending, so that the store is busy with the back-fill alone.
    const QString noServer = uniqueLoopbackAddress();
    StationRig rig(noServer + u':' + QString::number(freePort(noServer)), {}, preloaded);
    if (param.cutAfter >= 0) {
        rig.sim().command(QStringLiteral("stall-download %1").arg(param.cutAfter));
    }
    rig.launchStation();
    // Employees punch from the start, quickly: before the link (kept by the terminal only), around the connect and
    // the log's snapshot (live and in the snapshot too), and while the back-fill runs (live only).
    TimedPunchFeed feed(rig.sim(), 40ms);
    QHash<qsizetype, qint64> shownAt;  // feed index -> when its line was first seen
    qint64 snapshotAt = -1;            // when the terminal had served the back-fill's snapshot
    qint64 backFillEndAt = -1;         // when the back-fill lines had counted the whole log in
    auto observe = [&] {
        for (qsizetype i = 0; i < feed.made().size(); ++i) {
            if (!shownAt.contains(i) && rig.station().showsPunch(feed.made()[i])) {
                shownAt.insert(i, feed.now());
            }
        }
        if (snapshotAt < 0 && rig.sim().countOutput(QStringLiteral("op load 1 entries=")) > 0) {
            snapshotAt = feed.now();
        }
        // Every entry of the log was in some snapshot and none was live: at least that many came in.
        if (backFillEndAt < 0 && backFilledCount(rig.station()) >= kLogEntries) {
            backFillEndAt = feed.now();
        }
        return backFillEndAt >= 0;
    };
    ASSERT_TRUE(feed.runUntil(observe, 60s)) << "the back-fill never brought in the whole log; " << logsButPunches(rig);
    ASSERT_GE(snapshotAt, 0) << "the back-fill never loaded the terminal's log";
    feed.runUntil(
        [&] {
            observe();
            return false;
        },
        1s);  // a little more after it
    rig.sim().command(QStringLiteral("echo all punches made"));
    const QList<Punch> made = feed.made();
    pumpUntil(
        [&] {
            observe();
            for (qsizetype i = 0; i < made.size(); ++i) {
                if (!shownAt.contains(i) && wasSentLive(rig.sim(), made[i])) {
                    return false;
                }
            }
            return true;
        },
        kLineBound);

    int live = 0;
    int duringBackFill = 0;  // made between the snapshot and the back-fill's line, and sent live
    qint64 slowest = 0;
    qint64 slowestDuringBackFill = 0;
    for (qsizetype i = 0; i < made.size(); ++i) {
        if (!wasSentLive(rig.sim(), made[i])) {
            EXPECT_FALSE(shownAt.contains(i)) << "shown but never sent: " << made[i].command().toStdString();
            continue;
        }
        ++live;
        ASSERT_TRUE(shownAt.contains(i)) << "no line for the live punch " << made[i].command().toStdString();
        const qint64 latency = shownAt.value(i) - feed.madeAt(i);
        slowest = std::max(slowest, latency);
        EXPECT_LE(latency, milliseconds(kLineBound).count()) << made[i].command().toStdString();
        if (feed.madeAt(i) > snapshotAt && feed.madeAt(i) < backFillEndAt) {
            ++duringBackFill;
            slowestDuringBackFill = std::max(slowestDuringBackFill, latency);
        }
    }
    EXPECT_GE(duringBackFill, 2) << "too few live punches came while the back-fill ran to show anything";
    EXPECT_EQ(rig.station().stop(), 0);

    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    const QList<Punch> terminalLog = readSimLog(rig.sim().logPath());
    EXPECT_EQ(terminalLog.size(), kLogEntries + made.size()) << "the simulator lost a punch";
    EXPECT_TRUE(holdsEveryPunch(rows, terminalLog, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rows.size(), static_cast<size_t>(terminalLog.size()));
    // Live rows carry the capture's unpadded tanggal ("2026-1-5"); the rest came in by the back-fill, as its line
    // says.
    const auto liveRows =
        std::count_if(rows.begin(), rows.end(), [](const TbvoktRow& r) { return r.tanggal.size() < 10; });
    EXPECT_EQ(liveRows, live);
    EXPECT_EQ(backFilledCount(rig.station()), static_cast<int>(rows.size() - liveRows));
    if (param.cutAfter >= 0) {
        // The cut-off read kept what it had handed back (up to the cut: entries the driver had fetched and not
        // yet handed back go with the link), and said so; the next link's read brought in the rest.
        const QStringList lines = rig.station().activity();
        const auto cutOff = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.endsWith(QStringLiteral(" presensi dari Mesin FP yang belum tersimpan sudah diambil."));
        });
        ASSERT_NE(cutOff, lines.end()) << lines.join(u'\n').toStdString();
        const int firstPart = cutOff->section(u' ', 0, 0).toInt();
        EXPECT_GT(firstPart, 0);
        EXPECT_LE(firstPart, param.cutAfter);
        EXPECT_LT(firstPart, backFilledCount(rig.station())) << "the rest never came in";
        EXPECT_GE(rig.station().countActivityLines(QStringLiteral("Connected")), 2);
    }
    std::cout << "[ figures  ] " << param.name << ", " << kLogEntries
              << "-entry log: from the first snapshot to the back-fill's last line in about "
              << backFillEndAt - snapshotAt << " ms (" << backFilledCount(rig.station()) << " stored); " << made.size()
              << " punches made (" << live << " live, " << duringBackFill
              << " of them while the back-fill ran, their slowest line " << slowestDuringBackFill
              << " ms; slowest line of all " << slowest << " ms); " << rows.size() << " rows, none twice" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(BackFill, BackFillOfALongLog,
                         ::testing::Values(LongLog{"Whole", -1}, LongLog{"CutOffMidway", 12000}),
                         [](const ::testing::TestParamInfo<LongLog>& p) { return std::string(p.param.name); });

// One station of the stop test, with its terminal, its server (answering each upload after a delay) and what was
// punched on it; and the stop of the cycle under way, taken a step at a time so that two stations can be stopped
// each at its own moment.
class UploadStopLane {
public:
    UploadStopLane(const QString& recordsFile, int delayMs)
        : m_delayMs(delayMs),
          m_server(uniqueLoopbackAddress(), recordsFile, {QStringLiteral("--delay-ms"), QString::number(delayMs)}),
          m_rig(m_server.hostPort()) {}

    int delayMs() const { return m_delayMs; }
    WebServer& server() { return m_server; }
    StationRig& rig() { return m_rig; }
    QList<Punch>& made() { return m_made; }
    int answers() { return m_server.process().countLines(kUploadLine); }

    // The stop comes once the server has answered `moreAnswers` more uploads of this station, `afterMs` after the
    // last of them: the next request of the run is then waiting for its answer.
    void planStop(int moreAnswers, int afterMs) {
        m_answersWanted = answers() + moreAnswers;
        m_afterMs = afterMs;
        m_answersAtStop = -1;
        m_sinceAnswer.invalidate();
        m_stop = {};
    }
    // One step of the planned stop; true once the station has ended.
    bool stepStop() {
        if (m_answersAtStop < 0) {
            if (answers() < m_answersWanted) {
                return false;
            }
            if (!m_sinceAnswer.isValid()) {
                m_sinceAnswer.start();
            }
            if (m_sinceAnswer.elapsed() < m_afterMs) {
                return false;
            }
            m_answersAtStop = answers();
            ::kill(static_cast<pid_t>(m_rig.station().process().pid()), SIGTERM);
            m_sinceStop.start();
            return false;
        }
        if (m_stop.ms < 0) {
            if (m_rig.station().running() && m_sinceStop.elapsed() < 10000) {
                return false;
            }
            m_stop.ms = m_sinceStop.elapsed();
            m_stop.exitCode = m_rig.station().process().waitForExit();
        }
        return true;
    }
    const TimedStop& stop() const { return m_stop; }
    // The server answered after the SIGTERM: a request was on its way when it came.
    bool stoppedInFlight() { return m_answersAtStop >= 0 && answers() > m_answersAtStop; }

private:
    int m_delayMs;
    WebServer m_server;
    StationRig m_rig;
    QList<Punch> m_made;
    int m_answersWanted = 0;
    int m_afterMs = 0;
    int m_answersAtStop = -1;
    QElapsedTimer m_sinceAnswer;
    QElapsedTimer m_sinceStop;
    TimedStop m_stop;
};

// Two stations at once, each stopped in the middle of its uploads and started again, cycle after cycle, so that
// the stops come in twice as fast as the server indicator's first green allows one station.
TEST(BackFill, StopsInTheMiddleOfUploadsNeverSendAPunchTwice) {
    std::mt19937 random(announceSeed("stop during upload"));
    auto between = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    constexpr int kCycles = 5;
    QTemporaryDir scratch;
    std::vector<std::unique_ptr<UploadStopLane>> lanes;
    for (int i = 0; i < 2; ++i) {
        lanes.push_back(std::make_unique<UploadStopLane>(scratch.filePath(QStringLiteral("records-%1.jsonl").arg(i)),
                                                         between(300, 800)));
    }

    int stops = 0;
    int stopsInFlight = 0;  // stops after which the request on its way was still answered
    qint64 slowestStop = 0;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // While a station is off its employees punch; the terminal keeps the punches for the back-fill.
        for (auto& lane : lanes) {
            for (int n = between(1, 3); n > 0; --n) {
                lane->made().append(distinctPunch(static_cast<int>(lane->made().size())));
                lane->rig().sim().command(lane->made().back().command());
            }
            lane->rig().launchStation();
        }
        // Then live punches: each run that starts once the server indicator turns green has three rows or more,
        // and the stop falls while a later request of it waits for its answer.
        for (auto& lane : lanes) {
            ASSERT_TRUE(lane->rig().waitUntilConnected());
            for (int n = between(2, 4); n > 0; --n) {
                lane->made().append(distinctPunch(static_cast<int>(lane->made().size())));
                ASSERT_TRUE(lane->rig().punchAndWaitForLine(lane->made().back()));
            }
            lane->planStop(between(1, 2), between(0, lane->delayMs() / 2));
        }
        ASSERT_TRUE(pumpUntil(
            [&] {
                bool ended = true;
                for (auto& lane : lanes) {
                    ended = lane->stepStop() && ended;
                }
                return ended;
            },
            45s))
            << "no upload, or no end, in cycle " << cycle;
        pumpFor(100ms);  // the servers' lines for their last answers

        for (auto& lane : lanes) {
            ++stops;
            EXPECT_TRUE(stoppedCleanlyInTime(lane->stop())) << "cycle " << cycle;
            slowestStop = std::max(slowestStop, lane->stop().ms);
            stopsInFlight += lane->stoppedInFlight() ? 1 : 0;
            // The request the stop found on its way was answered and marked: nothing the server has waits to go
            // again, and nothing is marked that the server does not have.
            const std::vector<TbvoktRow> rows = readTbvokt(lane->rig().folder());
            const QStringList recorded = lane->server().recordedData();
            EXPECT_TRUE(everyRecordMarked(rows, recorded)) << "cycle " << cycle;
            std::vector<TbvoktRow> marked;
            std::copy_if(rows.begin(), rows.end(), std::back_inserter(marked),
                         [](const TbvoktRow& r) { return r.jml == 1; });
            EXPECT_TRUE(serverHasEveryRow(marked, recorded)) << "cycle " << cycle;
            EXPECT_EQ(doublesIn(recorded), 0) << "cycle " << cycle;
            EXPECT_TRUE(noDuplicateData(rows)) << "cycle " << cycle;
        }
        if (HasFailure()) {
            std::cout << "failed in cycle " << cycle << std::endl;
            return;
        }
    }

    // Started once more and left to finish: every punch reaches the server, once.
    for (auto& lane : lanes) {
        lane->rig().launchStation();
    }
    int punches = 0;
    int records = 0;
    int doubles = 0;
    for (auto& lane : lanes) {
        StationRig& rig = lane->rig();
        ASSERT_TRUE(rig.waitUntilConnected());
        EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 45s, 250ms))
            << countPending(rig.folder()) << " rows still pending";
        EXPECT_EQ(rig.station().stop(), 0);
        const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
        const QStringList recorded = lane->server().recordedData();
        EXPECT_EQ(readSimLog(rig.sim().logPath()), lane->made()) << "the simulator lost a punch";
        EXPECT_TRUE(storedOnceAndMarked(rows, lane->made()));
        EXPECT_EQ(rows.size(), static_cast<size_t>(lane->made().size()));
        EXPECT_TRUE(noDuplicateData(rows));
        EXPECT_EQ(doublesIn(recorded), 0);
        EXPECT_TRUE(serverHasEachOnce(lane->made(), recorded));
        EXPECT_EQ(recorded.size(), lane->made().size());
        punches += static_cast<int>(lane->made().size());
        records += static_cast<int>(recorded.size());
        doubles += doublesIn(recorded);
    }
    EXPECT_GE(stopsInFlight, stops / 2) << "too few stops came while a request was on its way to show anything";
    std::cout << "[ figures  ] " << stops << " stops of a station during its uploads (" << kCycles
              << " cycles of two stations, their servers answering each upload after " << lanes[0]->delayMs() << " and "
              << lanes[1]->delayMs() << " ms); " << stopsInFlight
              << " with a request on its way, which was answered and marked; slowest stop " << slowestStop << " ms; "
              << punches << " punches, " << records << " records at the servers, " << doubles << " doubles; "
              << clock.elapsed() / 1000 << " s" << std::endl;
}

// A punch with the stamp its terminal wrote, whether or not that names a moment.
struct RawPunch {
    QString enroll;
    QString stamp;  // "YYYY-MM-DD HH:MM:SS"
    bool possible = true;
    const char* what = "";

    CivilTime at() const {
        auto number = [this](qsizetype from, qsizetype length) { return stamp.mid(from, length).toInt(); };
        return {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
    }
    QString command() const { return QStringLiteral("punch-raw ") + enroll + u' ' + stamp; }
    QByteArray logLine() const { return (enroll + u' ' + stamp).toUtf8() + '\n'; }
    QString storedForm() const { return buildDownloadPunch({enroll, at(), kUnit})->data; }
    QString recordText() const { return downloadRecordText({enroll, at(), kUnit}); }
    // How the station's punch line ends: the date and time without leading zeros, after a five-space gap.
    QString shownEnding() const { return QStringLiteral("     ") + at().plainDateText() + u' ' + at().plainTimeText(); }
};

int countLinesEndingWith(StationProcess& station, const QString& ending) {
    const QStringList lines = station.activity();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(ending); }));
}

// The punch is named as its record has it: enroll number, date and time.
QString heldBackLine(const QString& recordText) {
    const QStringList pieces = recordText.split(u'|');
    return QStringLiteral(
               "Presensi nomor %1 tanggal %2 jam %3 tidak dikirim ke server: tanggal atau jamnya tidak "
               "mungkin")
        .arg(pieces.value(0), pieces.value(1), pieces.value(2));
}

TEST(BackFill, PunchesStampedWithTimesThatNeverWereAreKeptAndShownButNeverSent) {
    struct Stamp {
        const char* text;
        bool possible;
        const char* what;
    };
    const Stamp stamps[] = {
        {"9999-01-01 08:00:00", false, "a year far beyond the terminal's calendar"},
        {"1000-01-01 08:00:00", false, "a year far before it"},
        {"2026-02-30 08:00:00", false, "a day that no month of February has"},
        {"2026-03-02 24:00:00", false, "an hour past the last"},
        {"2026-03-02 23:60:00", false, "a minute past the last"},
        {"1999-12-31 23:59:59", false, "the second before the terminal's calendar"},
        {"2100-01-01 00:00:00", false, "the second after it"},
        {"2000-01-01 00:00:00", true, "its first second"},
        {"2099-12-31 23:59:59", true, "its last second"},
        {"2028-02-29 12:00:00", true, "a leap day"},
    };
    // The same stamps twice: in the terminal's log when the station starts (the back-fill brings them in), and
    // punched live once it runs.
    QList<RawPunch> inLog;
    QList<RawPunch> live;
    QByteArray log;
    for (int i = 0; i < static_cast<int>(std::size(stamps)); ++i) {
        const Stamp& stamp = stamps[i];
        inLog.append({QString::number(300 + i), QString::fromLatin1(stamp.text), stamp.possible, stamp.what});
        live.append({QString::number(200 + i), QString::fromLatin1(stamp.text), stamp.possible, stamp.what});
        log += inLog.back().logLine();
    }
    const QList<RawPunch> all = inLog + live;
    const auto impossible = std::count_if(all.begin(), all.end(), [](const RawPunch& p) { return !p.possible; });

    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
    SimTerminal sim(log);
    const QString folder = scratch.filePath(QStringLiteral("station"));
    initStationFolder(folder, kUnit, server.hostPort(), sim.address());
    StationProcess station(folder);
    ASSERT_TRUE(station.waitForActivity(backFillLine(static_cast<int>(inLog.size())), 30s))
        << station.activity().join(u'\n').toStdString();
    ASSERT_TRUE(sim.waitForCount(QStringLiteral("op arm 1 1"), 1, 10s)) << "the link was never armed";
    for (const RawPunch& punch : live) {
        sim.command(punch.command());
        ASSERT_TRUE(pumpUntil([&] { return countLinesEndingWith(station, punch.shownEnding()) > 0; }, 10s))
            << "no punch line for " << punch.command().toStdString() << "; activity:\n"
            << station.activity().join(u'\n').toStdString();
    }

    // The possible ones go; then two ordinary punches, one after the other, each a run of its own past the rows
    // held back, reach the server: the runs have judged those rows again, and told nothing again.
    EXPECT_TRUE(pumpUntil(
        [&] {
            const QHash<QString, int> counts = recordCounts(server.recordedData());
            return std::all_of(all.begin(), all.end(),
                               [&](const RawPunch& p) { return !p.possible || counts.value(p.recordText()) > 0; });
        },
        40s, 100ms))
        << "not every possible punch reached the server";
    QList<Punch> ordinary;
    for (int i = 0; i < 2; ++i) {
        ordinary.append(distinctPunch(i));
        sim.send(ordinary.back().command());
        EXPECT_TRUE(pumpUntil([&] { return serverHasEachOnce({ordinary.back()}, server.recordedData()); }, 20s))
            << ordinary.back().command().toStdString() << " did not reach the server";
    }
    pumpFor(200ms);  // the last run's report
    EXPECT_EQ(station.stop(), 0);

    const std::vector<TbvoktRow> rows = readTbvokt(folder);
    const QStringList recorded = server.recordedData();
    const QHash<QString, int> counts = recordCounts(recorded);
    EXPECT_EQ(rows.size(), static_cast<size_t>(all.size() + ordinary.size()));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_TRUE(storedOnceAndMarked(rows, ordinary));
    for (const RawPunch& punch : all) {
        SCOPED_TRACE(punch.command().toStdString() + ", " + punch.what);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const TbvoktRow& r) {
            return trimSpaces(r.data) == trimSpaces(punch.storedForm());
        });
        ASSERT_NE(row, rows.end()) << "not stored";
        EXPECT_EQ(row->jml, punch.possible ? 1 : 0);
        EXPECT_EQ(counts.value(punch.recordText()), punch.possible ? 1 : 0);
        EXPECT_EQ(station.countActivity(heldBackLine(punch.recordText())), punch.possible ? 0 : 1);
    }
    for (const RawPunch& punch : live) {
        EXPECT_EQ(countLinesEndingWith(station, punch.shownEnding()), 1) << punch.command().toStdString();
    }
    const int heldBackLines = station.countActivity(QStringLiteral("tanggal atau jamnya tidak mungkin"));
    EXPECT_EQ(heldBackLines, impossible);
    EXPECT_EQ(recorded.size(), all.size() - impossible + ordinary.size());
    std::cout << "[ figures  ] " << all.size() << " punches with stamps as written (" << inLog.size()
              << " back-filled, " << live.size() << " live), " << impossible << " of them impossible: stored, "
              << heldBackLines << " held-back lines, none at the server; " << recorded.size() << " records, "
              << doublesIn(recorded) << " doubles" << std::endl;
}

}  // namespace
}  // namespace station::testing
