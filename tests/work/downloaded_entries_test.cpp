#include "downloaded_entries.h"

#include "attendance_record.h"
#include "db_probe.h"
#include "store.h"
#include "temp_station.h"

#include <QThread>

#include <gtest/gtest.h>

namespace station {
namespace {

using namespace std::chrono_literals;

AttendanceLogEntry entry(const char* enroll, int minute) {
    return AttendanceLogEntry{QString::fromLatin1(enroll), 1, 0, {2026, 12, 1, 7, minute, 0}, 0};
}

class DownloadedEntriesTest : public ::testing::Test {
protected:
    qint64 storedRows() const {
        const QStringList counted = testing::querySql(station.folder(), "SELECT count(*) FROM tbvokt");
        return counted.isEmpty() ? -1 : counted.front().toLongLong();
    }

    testing::TempStation station{{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")}};
};

// Entries that wait for a large commit are still compared with the store when they are committed: one that came
// twice is stored once, and one a live punch stored meanwhile is not stored again.
TEST_F(DownloadedEntriesTest, EntriesWaitingForALargeCommitAreStoredOnceWhenTheReadEnds) {
    DownloadedEntries entries(station.folder(), QStringLiteral("U1"), CommitPace{1000, 1h});
    ASSERT_TRUE(entries.open(false));
    entries.store({entry("101", 1), entry("102", 2)});
    entries.store({entry("101", 1), entry("103", 3)});
    EXPECT_EQ(storedRows(), 0) << "committed before the pace asked for it";
    {
        auto live = Store::openStore(station.folder());
        ASSERT_TRUE(live);
        ASSERT_TRUE((*live)->insertPunch(*buildRealtimePunch({QStringLiteral("103"), {2026, 12, 1, 7, 3, 0}, "U1"})));
    }
    entries.finish(false, true, TerminalStatus::ok());  // a cancelled read keeps what it read
    EXPECT_EQ(entries.outcome().entriesRead, 4);
    EXPECT_EQ(entries.outcome().entriesStored, 2);
    EXPECT_EQ(storedRows(), 3);
}

// Each of the pace's two bounds commits what waits: the number of entries, and how long the first has waited.
TEST_F(DownloadedEntriesTest, WaitingEntriesAreCommittedAtTheirCountOrOnceTheFirstHasWaitedItsLongest) {
    DownloadedEntries byCount(station.folder(), QStringLiteral("U1"), CommitPace{3, 1h});
    ASSERT_TRUE(byCount.open(false));
    byCount.store({entry("101", 1), entry("102", 2)});
    EXPECT_EQ(storedRows(), 0);
    byCount.store({entry("103", 3)});
    EXPECT_EQ(storedRows(), 3);
    EXPECT_EQ(byCount.outcome().entriesStored, 3);
    byCount.finish(true, false, TerminalStatus::ok());

    DownloadedEntries byTime(station.folder(), QStringLiteral("U1"), CommitPace{1000, 50ms});
    ASSERT_TRUE(byTime.open(false));
    byTime.store({entry("104", 4)});
    EXPECT_EQ(storedRows(), 3);
    QThread::msleep(80);
    byTime.store({entry("105", 5)});
    EXPECT_EQ(storedRows(), 5);
    byTime.finish(true, false, TerminalStatus::ok());
    EXPECT_TRUE(byTime.outcome().complete());
}

}  // namespace
}  // namespace station
