// Crashes at random moments: the station killed (SIGKILL) while punches arrive and while it uploads, and
// station-setup download killed while it reads a large log, then started again, many times. What was committed
// stays, what was missed the terminal still holds and a download brings in, nothing is stored twice, and every
// row reaches the server.

#include "fault_rig.h"
#include "fault_seed.h"
#include "loopback.h"
#include "punch_feed.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Kills a program and checks what the database kept: every row committed before the kill (`snapshot`, read
// beside the running program just before) and every earlier one is still there, the file is sound, and no punch
// is stored twice. Gives the rows after the kill.
std::vector<TbvoktRow> killAndCheck(ChildProcess& victim, const QString& folder,
                                    const std::vector<TbvoktRow>& earlier) {
    const std::vector<TbvoktRow> snapshot = readTbvokt(folder);
    victim.kill();
    std::vector<TbvoktRow> after = readTbvokt(folder);
    EXPECT_TRUE(keepsEveryRow(earlier, snapshot));
    EXPECT_TRUE(keepsEveryRow(snapshot, after));
    EXPECT_EQ(integrityCheck(folder), QStringLiteral("ok"));
    EXPECT_TRUE(noDuplicateData(after));
    return after;
}

std::unique_ptr<ChildProcess> startDownload(const QString& folder) {
    return std::make_unique<ChildProcess>(programPath(QStringLiteral("station-setup")),
                                          QStringList{QStringLiteral("download"), QStringLiteral("--dir"), folder});
}

// How long one whole download of the terminal's log takes in this build, measured on a folder of its own.
milliseconds timeFullDownload(const QString& folder, const SimTerminal& sim) {
    initStationFolder(folder, kUnit, QStringLiteral("127.0.0.1:1"), sim.address());
    QElapsedTimer timer;
    timer.start();
    const ProgramRun run =
        runProgram(QStringLiteral("station-setup"), {QStringLiteral("download"), QStringLiteral("--dir"), folder});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return milliseconds(timer.elapsed());
}

TEST(Crash, KillsWhileCapturingAndDownloadingLoseNoPunch) {
    std::mt19937 random(announceSeed("capture and download"));
    constexpr int kStationKills = 12;
    constexpr int kDownloadKills = 6;
    constexpr auto kLoopBudget = 100s;

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("station"));
    const QList<Punch> preloaded = preloadedLog(20000, QDateTime(QDate(2025, 3, 1), QTime(7, 0, 0)));
    SimTerminal sim(simLogText(preloaded));
    // No upload here: the station never lives long enough for its first upload tick.
    const QString server = uniqueLoopbackAddress();
    initStationFolder(folder, kUnit, server + u':' + QString::number(freePort(server)), sim.address());
    const milliseconds fullDownload = timeFullDownload(scratch.filePath(QStringLiteral("timing")), sim);

    std::vector<bool> downloadTurns(kStationKills + kDownloadKills, false);
    std::fill_n(downloadTurns.begin(), kDownloadKills, true);
    std::shuffle(downloadTurns.begin(), downloadTurns.end(), random);

    PunchFeed feed(sim, 150ms);
    std::vector<TbvoktRow> rows;
    int stationKills = 0;
    int downloadKills = 0;
    int cutDownloads = 0;  // killed after storing part of the log, before the end
    QElapsedTimer clock;
    clock.start();
    for (const bool download : downloadTurns) {
        if (clock.elapsed() > milliseconds(kLoopBudget).count()) {
            break;
        }
        std::unique_ptr<ChildProcess> victim;
        milliseconds killAfter;
        if (download) {
            victim = startDownload(folder);
            killAfter = randomBetween(random, 0ms, fullDownload);
        } else {
            victim = std::make_unique<ChildProcess>(programPath(QStringLiteral("attendance-station")),
                                                    QStringList{QStringLiteral("--dir"), folder});
            // Before, during and after the connection to the terminal, while live punches come in.
            killAfter = randomBetween(random, 1000ms, 11000ms);
        }
        ASSERT_TRUE(victim->started());
        const size_t before = rows.size();
        feed.runFor(killAfter);
        rows = killAndCheck(*victim, folder, rows);
        if (download) {
            ++downloadKills;
            cutDownloads += rows.size() > before && !holdsEveryPunch(rows, readSimLog(sim.logPath()), kUnit) ? 1 : 0;
        } else {
            ++stationKills;
        }
        if (HasFailure()) {
            std::cout << "failed after kill " << stationKills + downloadKills << " ("
                      << (download ? "download" : "station") << " at " << killAfter.count() << " ms)" << std::endl;
            return;
        }
    }
    feed.runFor(300ms);

    // The final download (Command11) brings in whatever no run stored.
    sim.command(QStringLiteral("echo all punches made"));
    const ProgramRun last =
        runProgram(QStringLiteral("station-setup"), {QStringLiteral("download"), QStringLiteral("--dir"), folder});
    ASSERT_EQ(last.exitCode, 0) << last.out.toStdString() << last.err.toStdString();
    const std::vector<TbvoktRow> final = readTbvokt(folder);
    const QList<Punch> terminalLog = readSimLog(sim.logPath());
    EXPECT_EQ(terminalLog.size(), preloaded.size() + feed.made()) << "the simulator lost a punch";
    EXPECT_EQ(integrityCheck(folder), QStringLiteral("ok"));
    EXPECT_TRUE(keepsEveryRow(rows, final));
    EXPECT_TRUE(holdsEveryPunch(final, terminalLog, kUnit));
    EXPECT_TRUE(noDuplicateData(final));
    EXPECT_EQ(final.size(), static_cast<size_t>(terminalLog.size()));

    // Live rows carry the capture's unpadded tanggal ("2026-1-5"), downloaded ones the padded form.
    const auto live =
        std::count_if(final.begin(), final.end(), [](const TbvoktRow& r) { return r.tanggal.size() < 10; });
    std::cout << "[ figures  ] " << stationKills << " station kills, " << downloadKills << " download kills ("
              << cutDownloads << " cut off midway, full download " << fullDownload.count() << " ms); "
              << preloaded.size() << " preloaded + " << feed.made() << " punches made during the loop, " << live
              << " of them captured live; " << final.size() << " rows, none lost, none twice; "
              << clock.elapsed() / 1000 << " s" << std::endl;
}

TEST(Crash, KillsWhileUploadingLoseNoPunchAndEveryRowReachesTheServer) {
    std::mt19937 random(announceSeed("upload"));
    constexpr int kKills = 5;
    constexpr auto kLoopBudget = 85s;

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("station"));
    const QString records = scratch.filePath(QStringLiteral("records.jsonl"));
    // A backlog long enough that every upload tick is still running when the kill comes.
    const QList<Punch> preloaded = preloadedLog(10000, QDateTime(QDate(2025, 6, 2), QTime(6, 0, 0)));
    SimTerminal sim(simLogText(preloaded));
    WebServer server(uniqueLoopbackAddress(), records, {QStringLiteral("--delay-ms"), QStringLiteral("1")});
    initStationFolder(folder, kUnit, server.hostPort(), sim.address());
    const ProgramRun first =
        runProgram(QStringLiteral("station-setup"), {QStringLiteral("download"), QStringLiteral("--dir"), folder});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    std::vector<TbvoktRow> rows = readTbvokt(folder);
    ASSERT_EQ(rows.size(), static_cast<size_t>(preloaded.size()));

    PunchFeed feed(sim, 300ms);
    int kills = 0;
    int midUpload = 0;
    QElapsedTimer clock;
    clock.start();
    while (kills < kKills && clock.elapsed() < milliseconds(kLoopBudget).count()) {
        const qint64 recordsBefore = QFileInfo(records).size();
        StationProcess station(folder);
        // The first upload tick comes 15 s after the start; the kill falls while it sends.
        const bool uploading = feed.runUntil([&] { return QFileInfo(records).size() > recordsBefore; }, 30s);
        feed.runFor(randomBetween(random, 0ms, 2500ms));
        rows = killAndCheck(station.process(), folder, rows);
        ++kills;
        midUpload += uploading && pendingCount(rows) > 0 ? 1 : 0;
        // A row marked accepted was taken in by the server: marking never runs ahead of the server.
        std::vector<TbvoktRow> marked;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(marked),
                     [](const TbvoktRow& r) { return r.jml == 1; });
        EXPECT_TRUE(serverHasEveryRow(marked, server.recordedData()));
        if (HasFailure()) {
            std::cout << "failed after kill " << kills << std::endl;
            return;
        }
    }

    // A last download, then the station runs until nothing is pending.
    sim.command(QStringLiteral("echo all punches made"));
    const ProgramRun last =
        runProgram(QStringLiteral("station-setup"), {QStringLiteral("download"), QStringLiteral("--dir"), folder});
    ASSERT_EQ(last.exitCode, 0) << last.err.toStdString();
    StationProcess station(folder);
    EXPECT_TRUE(pumpUntil([&] { return countPending(folder) == 0; }, 75s, 500ms))
        << countPending(folder) << " rows still pending";
    EXPECT_EQ(station.stop(), 0);

    const std::vector<TbvoktRow> final = readTbvokt(folder);
    const QList<Punch> terminalLog = readSimLog(sim.logPath());
    EXPECT_EQ(terminalLog.size(), preloaded.size() + feed.made()) << "the simulator lost a punch";
    EXPECT_EQ(integrityCheck(folder), QStringLiteral("ok"));
    EXPECT_TRUE(keepsEveryRow(rows, final));
    EXPECT_TRUE(holdsEveryPunch(final, terminalLog, kUnit));
    EXPECT_TRUE(noDuplicateData(final));
    EXPECT_EQ(pendingCount(final), 0);
    const QStringList recorded = server.recordedData();
    EXPECT_TRUE(serverHasEveryRow(final, recorded));

    std::cout << "[ figures  ] " << kills << " station kills (" << midUpload << " in the middle of an upload); "
              << preloaded.size() << " preloaded + " << feed.made() << " live punches; " << final.size()
              << " rows, none lost, none twice, all accepted; " << recorded.size() << " uploads recorded ("
              << recorded.size() - static_cast<qsizetype>(final.size()) << " sent again); " << clock.elapsed() / 1000
              << " s" << std::endl;
}

}  // namespace
}  // namespace station::testing
