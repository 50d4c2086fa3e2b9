// The station's database failing under a running station: locked by another program for a while, removed, made
// read-only, on a full file system. The punch line always shows, a punch that cannot be stored says so plainly,
// nothing already stored is lost, the station keeps running, and the terminal still holds every punch for a
// download.

#include "fault_rig.h"
#include "loopback.h"
#include "privileged_fs.h"
#include "station_state_file.h"
#include "status_look.h"
#include "store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

const QString kNotStored = QStringLiteral("GAGAL disimpan");

QString noServer() {
    const QString address = uniqueLoopbackAddress();
    return address + u':' + QString::number(freePort(address));
}

QString storeFile(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStoreFile));
}

// A running station with one punch stored before the fault.
class StoreFaults : public ::testing::Test {
protected:
    void startRig(const QString& folder = {}) {
        m_rig = std::make_unique<StationRig>(noServer(), folder);
        ASSERT_TRUE(m_rig->startStation());
        ASSERT_TRUE(m_rig->punchAndWaitForLine(m_punches.emplace_back(distinctPunch(0))));
        ASSERT_TRUE(pumpUntil([&] { return readTbvokt(m_rig->folder()).size() == 1; }, 5s));
        // The link's first back-fill has ended too: the faults below meet a station at rest, whose only store
        // connection is the capture's.
        ASSERT_TRUE(m_rig->station().process().waitForLine(QStringLiteral(" entries read, "), 15s)) << logs();
        m_storedBefore = readTbvokt(m_rig->folder());
    }

    // A punch during the fault: shown, reported as not stored, and left in the terminal.
    void expectShownButNotStored(int index) {
        const int reportsBefore = rig().station().countActivity(kNotStored);
        const Punch& punch = m_punches.emplace_back(distinctPunch(index));
        EXPECT_TRUE(rig().punchAndWaitForLine(punch));
        EXPECT_TRUE(rig().station().waitForActivity(kNotStored, 10s, reportsBefore + 1))
            << "no clear report; " << logs();
        EXPECT_TRUE(rig().station().running());
    }

    // A punch once the fault is gone: stored again as usual.
    void expectStoredAgain(int index) {
        const int reportsBefore = rig().station().countActivity(kNotStored);
        const Punch& punch = m_punches.emplace_back(distinctPunch(index));
        EXPECT_TRUE(rig().punchAndWaitForLine(punch));
        EXPECT_TRUE(pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig().folder()), {punch}, kUnit); }, 10s))
            << logs();
        EXPECT_EQ(rig().station().countActivity(kNotStored), reportsBefore) << logs();
    }

    // After the station stops, a download brings in what it could not store; nothing earlier is lost.
    void expectDownloadCompletesTheStore() {
        const ProgramRun download = rig().stopAndDownload();
        EXPECT_EQ(download.exitCode, 0) << download.out.toStdString() << download.err.toStdString();
        const std::vector<TbvoktRow> rows = readTbvokt(rig().folder());
        EXPECT_TRUE(keepsEveryRow(m_storedBefore, rows));
        EXPECT_TRUE(holdsEveryPunch(rows, m_punches, kUnit));
        EXPECT_TRUE(noDuplicateData(rows));
        EXPECT_EQ(rows.size(), static_cast<size_t>(m_punches.size()));
        EXPECT_EQ(integrityCheck(rig().folder()), QStringLiteral("ok"));
    }

    StationRig& rig() { return *m_rig; }

    // The station's own account, for a failure's message: its service log (the activity among it) and its
    // developer log.
    std::string logs() {
        return "service log:\n" + rig().station().process().lines().join(u'\n').toStdString() + "\ndeveloper log:\n" +
               rig().station().process().standardError().toStdString();
    }

    std::unique_ptr<StationRig> m_rig;
    QList<Punch> m_punches;
    std::vector<TbvoktRow> m_storedBefore;
};

TEST_F(StoreFaults, LockedDatabaseIsWaitedForAndThePunchStored) {
    startRig();
    const Punch punch = m_punches.emplace_back(distinctPunch(1));
    {
        // Another program holds the write lock for two seconds, as a backup or a second writer would.
        ExclusiveLock lock(rig().folder());
        EXPECT_TRUE(rig().punchAndWaitForLine(punch));
        pumpFor(2s);
        EXPECT_EQ(readTbvokt(rig().folder()).size(), 1u);
    }
    EXPECT_TRUE(pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig().folder()), {punch}, kUnit); }, 10s));
    EXPECT_EQ(rig().station().countActivity(kNotStored), 0);
    expectStoredAgain(2);
    expectDownloadCompletesTheStore();
}

TEST_F(StoreFaults, RemovedDatabaseIsReportedAndTheStationRunsOn) {
    startRig();
    // Moved away rather than deleted, so that it can come back with its rows.
    const QStringList parts{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    for (const QString& part : parts) {
        QFile::rename(storeFile(rig().folder()) + part, rig().scratchPath(QStringLiteral("away")) + part);
    }
    ASSERT_FALSE(QFile::exists(storeFile(rig().folder())));
    expectShownButNotStored(1);
    expectShownButNotStored(2);
    EXPECT_FALSE(QFile::exists(storeFile(rig().folder()))) << "the station made a database of its own";

    for (const QString& part : parts) {
        QFile::rename(rig().scratchPath(QStringLiteral("away")) + part, storeFile(rig().folder()) + part);
    }
    expectStoredAgain(3);
    expectDownloadCompletesTheStore();
}

TEST_F(StoreFaults, ReadOnlyDatabaseIsReportedAndTheStationRunsOn) {
    startRig();
    // Root ignores file modes: the file and its folder are made immutable instead.
    ImmutableFiles readOnly({storeFile(rig().folder()), rig().folder()});
    if (!readOnly.applied()) {
        GTEST_SKIP() << "cannot make the database read-only: " << readOnly.problem().toStdString();
    }
    expectShownButNotStored(1);
    readOnly.lift();
    expectStoredAgain(2);
    expectDownloadCompletesTheStore();
}

TEST_F(StoreFaults, FullFileSystemIsReportedAndTheStationRunsOn) {
    SmallDisk disk;
    if (!disk.mount.mounted()) {
        GTEST_SKIP() << "no small file system to fill: " << disk.mount.problem().toStdString();
    }
    startRig(disk.stationFolder());
    // A full disk still takes a write that fits in room the files already hold: the tail of the database log's last
    // block, or a block that a replaced state file freed. A punch may therefore still be stored while the disk is
    // full, which is right; the disk is filled again before each punch, and within a few one can no longer be.
    ASSERT_GT(disk.fillAgain(), 0);
    bool reported = false;
    for (int index = 1; index <= 6 && !reported; ++index) {
        pumpFor(1500ms);
        (void)disk.fillAgain();
        const int reportsBefore = rig().station().countActivity(kNotStored);
        const Punch& punch = m_punches.emplace_back(distinctPunch(index));
        ASSERT_TRUE(rig().punchAndWaitForLine(punch));
        ASSERT_TRUE(pumpUntil(
            [&] {
                reported = rig().station().countActivity(kNotStored) > reportsBefore;
                return reported || holdsEveryPunch(readTbvokt(rig().folder()), {punch}, kUnit);
            },
            10s))
            << "neither stored nor reported; activity:\n"
            << rig().station().activity().join(u'\n').toStdString();
    }
    ASSERT_TRUE(reported) << "every punch was stored on a full disk";
    // Once the log has no room left, every further punch fails alike.
    pumpFor(1500ms);
    (void)disk.fillAgain();
    expectShownButNotStored(static_cast<int>(m_punches.size()));
    disk.freeUp();
    expectStoredAgain(static_cast<int>(m_punches.size()));
    expectDownloadCompletesTheStore();
    m_rig.reset();  // before the file system goes
}

// The punches a full disk did not take are known to be missing: status is CRITICAL while they are, and once the
// disk has room and a punch is stored again, the station reads the terminal's log by itself and brings them in.
TEST_F(StoreFaults, PunchesAFullDiskDidNotTakeAreBroughtInByThemselvesOnceItFreesUp) {
    SmallDisk disk;
    if (!disk.mount.mounted()) {
        GTEST_SKIP() << "no small file system to fill: " << disk.mount.problem().toStdString();
    }
    startRig(disk.stationFolder());
    ASSERT_GT(disk.fillAgain(), 0);
    int notStored = 0;
    for (int index = 1; index <= 10 && notStored < 3; ++index) {
        pumpFor(1500ms);
        (void)disk.fillAgain();
        const int reportsBefore = rig().station().countActivity(kNotStored);
        const Punch& punch = m_punches.emplace_back(distinctPunch(index));
        ASSERT_TRUE(rig().punchAndWaitForLine(punch));
        ASSERT_TRUE(pumpUntil(
            [&] {
                return rig().station().countActivity(kNotStored) > reportsBefore ||
                       holdsEveryPunch(readTbvokt(rig().folder()), {punch}, kUnit);
            },
            10s));
        notStored += rig().station().countActivity(kNotStored) > reportsBefore ? 1 : 0;
    }
    ASSERT_GE(notStored, 3) << "the disk never filled";
    disk.freeUp();
    // With room again the state file is written: the punches known to be missing make status CRITICAL.
    ASSERT_TRUE(pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(rig().folder());
            return read && *read && (*read)->unstoredPunches >= notStored;
        },
        10s, 100ms));
    const StatusLook critical = lookAtStation(rig().folder());
    EXPECT_TRUE(critical.hasProblem(QStringLiteral("could not be stored"), QStringLiteral("CRITICAL")))
        << critical.shown();

    // The next punch is stored, and the back-fill brings in the rest without a download.
    expectStoredAgain(static_cast<int>(m_punches.size()));
    EXPECT_TRUE(pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig().folder()), m_punches, kUnit); }, 20s))
        << "the punches the disk did not take are still missing";
    EXPECT_TRUE(pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(rig().folder());
            return read && *read && (*read)->unstoredPunches == 0;
        },
        10s, 100ms));
    EXPECT_FALSE(lookAtStation(rig().folder()).hasProblem(QStringLiteral("could not be stored")));
    const std::vector<TbvoktRow> rows = readTbvokt(rig().folder());
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rows.size(), static_cast<size_t>(m_punches.size()));
    m_rig.reset();  // before the file system goes
}

TEST_F(StoreFaults, ReplacedDatabaseGetsTheNextPunchAndACleanStopFoldsItsLog) {
    startRig();
    // A fresh database takes the place of the running station's, as a restored copy would; the log at the path
    // still belongs to the old file.
    const QString fresh = rig().scratchPath(QStringLiteral("fresh"));
    const QString old = rig().scratchPath(QStringLiteral("old"));
    ASSERT_TRUE(QDir().mkpath(fresh) && QDir().mkpath(old));
    ASSERT_TRUE(Store::createStoreFile(fresh));
    ASSERT_TRUE(QFile::rename(storeFile(rig().folder()), storeFile(old)));
    ASSERT_TRUE(QFile::rename(storeFile(fresh), storeFile(rig().folder())));

    expectStoredAgain(1);
    EXPECT_EQ(readTbvokt(rig().folder()).size(), 1u);
    EXPECT_TRUE(holdsEveryPunch(readTbvokt(old), {m_punches[0]}, kUnit));

    EXPECT_EQ(rig().station().stop(), 0);
    EXPECT_FALSE(QFile::exists(storeFile(rig().folder()) + QStringLiteral("-wal")));
    EXPECT_TRUE(holdsEveryPunch(readTbvokt(rig().folder()), {m_punches[1]}, kUnit));
    EXPECT_EQ(integrityCheck(rig().folder()), QStringLiteral("ok"));
}

}  // namespace
}  // namespace station::testing
