#include "store.h"
#include "codec.h"
#include "db_probe.h"
#include "sqlite_db.h"
#include "station_health.h"
#include "status_words.h"
#include "temp_station.h"

#include <QDateTime>
#include <QFile>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <unistd.h>

using namespace station;
using station::testing::TempStation;

namespace {

std::unique_ptr<Store> open(const TempStation& station) {
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
    if (!store) {
        ADD_FAILURE() << describeStatus(store.status()).toStdString();
        return nullptr;
    }
    return std::move(store).value();
}

// Gives one string per result row, its columns joined with bars. The query does not go through the
// Store under test, so rows of a transaction still open there do not show up.
QStringList rows(const TempStation& station, const char* sql) {
    return station::testing::querySql(station.folder(), sql);
}

// Golongan and ruang are fixed because no test depends on them. The last argument is the fingerid,
// the column findEmployee searches.
RosterEntry employee(const char* nip, const char* nama, const char* finger) {
    return {QString::fromUtf8(nip), QString::fromUtf8(nama), QStringLiteral("III"), QStringLiteral("b"),
            QString::fromUtf8(finger)};
}

}  // namespace

TEST(Store, OpeningNeverCreatesTheFile) {
    TempStation station({}, false);
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
    ASSERT_FALSE(store);
    EXPECT_TRUE(describeStatus(store.status()).contains(QStringLiteral("dbvokt.mdb")));
    EXPECT_FALSE(QFile::exists(station.filePath(QStringLiteral("dbvokt.mdb"))));
}

TEST(Store, RosterLookupTakesTheFirstMatchInTableOrder) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    // A missing employee is not an error: the call succeeds and the optional inside its value is
    // empty.
    EXPECT_FALSE(store->findEmployee(QStringLiteral("25")).value());  // empty roster

    ASSERT_TRUE(store->replaceRoster(
        {employee("1980", "Budi", "25"), employee("1990", "Sari", "25"), employee("2000", "Adi", "7")}));
    std::optional<EmployeeName> found = store->findEmployee(QStringLiteral("25")).value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->nama, QStringLiteral("Budi"));
    EXPECT_EQ(found->nip, QStringLiteral("1980"));
    EXPECT_FALSE(store->findEmployee(QStringLiteral(" 25")).value());  // compared as given, untrimmed
}

TEST(Store, RosterReplacementIsWholeAndVerbatim) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->replaceRoster({employee("1", "A", "1"), employee("2", "B", "2"), employee("3", "C", "3")}));
    // Quotes and semicolons would break or alter a statement pasted together from text. They must
    // come back unchanged, as must the spaces around 9, and the three earlier entries must be
    // gone.
    const RosterEntry tricky = employee("'; DROP TABLE tbvokt; --", "O'Neil \"Ucok\"; SELECT *", " 9 ");
    ASSERT_TRUE(store->replaceRoster({tricky}));
    EXPECT_EQ(rows(station, "SELECT nip, nama, golongan, ruang, fingerid FROM tbpegawai"),
              QStringList({QStringLiteral("'; DROP TABLE tbvokt; --|O'Neil \"Ucok\"; SELECT *|III|b| 9 ")}));
    // The query succeeds only if tbvokt still exists, so the DROP TABLE text was stored as a plain
    // value.
    EXPECT_EQ(rows(station, "SELECT count(*) FROM tbvokt"), QStringList({"0"}));
}

TEST(Store, DuplicateTestComparesTrimmedStoredForms) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->containsStoredForm(QStringLiteral("abc")).value());
    // The row is stored with its spaces, so a match with "abc" shows that the stored side is
    // trimmed for the comparison too, not just the argument.
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("  abc ")}));
    EXPECT_TRUE(store->containsStoredForm(QStringLiteral("abc")).value());
    EXPECT_TRUE(store->containsStoredForm(QStringLiteral(" abc  ")).value());
    EXPECT_FALSE(store->containsStoredForm(QStringLiteral("ab c")).value());
    EXPECT_FALSE(store->containsStoredForm(QStringLiteral("\tabc")).value());  // only spaces are trimmed
}

TEST(Store, PendingRowsAndMarks) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    // An empty table gives 0, which is below the first ID and so also serves as the starting point
    // for pendingRows.
    EXPECT_EQ(store->lastRowId().value(), 0);
    for (const char* data : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QString::fromLatin1(data)}));
    }
    const qint64 last = store->lastRowId().value();
    ASSERT_TRUE(store->markAccepted(2));
    // The first argument is exclusive, so a page can start from the last ID already handled. Rows
    // 1, 3 and 4 are pending here; with a limit of 2 the page holds 1 and 3, and the accepted row
    // 2 takes up no place in it.
    std::vector<PendingRow> page = store->pendingRows(0, last, 2).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].data, QStringLiteral("a"));
    EXPECT_EQ(page[1].data, QStringLiteral("c"));
    // The page starts after ID 3 and the bound is 4 - 1 = 3, so row 4 is left out although it is
    // pending. A fixed bound keeps rows that arrive during a run out of that run.
    page = store->pendingRows(page[1].id, last - 1, 10).value();  // rows after the bound are not included
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(rows(station, "SELECT ID, tanggal, data, jml FROM tbvokt ORDER BY ID"),
              QStringList({"1|2026-1-2|a|0", "2|2026-1-2|b|1", "3|2026-1-2|c|0", "4|2026-1-2|d|0"}));
}

TEST(Store, ScratchTableIsEmptied) {
    TempStation station;
    rows(station, "INSERT INTO tmptableku (data) VALUES ('x'), ('y')");
    auto store = open(station);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->clearScratch());
    EXPECT_EQ(rows(station, "SELECT count(*) FROM tmptableku"), QStringList({"0"}));
}

TEST(Store, TransactionRollbackKeepsEarlierCommits) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insertPunch({QStringLiteral("d"), QStringLiteral("kept")}));
    ASSERT_TRUE(store->beginTransaction());
    ASSERT_TRUE(store->insertPunch({QStringLiteral("d"), QStringLiteral("dropped")}));
    EXPECT_TRUE(store->containsStoredForm(QStringLiteral("dropped")).value());  // seen inside the transaction
    store->rollbackTransaction();
    // "kept" was inserted before beginTransaction and so was committed on its own, out of reach of
    // the rollback.
    EXPECT_EQ(rows(station, "SELECT data FROM tbvokt"), QStringList({"kept"}));
}

TEST(Store, LockedDatabaseWaitsThenReportsClearly) {
    TempStation station;
    sqlite3* other = nullptr;
    sqlite3_open(QFile::encodeName(station.filePath(QStringLiteral("dbvokt.mdb"))).constData(), &other);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto store = open(station);
    ASSERT_TRUE(store);
    Status status = store->insertPunch({QStringLiteral("d"), QStringLiteral("x")});
    EXPECT_FALSE(status);
    EXPECT_TRUE(describeStatus(status).contains(QStringLiteral("dikunci"))) << describeStatus(status).toStdString();
    EXPECT_TRUE(status.isBusy());
    EXPECT_EQ(status.cause<DatabaseCause>(), DatabaseCause::Locked);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store->insertPunch({QStringLiteral("d"), QStringLiteral("x")}));
}

namespace {

// The database file and the two files SQLite keeps beside it in write-ahead mode. Committed rows
// may exist only in the log, so moving the database without it can lose them.
const QStringList kStoreParts{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

QString storeFile(const TempStation& station) {
    return station.filePath(QString::fromLatin1(kStoreFile));
}

// Renames the database file with its log and shared-memory file, those that exist, as a person moving the
// database would.
void moveStore(const QString& from, const QString& to) {
    // The target is removed first because QFile::rename does not overwrite. This happens even for
    // a part the source lacks, so no old log stays behind next to the moved database. A failed
    // assertion leaves only this function, and the calling test goes on.
    for (const QString& part : kStoreParts) {
        QFile::remove(to + part);
        if (QFile::exists(from + part)) {
            ASSERT_TRUE(QFile::rename(from + part, to + part)) << (from + part).toStdString();
        }
    }
}

// A store whose row "b" lives only in its write-ahead log: no connection is open, and nothing folded it in.
void storeWithRowInItsLog(const TempStation& station) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(storeFile(station)).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; INSERT INTO tbvokt (tanggal, data) VALUES ('d', 'b')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Closing the last connection normally folds the log into the database and deletes it. This
    // setting prevents that, so row "b" stays in the log alone.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
    // Without a log that has content, the tests built on this store would pass without checking
    // anything.
    ASSERT_GT(QFile(storeFile(station) + QStringLiteral("-wal")).size(), 0);
}

}  // namespace

TEST(Store, IsCurrentWhileTheFileAtItsPathIsTheOneOpen) {
    struct Case {
        const char* name;
        // Called while the Store is open on station. The second station supplies the replacement
        // file in one case; in the moves its own files are deleted first to make room.
        std::function<void(const TempStation& station, const TempStation& aside)> change;
        bool current;
    };
    const Case cases[] = {
        {"untouched", [](const TempStation&, const TempStation&) {}, true},
        {"removed", [](const TempStation& s, const TempStation& aside) { moveStore(storeFile(s), storeFile(aside)); },
         false},
        {"replaced by another file",
         [](const TempStation& s, const TempStation& aside) {
             ASSERT_TRUE(QFile::remove(storeFile(s)));
             ASSERT_TRUE(QFile::rename(storeFile(aside), storeFile(s)));
         },
         false},
        {"moved away and back",
         [](const TempStation& s, const TempStation& aside) {
             // A round trip brings the very same file back to the path, so the Store counts as
             // current again. What matters is which file is there, not whether it was ever gone.
             moveStore(storeFile(s), storeFile(aside));
             moveStore(storeFile(aside), storeFile(s));
         },
         true},
    };
    for (const Case& c : cases) {
        TempStation station;
        TempStation aside;
        auto store = open(station);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insertPunch({QStringLiteral("d"), QStringLiteral("a")}));
        c.change(station, aside);
        EXPECT_EQ(store->isCurrent(), c.current) << c.name;
    }
}

TEST(Store, ClosingAfterTheFileWasReplacedLeavesTheNewFilesAlone) {
    TempStation station;
    // This folder starts without a database because the plain rename below fails if the target
    // name is taken.
    TempStation aside({}, false);
    TempStation replacement;
    auto store = open(station);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insertPunch({QStringLiteral("d"), QStringLiteral("a")}));  // in the log only, so far
    storeWithRowInItsLog(replacement);

    // The open file goes aside; a database with a log of its own takes its place.
    ASSERT_TRUE(QFile::rename(storeFile(station), storeFile(aside)));
    // Also deletes the log the open Store left at this path before putting the replacement's log
    // there. The Store keeps working on the deleted file through its open handle.
    moveStore(storeFile(replacement), storeFile(station));
    // Closing must not fold or delete files by their path, since the log there now belongs to the
    // replacement. Row "b" exists only in that log and would be lost with it.
    store.reset();

    EXPECT_EQ(rows(station, "SELECT data FROM tbvokt"), QStringList({"b"}));
    EXPECT_EQ(station::testing::integrityCheck(station.folder()), QStringLiteral("ok"));
    // The row of the connection that closed went into its own file, through its own handles.
    EXPECT_EQ(rows(aside, "SELECT data FROM tbvokt"), QStringList({"a"}));
}

TEST(Store, ALogLeftAtThePathIsNotHandedToTheFileThatReplacedIt) {
    TempStation station;
    TempStation aside({}, false);
    TempStation replacement;
    auto store = open(station);
    ASSERT_TRUE(store);
    for (const char* data : {"a1", "a2", "a3"}) {
        ASSERT_TRUE(store->insertPunch({QStringLiteral("d"), QString::fromLatin1(data)}));
    }
    // Row "b" has to be in the main file here, unlike in the test above, because the replacement
    // is moved without any log.
    station::testing::execSql(replacement.folder(),
                              QStringLiteral("INSERT INTO tbvokt (tanggal, data) VALUES ('d', 'b')"));

    // Only the main file is swapped: the log at the path still holds the old file's pages.
    ASSERT_TRUE(QFile::rename(storeFile(station), storeFile(aside)));
    ASSERT_TRUE(QFile::rename(storeFile(replacement), storeFile(station)));
    // SQLite pairs a log with a database by name alone, so a leftover log could be replayed over
    // the new file. After closing, a1 to a3 must be in the file moved aside, and the new file must
    // hold just "b" and be intact.
    store.reset();

    EXPECT_EQ(rows(station, "SELECT data FROM tbvokt"), QStringList({"b"}));
    EXPECT_EQ(station::testing::integrityCheck(station.folder()), QStringLiteral("ok"));
    EXPECT_EQ(rows(aside, "SELECT data FROM tbvokt ORDER BY ID"), QStringList({"a1", "a2", "a3"}));
}

// Two connections of the old file (the capture's and an upload's) and a file put in its place: the new file is
// opened only once both let go, since the one left open would fold the new file's frames into the old at its close.
TEST(Store, AFileThatReplacedAnOpenOneIsOpenedOnceItsConnectionsClosed) {
    TempStation station;
    TempStation aside({}, false);
    TempStation replacement;
    auto capture = open(station);
    auto upload = open(station);
    ASSERT_TRUE(capture && upload);
    ASSERT_TRUE(capture->insertPunch({QStringLiteral("d"), QStringLiteral("a")}));
    station::testing::execSql(replacement.folder(),
                              QStringLiteral("INSERT INTO tbvokt (tanggal, data) VALUES ('d', 'b')"));
    ASSERT_TRUE(QFile::rename(storeFile(station), storeFile(aside)));
    ASSERT_TRUE(QFile::rename(storeFile(replacement), storeFile(station)));
    capture.reset();

    // While the upload's connection stays open, the open gives up after its wait and says the file is busy.
    StatusOr<std::unique_ptr<Store>> refused = Store::openStore(station.folder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.status().kind(), Status::Kind::Busy);

    // The upload lets go during the wait: the open goes on, and each row is in its own file.
    std::thread uploadEnds([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        upload.reset();
    });
    auto reopened = open(station);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->insertPunch({QStringLiteral("d"), QStringLiteral("c")}));
    reopened.reset();
    uploadEnds.join();
    EXPECT_EQ(rows(station, "SELECT data FROM tbvokt ORDER BY ID"), QStringList({"b", "c"}));
    EXPECT_EQ(station::testing::integrityCheck(station.folder()), QStringLiteral("ok"));
    EXPECT_EQ(rows(aside, "SELECT data FROM tbvokt"), QStringList({"a"}));
}

// Each row of tbvokt has its stored time in tbstored, in the same transaction: a rolled-back punch leaves neither.
TEST(Store, EachPunchIsStoredWithWhenItWasStored) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    // Stored times are whole seconds, so both limits are inclusive: a punch stored within the same
    // second equals them.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("a")}));
    ASSERT_TRUE(store->beginTransaction());
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("b")}));
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("c")}));
    ASSERT_TRUE(store->commitTransaction());
    ASSERT_TRUE(store->beginTransaction());
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("dropped")}));
    store->rollbackTransaction();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    EXPECT_EQ(rows(station, "SELECT v.data FROM tbvokt v JOIN tbstored s ON s.ID = v.ID ORDER BY v.ID"),
              QStringList({"a", "b", "c"}));
    // The join above would hide a stored time that has no punch. The count of 3 shows that the
    // rolled-back punch left none behind.
    EXPECT_EQ(rows(station, "SELECT count(*) FROM tbstored"), QStringList({"3"}));
    for (const QString& at : rows(station, "SELECT at FROM tbstored")) {
        EXPECT_GE(at.toLongLong(), before);
        EXPECT_LE(at.toLongLong(), after);
    }
}

// Inside a download's transaction a punch whose stored time is refused is taken back alone.
TEST(Store, APunchWhoseStoredTimeFailsInsideATransactionIsTakenBackAlone) {
    TempStation station;
    ASSERT_TRUE(open(station));
    station::testing::execSql(station.folder(),
                              QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tbstored WHEN (SELECT data FROM "
                                             "tbvokt WHERE ID = NEW.ID) = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END"));
    auto store = open(station);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->beginTransaction());
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("b")}));
    EXPECT_FALSE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("bad")}));
    ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-2"), QStringLiteral("c")}));
    ASSERT_TRUE(store->commitTransaction());
    EXPECT_EQ(rows(station,
                   "SELECT v.data FROM tbvokt v LEFT JOIN tbstored s ON s.ID = v.ID WHERE s.at IS NOT NULL "
                   "ORDER BY v.ID"),
              QStringList({"b", "c"}));
    EXPECT_EQ(rows(station, "SELECT count(*) FROM tbvokt"), QStringList({"2"}));
    EXPECT_EQ(readStationHealth(station.folder(), QDate(2026, 1, 2))->storedRows, 2) << "the taken-back row uncounted";
}

// A database made before tbstored and the tanggal index (by an earlier version, or by hand) gets them at its first
// open; its three tables keep their columns and rows, and the rows pending then count as stored at that moment.
TEST(Store, ADatabaseWithoutOurTablesGetsThemAtOpen) {
    TempStation station;
    rows(station,
         "INSERT INTO tbvokt (tanggal, data, jml) VALUES ('2026-1-2', 'accepted', 1), ('2026-1-2', 'p1', 0), "
         "('2026-1-3', 'p2', 0)");
    station::testing::execSql(station.folder(), QStringLiteral("DROP TABLE tbstored; DROP INDEX tbvokt_tanggal"));
    const QStringList columns = rows(station, "SELECT name, type FROM pragma_table_info('tbvokt')");

    // Read as it is, before any station of this version has opened it: nothing has a stored time yet.
    StatusOr<StationHealth> legacy = readStationHealth(station.folder(), QDate(2026, 1, 2));
    ASSERT_TRUE(legacy) << describeStatus(legacy.status()).toStdString();
    EXPECT_EQ(legacy->pendingRows, 2);
    EXPECT_EQ(legacy->punchesToday, 2);
    EXPECT_FALSE(legacy->oldestPending);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(open(station));
    EXPECT_EQ(
        rows(station, "SELECT name FROM sqlite_master WHERE name IN ('tbstored', 'tbvokt_tanggal') ORDER BY name"),
        QStringList({"tbstored", "tbvokt_tanggal"}));
    EXPECT_EQ(rows(station, "SELECT name, type FROM pragma_table_info('tbvokt')"), columns);
    EXPECT_EQ(rows(station, "SELECT ID FROM tbstored ORDER BY ID"), QStringList({"2", "3"}));
    EXPECT_GE(rows(station, "SELECT min(at) FROM tbstored").first().toLongLong(), before);

    const StatusOr<StationHealth> upgraded = readStationHealth(station.folder(), QDate(2026, 1, 2));
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(upgraded->punchesToday, 2);
    EXPECT_EQ(upgraded->pendingRows, 2);
    EXPECT_EQ(upgraded->unreadablePendingRows, 2) << "p1 and p2 are no records";
}

// A database another program made holds the three tables alone: every index and table of the station's own is
// added at its open, once, and the open says what it added and how long it took; the next open adds nothing.
TEST(Store, ADatabaseMadeElsewhereGetsEveryIndexOfOursAtItsFirstOpen) {
    TempStation station;
    station::testing::makeForeignStore(station.folder());
    rows(station,
         "INSERT INTO tbvokt (tanggal, data, jml) VALUES ('2026-1-2', 'a', 1), ('2026-1-2', 'b', 0), "
         "('2026-1-3', 'c', 0)");
    const QStringList columns = rows(station, "SELECT name, type FROM pragma_table_info('tbvokt')");
    const char* const ours =
        "SELECT name FROM sqlite_master WHERE name NOT IN ('tbpegawai', 'tbvokt', 'tmptableku') AND name NOT LIKE "
        "'sqlite_%' ORDER BY name";
    ASSERT_EQ(rows(station, ours), QStringList());

    std::unique_ptr<Store> first = open(station);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->upgrade());
    const QStringList expected{"tbpegawai_fingerid", "tbstored",        "tbtotals",
                               "tbtotals_delete",    "tbtotals_insert", "tbvokt_data_trimmed",
                               "tbvokt_pending",     "tbvokt_tanggal"};
    QStringList added = first->upgrade()->added;
    added.sort();
    EXPECT_EQ(added, expected);
    EXPECT_EQ(first->upgrade()->rows, 3);
    EXPECT_GE(first->upgrade()->took.count(), 0);
    EXPECT_EQ(rows(station, ours), expected);
    EXPECT_EQ(rows(station, "SELECT name, type FROM pragma_table_info('tbvokt')"), columns);
    // The duplicate test and the pending scan are answered from the indexes, not by walking the table.
    EXPECT_TRUE(rows(station, "EXPLAIN QUERY PLAN SELECT 1 FROM tbvokt WHERE trim(data) = trim('x') LIMIT 1")
                    .join(u' ')
                    .contains(QStringLiteral("tbvokt_data_trimmed")));
    const StatusOr<bool> found = first->containsStoredForm(QStringLiteral(" b "));
    EXPECT_TRUE(found && *found);
    first.reset();

    std::unique_ptr<Store> second = open(station);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->upgrade()) << "added again";
}

// The totals a monitoring job reads (rows stored, rows accepted) come from the database, so they go on across
// restarts; a database made before the store kept them is counted once at its first open, and read by counting
// until then.
TEST(Store, TotalsOfStoredAndAcceptedRowsAreKeptAcrossOpens) {
    TempStation station;
    rows(station,
         "INSERT INTO tbvokt (tanggal, data, jml) VALUES ('2026-1-2', 'a1', 1), ('2026-1-2', 'a2', 1), "
         "('2026-1-3', 'p1', 0)");
    station::testing::execSql(station.folder(), QStringLiteral("DROP TRIGGER tbtotals_insert; DROP TRIGGER "
                                                               "tbtotals_delete; DROP TABLE tbtotals"));
    const StatusOr<StationHealth> legacy = readStationHealth(station.folder(), QDate(2026, 1, 2));
    ASSERT_TRUE(legacy) << describeStatus(legacy.status()).toStdString();
    EXPECT_EQ(legacy->storedRows, 3);
    EXPECT_EQ(legacy->acceptedRows(), 2);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    {
        auto store = open(station);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-3"), QStringLiteral("p2")}));
        const qint64 id = store->lastRowId().value();
        ASSERT_TRUE(store->beginTransaction());
        ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-3"), QStringLiteral("dropped")}));
        store->rollbackTransaction();
        ASSERT_TRUE(store->markAccepted(id));
    }
    auto again = open(station);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->insertPunch({QStringLiteral("2026-1-3"), QStringLiteral("p3")}));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const StatusOr<StationHealth> health = readStationHealth(station.folder(), QDate(2026, 1, 3));
    ASSERT_TRUE(health) << describeStatus(health.status()).toStdString();
    EXPECT_EQ(health->storedRows, 5);
    EXPECT_EQ(health->pendingRows, 2);
    EXPECT_EQ(health->acceptedRows(), 3);
    EXPECT_EQ(rows(station, "SELECT stored FROM tbtotals"), QStringList({"5"}));
    ASSERT_TRUE(health->lastStoredAt.isValid());
    EXPECT_GE(health->lastStoredAt.toSecsSinceEpoch(), before);
    EXPECT_LE(health->lastStoredAt.toSecsSinceEpoch(), after);
}

// SQLite would write the log beside the link's target, where no reader of the folder looks; a file of another
// user in the folder is not the station's.
TEST(Store, ALinkOrAFileOfAnotherUserIsNotOpened) {
    TempStation station;
    TempStation elsewhere;
    const QString path = storeFile(station);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(storeFile(elsewhere), path));
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
    ASSERT_FALSE(store);
    EXPECT_TRUE(describeStatus(store.status()).contains(path)) << describeStatus(store.status()).toStdString();
    EXPECT_TRUE(describeStatus(store.status()).contains(QStringLiteral("symlink")));
    EXPECT_FALSE(readStationHealth(station.folder(), QDate(2026, 1, 2)));
    EXPECT_FALSE(Store::createStoreFile(station.folder()));
    EXPECT_FALSE(QFile::exists(storeFile(elsewhere) + QStringLiteral("-wal")));

    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(storeFile(elsewhere), path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    store = Store::openStore(station.folder());
    ASSERT_FALSE(store);
    EXPECT_TRUE(describeStatus(store.status()).contains(QStringLiteral("uid 65534")))
        << describeStatus(store.status()).toStdString();
}
