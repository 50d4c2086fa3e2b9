#include "store_batch.h"
#include "db_probe.h"
#include "status_words.h"
#include "store.h"
#include "temp_station.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

using namespace station;
using station::testing::TempStation;

namespace {

// Rows of tbvokt another connection sees: only committed ones.
int committedCount(const TempStation& station) {
    return station::testing::querySql(station.folder(), "SELECT count(*) FROM tbvokt").first().toInt();
}

StoredPunch punch(int i) {
    return {QStringLiteral("2026-12-01"), QStringLiteral("row %1").arg(i)};
}

// Rows of tbvokt in the database file itself, ignoring its write-ahead log: what has been folded into it.
int rowsInTheFileAlone(const TempStation& station) {
    const QByteArray uri = "file:" + QFile::encodeName(station.filePath(QStringLiteral("dbvokt.mdb"))) + "?immutable=1";
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM tbvokt", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close_v2(db);
    return rows;
}

std::unique_ptr<Store> open(const TempStation& station) {
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
    EXPECT_TRUE(store) << describeStatus(store.status()).toStdString();
    return store ? std::move(store).value() : nullptr;
}

}  // namespace

TEST(StoreBatch, CommitsInGrowingTransactionsAndTheRestAtTheEnd) {
    struct Case {
        int rowsPerCommit;
        int mostRowsPerCommit;
        std::vector<int> seenAfterEachRow;
    };
    const Case cases[] = {
        {3, 3, {0, 0, 3, 3, 3, 6, 6}},
        // 2 rows, 2 more, then as many as committed (4), then at most 5.
        {2, 5, {0, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 8, 13, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rowsPerCommit << " rows, at most " << c.mostRowsPerCommit);
        TempStation station;
        auto store = open(station);
        ASSERT_TRUE(store);
        StoreBatch batch(*store, c.rowsPerCommit, c.mostRowsPerCommit);
        for (size_t i = 0; i < c.seenAfterEachRow.size(); ++i) {
            ASSERT_TRUE(batch.begin());
            ASSERT_TRUE(store->insertPunch(punch(static_cast<int>(i))));
            ASSERT_TRUE(batch.rowWritten());
            EXPECT_EQ(committedCount(station), c.seenAfterEachRow[i]) << "after row " << i + 1;
            EXPECT_EQ(batch.committedRows(), c.seenAfterEachRow[i]);
        }
        const int all = static_cast<int>(c.seenAfterEachRow.size());
        ASSERT_TRUE(batch.commit());
        EXPECT_EQ(committedCount(station), all);
        EXPECT_EQ(batch.committedRows(), all);
        EXPECT_TRUE(batch.commit());  // nothing open: nothing to do
        EXPECT_EQ(batch.committedRows(), all);
    }
}

TEST(StoreBatch, RowsNotCommittedAreRolledBackWhenTheBatchGoes) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    {
        StoreBatch batch(*store, 5, 5);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(batch.begin());
            ASSERT_TRUE(store->insertPunch(punch(i)));
            ASSERT_TRUE(batch.rowWritten());
        }
        EXPECT_TRUE(store->containsStoredForm(punch(1).data).value());  // its own reads see them
        EXPECT_EQ(batch.committedRows(), 0);
    }
    EXPECT_EQ(committedCount(station), 0);
    // No transaction is left open: a later write is committed at once.
    ASSERT_TRUE(store->insertPunch(punch(9)));
    EXPECT_EQ(station::testing::querySql(station.folder(), "SELECT data FROM tbvokt"), QStringList({"row 9"}));
}

TEST(StoreBatch, LeavesTheLogFoldedIntoTheFileWhenItGoes) {
    TempStation station;
    auto store = open(station);
    ASSERT_TRUE(store);
    {
        StoreBatch batch(*store, 100, 100);
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(batch.begin());
            ASSERT_TRUE(store->insertPunch(punch(i)));
            ASSERT_TRUE(batch.rowWritten());
        }
        ASSERT_TRUE(batch.commit());
        EXPECT_EQ(rowsInTheFileAlone(station), 0);  // committed, and still in the log only
    }
    // The connection stays open, so nothing but the batch has folded the log.
    EXPECT_EQ(rowsInTheFileAlone(station), 10);
}
