/*
 * Turns attendance punches into the text the store keeps, along two routes: the live one and the
 * download. For a four-digit year both routes join enroll number, date, time and unit into the
 * same barred text, and their stored data matches as well; only tanggal is written differently.
 * The tests go back the other way with shiftDecode and readRecordPieces. No database is involved.
 */
#include "attendance_record.h"
#include "codec.h"

#include <gtest/gtest.h>

using namespace station;

namespace {

AttendanceRecord record(const QString& enroll, int year, int month, int day, int hour, int minute, int second,
                        const QString& unit = QStringLiteral("U1")) {
    return {enroll, {year, month, day, hour, minute, second}, unit};
}

}  // namespace

TEST(AttendanceRecord, BuildersAgreeOnTheRecordTextAndDifferInTanggal) {
    const AttendanceRecord r = record(QStringLiteral("25"), 2026, 12, 5, 7, 5, 9);
    EXPECT_EQ(realtimeRecordText(r), QStringLiteral("25|2026-12-05|07:05:09|U1"));
    EXPECT_EQ(downloadRecordText(r), QStringLiteral("25|2026-12-05|07:05:09|U1"));

    const std::optional<StoredPunch> live = buildRealtimePunch(r);
    const std::optional<StoredPunch> downloaded = buildDownloadPunch(r);
    ASSERT_TRUE(live && downloaded);
    // The live route leaves the day unpadded, so day 5 gives "2026-12-5" where the download gives
    // "2026-12-05". Code that looks rows up by tanggal has to accept both spellings.
    EXPECT_EQ(live->tanggal, QStringLiteral("2026-12-5"));
    EXPECT_EQ(downloaded->tanggal, QStringLiteral("2026-12-05"));
    EXPECT_EQ(live->data, downloaded->data);
    EXPECT_EQ(shiftDecode(live->data), realtimeRecordText(r));
}

TEST(AttendanceRecord, TwoDigitPiecesForEveryMonthDayAndTime) {
    // The builders format numbers without checking the calendar, so month and day may run to 99.
    // The remainders keep the time in range: 61 gives hour 13, minute 1, second 1.
    for (int value = 1; value <= 99; ++value) {
        const AttendanceRecord r = record(QStringLiteral("7"), 2024, value, value, value % 24, value % 60, value % 60);
        EXPECT_EQ(realtimeRecordText(r), downloadRecordText(r)) << value;
        EXPECT_EQ(twoDigits(value).size(), 2);
    }
    EXPECT_EQ(twoDigits(7), QStringLiteral("07"));
    EXPECT_EQ(twoDigits(0), QStringLiteral("00"));
    EXPECT_EQ(realtimeRecordText(record(QStringLiteral("1"), 2026, 3, 7, 8, 5, 9)),
              QStringLiteral("1|2026-03-07|08:05:09|U1"));
    EXPECT_EQ(buildRealtimePunch(record(QStringLiteral("1"), 2026, 3, 7, 8, 5, 9))->tanggal,
              QStringLiteral("2026-3-7"));
}

TEST(AttendanceRecord, ShortYearsArePaddedOnlyByTheDownload) {
    // The two texts agree only while the year has four digits: year 26 becomes "0026" in the
    // download and stays "26" in the live text.
    const AttendanceRecord r = record(QStringLiteral("3"), 26, 1, 2, 3, 4, 5);
    EXPECT_EQ(downloadRecordText(r), QStringLiteral("3|0026-01-02|03:04:05|U1"));
    EXPECT_EQ(realtimeRecordText(r), QStringLiteral("3|26-01-02|03:04:05|U1"));
    EXPECT_EQ(buildDownloadPunch(r)->tanggal, QStringLiteral("0026-01-02"));
}

TEST(AttendanceRecord, TheWholeTextIsTrimmedOfSpacesOnly) {
    // Trimming happens after joining, so the spaces before 42 and after U1 go, while the one
    // between 42 and the first bar is now inside the text and stays.
    EXPECT_EQ(realtimeRecordText(record(QStringLiteral("  42 "), 2026, 1, 2, 3, 4, 5, QStringLiteral("U1  "))),
              QStringLiteral("42 |2026-01-02|03:04:05|U1"));
    // A character below the scramble offset cannot be stored.
    EXPECT_FALSE(buildRealtimePunch(record(QStringLiteral("4\x01"), 2026, 1, 2, 3, 4, 5)));
}

TEST(AttendanceRecord, ReaderSplitsAtEveryBar) {
    EXPECT_EQ(readRecordPieces(QStringLiteral("25|2026-12-05|07:05:09|U1")),
              QStringList({"25", "2026-12-05", "07:05:09", "U1"}));
    // A bar inside the unit yields a fifth piece, so a caller that expects four has to check the
    // count.
    EXPECT_EQ(readRecordPieces(QStringLiteral("25|d|t|U|1")).size(), 5);
    const QString stored = *shiftEncode(QStringLiteral("9|2026-01-01|00:00:00|X Y"));
    EXPECT_EQ(shiftEncode(*shiftDecode(stored)), stored);
}
