/*
 * Checks the text form of the simulator's attendance log, one entry a line: the enroll number, one
 * space, then a zero-padded date and time. The strict parser takes only a date and time that
 * exist, while the as-written parser asks only for the shape, and loading a file follows the
 * looser rule. Saving, appending and loading run on files in temporary directories; a failed load
 * gives no value and puts its reason in the caller's error string.
 */
#include "sim_log_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace station::sim {
namespace {

TEST(SimLogFile, LinesKeepTheEnrollNumberAsWritten) {
    EXPECT_EQ(parseLogLine(u"25 2026-03-07 08:05:09"), makeEntry(QStringLiteral("25"), {2026, 3, 7, 8, 5, 9}));
    // The last 19 characters are the stamp and the one space before them is the separator; what is
    // left, outer spaces included, is the number, here " 7 ".
    EXPECT_EQ(parseLogLine(u" 7  2026-12-22 17:00:00"), makeEntry(QStringLiteral(" 7 "), {2026, 12, 22, 17, 0, 0}));
    EXPECT_EQ(formatLogLine(makeEntry(QStringLiteral("25"), {2026, 3, 7, 8, 5, 9})),
              QStringLiteral("25 2026-03-07 08:05:09"));
    for (const char16_t* bad : {u"", u"2026-03-07 08:05:09", u" 2026-03-07 08:05:09", u"25 2026-02-30 08:05:09",
                                u"25 2026-03-07 24:00:00", u"25 2026-03-07T08:05:09", u"25 2026-3-7 8:5:9"}) {
        EXPECT_FALSE(parseLogLine(bad)) << QString::fromUtf16(bad).toStdString();
    }
}

TEST(SimLogFile, ALineAsWrittenKeepsAStampThatNeverWas) {
    EXPECT_EQ(parseLogLineAsWritten(u"25 2026-02-30 24:00:00"),
              makeEntry(QStringLiteral("25"), {2026, 2, 30, 24, 0, 0}));
    EXPECT_EQ(parseLogLineAsWritten(u"9 0000-00-00 00:00:00"), makeEntry(QStringLiteral("9"), {0, 0, 0, 0, 0, 0}));
    // The shape still counts: "-026" fills the four places of a year, but a sign is not a digit.
    for (const char16_t* bad :
         {u"", u"2026-02-30 24:00:00", u"25 2026-3-7 8:5:9", u"25 2026-03-07T08:05:09", u"25 -026-03-07 08:05:09"}) {
        EXPECT_FALSE(parseLogLineAsWritten(bad)) << QString::fromUtf16(bad).toStdString();
    }
}

TEST(SimLogFile, SavesAndLoadsAWholeLog) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QString error;
    EXPECT_EQ(loadLogFile(path, error), std::vector<AttendanceLogEntry>{});  // missing: empty
    const std::vector<AttendanceLogEntry> entries = {makeEntry(QStringLiteral("1"), {2026, 1, 1, 7, 0, 0}),
                                                     makeEntry(QStringLiteral("a b"), {2026, 1, 1, 7, 0, 1})};
    ASSERT_TRUE(saveLogFile(path, entries, error)) << error.toStdString();
    EXPECT_EQ(loadLogFile(path, error), entries);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("garbage\n");
    file.close();
    EXPECT_FALSE(loadLogFile(path, error));
    EXPECT_TRUE(error.endsWith(QStringLiteral(":3: not \"ENROLL YYYY-MM-DD HH:MM:SS\""))) << error.toStdString();
}

TEST(SimLogFile, AnAppendedEntryReadsBackBehindTheOthers) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QString error;
    const AttendanceLogEntry first = makeEntry(QStringLiteral("1"), {2026, 1, 1, 7, 0, 0});
    const AttendanceLogEntry second = makeEntry(QStringLiteral(" 2 "), {2026, 2, 30, 24, 0, 0});  // as written
    ASSERT_TRUE(appendLogFile(path, first, error)) << error.toStdString();  // a missing file is made
    ASSERT_TRUE(appendLogFile(path, second, error)) << error.toStdString();
    EXPECT_EQ(loadLogFile(path, error), (std::vector<AttendanceLogEntry>{first, second}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("1 2026-01-01 07:00:00\n 2  2026-02-30 24:00:00\n"));
}

TEST(SimLogFile, AnAppendCutShortIsLeftOutOnlyWhenTheCallerCanMendIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The second line stops inside its date and has no line break, as a write cut off halfway
    // leaves it.
    file.write("1 2026-01-01 07:00:00\n2 2026-01-0");
    file.close();
    QString error;
    bool torn = false;
    EXPECT_EQ(loadLogFile(path, error, &torn),
              std::vector<AttendanceLogEntry>{makeEntry(QStringLiteral("1"), {2026, 1, 1, 7, 0, 0})});
    EXPECT_TRUE(torn);
    EXPECT_FALSE(loadLogFile(path, error)) << "without a caller to mend it, the file is malformed";
    // A whole last line without its line break is an entry, not a tear.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1 2026-01-01 07:00:00");
    file.close();
    EXPECT_EQ(loadLogFile(path, error, &torn)->size(), 1u);
    // torn is still true from the load above, so this also shows that a load sets it back to
    // false.
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace station::sim
