// Power cuts under the station's database. The real station, and station-setup download, run with the power cut
// layer and lose power at random moments: while punches come in, while the station uploads to the reference
// server, while a download stores the terminal's log. After each cut what no sync covered is taken back (all of
// it, or, torn, part of it), and the folder is looked at without the layer. A row a reader saw before the cut is
// still there, the file is sound and no punch is stored twice; every row marked accepted is at the server, and the
// server holds at most the rows that are not marked because their requests were in flight: the one sent, and those
// whose marks were committed but not yet synced beside it. At the end a download and a clean run bring in and send
// whatever the cuts held up: no punch is lost for good.

#include "attendance_upload.h"
#include "fault_rig.h"
#include "fault_seed.h"
#include "log_download.h"
#include "loopback.h"
#include "power_cut_environment.h"
#include "power_cut_layer.h"
#include "power_cut_restore.h"
#include "punch_feed.h"

#include "codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <random>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// What a cut may find at the server unmarked: the request in flight, and the marks the upload committed ahead of
// their sync (they overlap the next requests, so that the network never waits for the disk).
constexpr int kUnmarkedInFlight = AttendanceUpload::kMarksAheadOfSync + 1;

std::vector<TbvoktRow> markedRows(const std::vector<TbvoktRow>& rows) {
    std::vector<TbvoktRow> marked;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(marked), [](const TbvoktRow& r) { return r.jml == 1; });
    return marked;
}

// The rows the server holds that are not marked accepted.
QSet<qint64> unmarkedAtServer(const std::vector<TbvoktRow>& rows, const QStringList& recordedData) {
    const QSet<QString> recorded(recordedData.begin(), recordedData.end());
    QSet<qint64> unmarked;
    for (const TbvoktRow& row : rows) {
        if (row.jml == 0 && recorded.contains(shiftDecode(row.data).value_or(QString()))) {
            unmarked.insert(row.id);
        }
    }
    return unmarked;
}

// What the cuts of a run did, for its closing line.
struct CutFigures {
    int cuts = 0;
    int byLayer = 0;  // asked of the layer, and made by it inside the program's writes
    int torn = 0;
    int undoneChanges = 0;
    int keptChanges = 0;
    int64_t undoneBytes = 0;

    void add(const PowerCutRestore& restore, bool tearing, bool cutByLayer) {
        ++cuts;
        byLayer += cutByLayer ? 1 : 0;
        torn += tearing ? 1 : 0;
        undoneChanges += restore.changesUndone;
        keptChanges += restore.changesKept;
        undoneBytes += restore.bytesUndone;
    }
    std::string text() const {
        return std::to_string(cuts) + " cuts (" + std::to_string(byLayer) +
               " made by the layer before a write or a sync, " + std::to_string(torn) + " torn), " +
               std::to_string(undoneChanges) + " unsynced writes undone (" + std::to_string(undoneBytes / 1024) +
               " KiB), " + std::to_string(keptChanges) + " kept by torn cuts";
    }
};

// A program writing the folder under the power cut layer, and the cut that ends it: either a kill from outside at
// whatever moment the test chose, or one asked of the layer, which falls just before a write or a sync.
class PoweredProgram {
public:
    static constexpr auto kArmedWait = std::chrono::seconds(3);

    PoweredProgram(const QString& name, const QStringList& arguments, const QString& journals)
        : m_journals(journals), m_trigger(QDir(journals).filePath(QString::fromLatin1(kPowerCutTriggerFile))) {
        m_process = std::make_unique<ChildProcess>(programPath(name), arguments, powerCutEnvironment(journals));
    }

    ChildProcess& process() { return *m_process; }
    bool armed() const { return m_armed.isValid(); }
    // An armed cut is done when the layer has cut, or, with no write coming, once the wait is over.
    bool armedCutDone() {
        QCoreApplication::processEvents();
        return m_process->pid() == 0 || m_armed.elapsed() >= std::chrono::milliseconds(kArmedWait).count();
    }

    // Reads the rows beside the running program, then asks the layer to cut after that many more writes and syncs.
    void arm(const QString& folder, int changes) {
        m_seen = readTbvokt(folder);
        QSaveFile trigger(m_trigger);
        EXPECT_TRUE(trigger.open(QIODevice::WriteOnly));
        trigger.write(QByteArray::number(changes));
        EXPECT_TRUE(trigger.commit());
        m_armed.start();
    }

    // Reads the rows beside the running program unless arm() did, kills it unless the layer did, takes back what
    // no sync covered (a torn cut half the time) and checks what is left against the rows seen before. Gives the
    // rows after the cut.
    std::vector<TbvoktRow> cut(const QString& folder, const std::vector<TbvoktRow>& earlier, std::mt19937& random,
                               CutFigures& figures) {
        if (!armed()) {
            m_seen = readTbvokt(folder);
        }
        QCoreApplication::processEvents();
        const bool cutByLayer = armed() && m_process->pid() == 0;
        m_process->kill();
        QFile::remove(m_trigger);
        const bool tearing = (random() & 1) != 0;
        const PowerCutRestore restore = restoreAfterPowerCut(m_journals.toStdString(), tearing ? &random : nullptr);
        EXPECT_EQ(restore.error, "");
        figures.add(restore, tearing, cutByLayer);
        std::vector<TbvoktRow> after = readTbvokt(folder);
        // A program killed at once may die before the layer is loaded, but then it has not written either.
        const bool wrote =
            restore.files > 0 || after.size() != earlier.size() || pendingCount(after) != pendingCount(earlier);
        EXPECT_TRUE(!wrote || m_process->standardError().contains(QString::fromLatin1(kPowerCutLayerOn)))
            << "the program wrote without the layer:\n"
            << m_process->standardError().toStdString();
        EXPECT_TRUE(keepsEveryRow(earlier, m_seen));
        // What was seen committed survives, but for the marks ahead of their sync (the sync lags most on a
        // machine that is busy).
        EXPECT_TRUE(keepsEveryRow(m_seen, after, AttendanceUpload::kMarksAheadOfSync))
            << (cutByLayer ? "cut by the layer, " : "cut from outside, ") << (tearing ? "torn" : "whole");
        EXPECT_EQ(integrityCheck(folder), QStringLiteral("ok"));
        EXPECT_TRUE(noDuplicateData(after));
        return after;
    }

private:
    QString m_journals;
    QString m_trigger;
    std::unique_ptr<ChildProcess> m_process;
    QElapsedTimer m_armed;
    std::vector<TbvoktRow> m_seen;
};

// One station with a terminal and a server of its own, run under the layer and cut, again and again. Several run
// side by side: the first upload comes only some 15 s after a start, and each lane spends most of its time there.
class StationLane {
public:
    StationLane(int index, int backlog)
        : m_index(index),
          m_sim(simLogText(preloadedLog(backlog, QDateTime(QDate(2025, 7, 1 + index), QTime(6, 0, 0))))),
          m_folder(m_scratch.filePath(QStringLiteral("station"))),
          m_journals(m_scratch.filePath(QStringLiteral("journals"))),
          m_records(m_scratch.filePath(QStringLiteral("records.jsonl"))),
          // Slow enough that a cut finds requests in flight, and that the backlog lasts the whole run.
          m_server(uniqueLoopbackAddress(), m_records, {QStringLiteral("--delay-ms"), QStringLiteral("3")}),
          m_feed(m_sim, 250ms),
          m_backlog(backlog) {
        EXPECT_TRUE(QDir().mkpath(m_journals));
        initStationFolder(m_folder, kUnit, m_server.hostPort(), m_sim.address());
        const ProgramRun download = runProgram(QStringLiteral("station-setup"),
                                               {QStringLiteral("download"), QStringLiteral("--dir"), m_folder});
        EXPECT_EQ(download.exitCode, 0) << download.err.toStdString();
        m_rows = readTbvokt(m_folder);
        EXPECT_EQ(m_rows.size(), static_cast<size_t>(backlog));
    }

    // Moves the lane on: a punch when one is due, a start when no station runs, a cut when its moment has come.
    void step(std::mt19937& random, CutFigures& figures) {
        m_feed.tick();
        if (!m_station) {
            start(random);
        } else if (m_station->armed()) {
            if (m_station->armedCutDone()) {
                cut(random, figures);
            }
        } else if (due()) {
            // Half the cuts come from outside, half from the layer within the next commits (a punch's insert
            // and the accepted marks write a few pages each).
            if ((random() & 1) != 0) {
                m_station->arm(m_folder, static_cast<int>(random() % 13));
            } else {
                cut(random, figures);
            }
        }
    }
    bool running() const { return m_station != nullptr; }
    // Ends a turn that is under way, as a cut like any other.
    void finish(std::mt19937& random, CutFigures& figures) {
        if (m_station) {
            cut(random, figures);
        }
    }

    // The terminal told that every punch is made, a download, and a clean start without the layer, at full speed.
    void startDrain() {
        m_sim.command(QStringLiteral("echo all punches made"));
        m_server.restart({});
        const ProgramRun download = runProgram(QStringLiteral("station-setup"),
                                               {QStringLiteral("download"), QStringLiteral("--dir"), m_folder});
        EXPECT_EQ(download.exitCode, 0) << download.err.toStdString();
        m_clean = std::make_unique<StationProcess>(m_folder);
    }
    bool drained() { return countPending(m_folder) == 0; }

    // After the drain: every punch the terminal holds is stored once and is at the server.
    void checkFinal() {
        SCOPED_TRACE("lane " + std::to_string(m_index));
        EXPECT_EQ(m_clean->stop(), 0);
        const std::vector<TbvoktRow> final = readTbvokt(m_folder);
        const QList<Punch> terminalLog = readSimLog(m_sim.logPath());
        EXPECT_EQ(terminalLog.size(), m_backlog + m_feed.made()) << "the simulator lost a punch";
        EXPECT_EQ(integrityCheck(m_folder), QStringLiteral("ok"));
        EXPECT_TRUE(keepsEveryRow(m_rows, final));
        EXPECT_TRUE(holdsEveryPunch(final, terminalLog, kUnit));
        EXPECT_TRUE(noDuplicateData(final));
        EXPECT_EQ(final.size(), static_cast<size_t>(terminalLog.size()));
        EXPECT_EQ(pendingCount(final), 0);
        const QStringList recorded = m_server.recordedData();
        EXPECT_TRUE(serverHasEveryRow(final, recorded));
        EXPECT_EQ(QSet<QString>(recorded.begin(), recorded.end()).size(), static_cast<qsizetype>(final.size()))
            << "the server holds a record the station does not";
        // Each cut leaves at most the rows in flight whose marks were not yet durable; those alone go again.
        m_sentAgain = static_cast<int>(recorded.size() - static_cast<qsizetype>(final.size()));
        EXPECT_LE(m_sentAgain, m_cuts * kUnmarkedInFlight);
        m_final = final.size();
    }

    int cuts() const { return m_cuts; }
    int uploadCuts() const { return m_uploadCuts; }
    int inFlightRows() const { return static_cast<int>(m_inFlight.size()); }
    int sentAgain() const { return m_sentAgain; }
    qsizetype livePunches() const { return m_feed.made(); }
    size_t finalRows() const { return m_final; }

private:
    void start(std::mt19937& random) {
        // Half the turns end before the first upload (at start-up, connecting, capturing), half while it sends.
        m_uploadTurn = (random() & 1) != 0;
        m_killAfter = m_uploadTurn ? randomBetween(random, 0ms, 2500ms) : randomBetween(random, 1000ms, 12000ms);
        m_recordsAtStart = QFileInfo(m_records).size();
        m_uploadSeen.invalidate();
        m_started.start();
        m_station = std::make_unique<PoweredProgram>(QStringLiteral("attendance-station"),
                                                     QStringList{QStringLiteral("--dir"), m_folder}, m_journals);
        EXPECT_TRUE(m_station->process().started());
    }

    bool due() {
        if (!m_uploadTurn) {
            return m_started.elapsed() >= m_killAfter.count();
        }
        if (!m_uploadSeen.isValid() && QFileInfo(m_records).size() > m_recordsAtStart) {
            m_uploadSeen.start();
        }
        // The first upload tick comes some 15 s after the start; a backlog gone dry ends the turn anyway.
        return (m_uploadSeen.isValid() && m_uploadSeen.elapsed() >= m_killAfter.count()) ||
               m_started.elapsed() >= 30000;
    }

    void cut(std::mt19937& random, CutFigures& figures) {
        SCOPED_TRACE("lane " + std::to_string(m_index) + ", cut " + std::to_string(m_cuts + 1) + " (" +
                     (m_uploadTurn ? "upload" : "capture") + ", " + std::to_string(m_started.elapsed()) +
                     " ms after the start)");
        m_rows = m_station->cut(m_folder, m_rows, random, figures);
        m_station.reset();
        ++m_cuts;
        m_uploadCuts += m_uploadSeen.isValid() ? 1 : 0;
        const QStringList recorded = m_server.recordedData();
        // Marking never runs ahead of the server, and lags it by at most the requests in flight.
        EXPECT_TRUE(serverHasEveryRow(markedRows(m_rows), recorded));
        // A request the server took in just before the cut may be kept a moment after it; it is then counted at
        // the next cut, until the station sends it again and marks it.
        const QSet<qint64> unmarked = unmarkedAtServer(m_rows, recorded);
        EXPECT_LE(unmarked.size(), kUnmarkedInFlight) << "rows at the server that are not marked accepted";
        m_inFlight.unite(unmarked);
    }

    int m_index;
    QTemporaryDir m_scratch;
    SimTerminal m_sim;
    QString m_folder;
    QString m_journals;
    QString m_records;
    WebServer m_server;
    PunchFeed m_feed;
    int m_backlog;
    std::vector<TbvoktRow> m_rows;
    std::unique_ptr<PoweredProgram> m_station;
    std::unique_ptr<StationProcess> m_clean;
    bool m_uploadTurn = false;
    milliseconds m_killAfter{};
    qint64 m_recordsAtStart = 0;
    QElapsedTimer m_started;
    QElapsedTimer m_uploadSeen;
    int m_cuts = 0;
    int m_uploadCuts = 0;
    QSet<qint64> m_inFlight;  // rows found at the server, unmarked, after a cut
    int m_sentAgain = 0;
    size_t m_final = 0;
};

TEST(PowerCut, CutsWhileCapturingAndUploadingLoseNoCommittedRowAndSendAgainOnlyWhatWasInFlight) {
    const unsigned seed = announceSeed("power cuts while capturing and uploading");
    constexpr int kLanes = 4;
    constexpr int kBacklog = 2000;
    constexpr auto kLoopBudget = 50s;

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<StationLane>> lanes;
    // Each lane draws from a generator of its own, so that its turns repeat with the seed whatever the timing.
    std::vector<std::mt19937> randoms;
    for (int i = 0; i < kLanes; ++i) {
        lanes.push_back(std::make_unique<StationLane>(i, kBacklog));
        randoms.emplace_back(seed + static_cast<unsigned>(i));
    }
    ASSERT_FALSE(::testing::Test::HasFailure());

    CutFigures figures;
    while (clock.elapsed() < milliseconds(kLoopBudget).count() && !::testing::Test::HasFailure()) {
        for (int i = 0; i < kLanes; ++i) {
            lanes[i]->step(randoms[i], figures);
        }
        pumpFor(20ms);
    }
    for (int i = 0; i < kLanes; ++i) {
        lanes[i]->finish(randoms[i], figures);
    }
    if (::testing::Test::HasFailure()) {
        std::cout << "failed with seed " << seed << " after " << figures.text() << std::endl;
        return;
    }

    for (auto& lane : lanes) {
        lane->startDrain();
    }
    EXPECT_TRUE(
        pumpUntil([&] { return std::all_of(lanes.begin(), lanes.end(), [](auto& lane) { return lane->drained(); }); },
                  75s, 500ms))
        << "rows still pending after the cuts";
    int uploadCuts = 0;
    int inFlight = 0;
    int sentAgain = 0;
    qsizetype live = 0;
    size_t rows = 0;
    for (auto& lane : lanes) {
        lane->checkFinal();
        uploadCuts += lane->uploadCuts();
        inFlight += lane->inFlightRows();
        sentAgain += lane->sentAgain();
        live += lane->livePunches();
        rows += lane->finalRows();
    }
    if (::testing::Test::HasFailure()) {
        std::cout << "failed with seed " << seed << std::endl;
    }
    std::cout << "[ figures  ] " << kLanes << " stations: " << figures.text() << ", " << uploadCuts
              << " of them while uploading; " << kLanes * kBacklog << " rows waiting + " << live << " live punches; "
              << rows << " rows at the end, none lost, none twice; " << inFlight
              << " rows were at the server unmarked after a cut (the request in flight), " << sentAgain
              << " rows sent again; " << clock.elapsed() / 1000 << " s" << std::endl;
}

TEST(PowerCut, CutsWhileDownloadingKeepEveryCommittedRowAndNothingTwice) {
    std::mt19937 random(announceSeed("power cuts while downloading"));
    // The command commits what it has read every 65,536 entries or every second; a cut keeps what was committed.
    constexpr int kLogSize = 20000;
    constexpr int kCuts = 40;
    constexpr auto kLoopBudget = 25s;

    QTemporaryDir scratch;
    const QString journals = scratch.filePath(QStringLiteral("journals"));
    ASSERT_TRUE(QDir().mkpath(journals));
    const QList<Punch> log = preloadedLog(kLogSize, QDateTime(QDate(2025, 3, 1), QTime(7, 0, 0)));
    SimTerminal sim(simLogText(log));
    const QString server = uniqueLoopbackAddress();
    const QString serverHost = server + u':' + QString::number(freePort(server));
    int folders = 0;
    auto freshFolder = [&] {
        QString folder = scratch.filePath(QStringLiteral("station%1").arg(++folders));
        initStationFolder(folder, kUnit, serverHost, sim.address());
        return folder;
    };
    const QStringList download{QStringLiteral("download"), QStringLiteral("--dir")};

    // One whole download under the layer, timed, so that the cuts fall before, during and after its commit.
    milliseconds fullDownload;
    {
        const QString folder = freshFolder();
        QElapsedTimer timer;
        timer.start();
        PoweredProgram whole(QStringLiteral("station-setup"), download + QStringList{folder}, journals);
        ASSERT_EQ(whole.process().waitForExit(60s), 0) << whole.process().standardError().toStdString();
        fullDownload = milliseconds(timer.elapsed());
        ASSERT_EQ(restoreAfterPowerCut(journals.toStdString()).changesUndone, 0)
            << "a finished download left unsynced writes";
        ASSERT_EQ(readTbvokt(folder).size(), static_cast<size_t>(kLogSize));
    }

    CutFigures figures;
    int caughtUnsynced = 0;
    int none = 0;
    int whole = 0;
    QString folder = freshFolder();
    std::vector<TbvoktRow> rows;
    QElapsedTimer clock;
    clock.start();
    while (figures.cuts < kCuts && clock.elapsed() < milliseconds(kLoopBudget).count()) {
        // Half the cuts anywhere, half near the end, where the last commits and the fold of the log into the file
        // come: a cut there finds the most unsynced writes.
        const milliseconds killAfter = (random() & 1) != 0 ? randomBetween(random, 0ms, fullDownload * 11 / 10)
                                                           : randomBetween(random, fullDownload * 3 / 4, fullDownload);
        PoweredProgram downloader(QStringLiteral("station-setup"), download + QStringList{folder}, journals);
        ASSERT_TRUE(downloader.process().started());
        pumpFor(killAfter);
        // Half the cuts from the layer, somewhere in the commit's log frames, its sync, or the fold that follows.
        const bool byLayer = (random() & 1) != 0;
        if (byLayer) {
            downloader.arm(folder, static_cast<int>(random() % 2000));
            pumpUntil([&] { return downloader.armedCutDone(); }, PoweredProgram::kArmedWait);
        }
        SCOPED_TRACE("cut " + std::to_string(figures.cuts + 1) + (byLayer ? " asked of the layer" : "") + " at " +
                     std::to_string(killAfter.count()) + " ms");
        const int undoneBefore = figures.undoneChanges;
        const std::vector<TbvoktRow> after = downloader.cut(folder, rows, random, figures);
        caughtUnsynced += figures.undoneChanges > undoneBefore ? 1 : 0;
        EXPECT_TRUE(keepsEveryRow(rows, after));
        EXPECT_TRUE(noDuplicateData(after));
        EXPECT_LE(after.size(), static_cast<size_t>(kLogSize));
        if (::testing::Test::HasFailure()) {
            std::cout << "failed after " << figures.text() << std::endl;
            return;
        }
        if (after.size() == static_cast<size_t>(kLogSize)) {
            // Done: the next cut meets a whole download again.
            ++whole;
            folder = freshFolder();
            rows.clear();
        } else {
            none += after.size() == rows.size() ? 1 : 0;
            rows = after;
        }
    }
    // Whatever the cuts left, a download without the layer completes it: every entry once.
    const ProgramRun last = runProgram(QStringLiteral("station-setup"), download + QStringList{folder});
    ASSERT_EQ(last.exitCode, 0) << last.err.toStdString();
    const std::vector<TbvoktRow> final = readTbvokt(folder);
    EXPECT_TRUE(keepsEveryRow(rows, final));
    EXPECT_TRUE(holdsEveryPunch(final, log, kUnit));
    EXPECT_TRUE(noDuplicateData(final));
    EXPECT_EQ(final.size(), static_cast<size_t>(kLogSize));
    std::cout << "[ figures  ] " << figures.text() << " of a " << kLogSize << "-entry download taking "
              << fullDownload.count() << " ms: " << none << " kept nothing more of it, " << whole << " all of it, "
              << caughtUnsynced << " cut while its writes were unsynced; " << clock.elapsed() / 1000 << " s"
              << std::endl;
}

}  // namespace
}  // namespace station::testing
