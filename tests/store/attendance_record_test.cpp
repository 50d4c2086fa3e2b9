/*
 * Pins down the text record of one punch: how the live and download builders write it, how it is
 * scrambled for storage, and how the reader turns it back into numbers. Each builder yields a
 * tanggal and a scrambled data text; data must come out identical on both paths, while tanggal may
 * differ. Reading runs the other way: the stored form is decoded, split at the bars, and its date
 * and time parsed, with a RecordFault naming the step that failed.
 */
#include "attendance_record.h"
#include "codec.h"

#include <gtest/gtest.h>

using namespace station;

namespace {

// No range is checked here, so tests can pass a month of 99 and see how the builders format it.
Punch record(const QString& enroll, int year, int month, int day, int hour, int minute, int second,
             const QString& unit = QStringLiteral("U1")) {
    return {enroll, {year, month, day, hour, minute, second}, unit};
}

}  // namespace

TEST(AttendanceRecord, BuildersAgreeOnTheRecordTextAndDifferInTanggal) {
    const Punch r = record(QStringLiteral("25"), 2026, 12, 5, 7, 5, 9);
    EXPECT_EQ(realtimeRecordText(r), QStringLiteral("25|2026-12-05|07:05:09|U1"));
    EXPECT_EQ(downloadRecordText(r), QStringLiteral("25|2026-12-05|07:05:09|U1"));

    const std::optional<StoredPunch> live = buildRealtimePunch(r);
    const std::optional<StoredPunch> downloaded = buildDownloadPunch(r);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(live && downloaded);
    // Only the date column differs: day 5 stays "5" on the live path and becomes "05" on the
    // download path.
    EXPECT_EQ(live->tanggal, QStringLiteral("2026-12-5"));
    EXPECT_EQ(downloaded->tanggal, QStringLiteral("2026-12-05"));
    EXPECT_EQ(live->data, downloaded->data);
    EXPECT_EQ(shiftDecode(live->data), realtimeRecordText(r));
}

TEST(AttendanceRecord, TwoDigitPiecesForEveryMonthDayAndTime) {
    // Runs past real months and days on purpose, since the builders format numbers without
    // consulting a calendar. The remainders bring in zeros too: 24 gives hour 0, and 60 gives
    // minute and second 0.
    for (int value = 1; value <= 99; ++value) {
        const Punch r = record(QStringLiteral("7"), 2024, value, value, value % 24, value % 60, value % 60);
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

// A terminal whose clock lost its century stamps years below 1000: the punch, made live and then read from the
// terminal's log, must have one stored form, or the back-fill stores it a second time.
TEST(AttendanceRecord, ShortYearsArePaddedByBothBuilders) {
    for (int year : {26, 999}) {
        const Punch r = record(QStringLiteral("3"), year, 1, 2, 3, 4, 5);
        // Pads to four digits, so 26 becomes "0026" and 999 becomes "0999".
        const QString padded = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(downloadRecordText(r), QStringLiteral("3|%1-01-02|03:04:05|U1").arg(padded));
        EXPECT_EQ(realtimeRecordText(r), downloadRecordText(r));
        EXPECT_EQ(buildRealtimePunch(r)->data, buildDownloadPunch(r)->data);
        EXPECT_EQ(buildDownloadPunch(r)->tanggal, QStringLiteral("%1-01-02").arg(padded));
        // For year 26 the live tanggal is "26-1-2" while the download one is "0026-01-02", though
        // their data is equal.
        EXPECT_EQ(buildRealtimePunch(r)->tanggal, QStringLiteral("%1-1-2").arg(year)) << "tanggal stays unpadded";
    }
}

TEST(AttendanceRecord, TheWholeTextIsTrimmedOfSpacesOnly) {
    // Trimming happens after the pieces are joined: the spaces before 42 and after U1 are at the
    // ends and go, but the one between 42 and the bar is inside the text and stays.
    EXPECT_EQ(realtimeRecordText(record(QStringLiteral("  42 "), 2026, 1, 2, 3, 4, 5, QStringLiteral("U1  "))),
              QStringLiteral("42 |2026-01-02|03:04:05|U1"));
    // A character below the scramble offset cannot be stored.
    EXPECT_FALSE(buildRealtimePunch(record(QStringLiteral("4\x01"), 2026, 1, 2, 3, 4, 5)));
}

TEST(AttendanceRecord, ReaderSplitsAtEveryBar) {
    EXPECT_EQ(readRecordPieces(QStringLiteral("25|2026-12-05|07:05:09|U1")),
              QStringList({"25", "2026-12-05", "07:05:09", "U1"}));
    // A bar inside the unit is not escaped, so it yields a fifth piece, which readRecord refuses
    // as NotFourPieces.
    EXPECT_EQ(readRecordPieces(QStringLiteral("25|d|t|U|1")).size(), 5);
    const QString stored = *shiftEncode(QStringLiteral("9|2026-01-01|00:00:00|X Y"));
    EXPECT_EQ(shiftEncode(*shiftDecode(stored)), stored);
}

// The reader gives back the punch a builder was given, from either record, and reads a record of an older version
// or another program ("2026-1-5", "8:5:9") as the same punch, its own texts kept beside it.
TEST(AttendanceRecord, ReaderGivesBackThePunchWithTheRecordsOwnTexts) {
    const Punch punch = record(QStringLiteral("25"), 2026, 1, 5, 8, 5, 9);
    for (const QString& text : {realtimeRecordText(punch), downloadRecordText(punch)}) {
        const std::variant<RecordedPunch, RecordFault> read = readRecord(text);
        ASSERT_TRUE(std::holds_alternative<RecordedPunch>(read)) << text.toStdString();
        // Equality covers the parsed punch and the three kept texts: date, time and whole record.
        EXPECT_EQ(std::get<RecordedPunch>(read),
                  (RecordedPunch{punch, QStringLiteral("2026-01-05"), QStringLiteral("08:05:09"), text}));
    }
    const QString old = QStringLiteral("25|2026-1-5|8:5:9|U1");
    EXPECT_EQ(readStoredForm(*shiftEncode(old)),
              (std::variant<RecordedPunch, RecordFault>(
                  RecordedPunch{punch, QStringLiteral("2026-1-5"), QStringLiteral("8:5:9"), old})));
    // Whether the moment existed is the upload's question: the reader gives the numbers as written.
    const std::variant<RecordedPunch, RecordFault> never = readRecord(QStringLiteral("7|0026-02-30|24:00:00|U1"));
    ASSERT_TRUE(std::holds_alternative<RecordedPunch>(never));
    // The padding zeros drop out, so "0026" reads back as the year 26 that a builder would have
    // padded.
    EXPECT_EQ(std::get<RecordedPunch>(never).punch.at, (CivilTime{26, 2, 30, 24, 0, 0}));

    // Date and time must match strictly: a trailing space, a fifth year digit or a sign is
    // refused, even where a lenient number parser would take "+9" as 9.
    const std::pair<QString, RecordFault> faults[] = {
        {QStringLiteral("25|2026-01-05|08:05:09"), RecordFault::NotFourPieces},
        {QStringLiteral("25|2026-01-05|08:05:09|U|1"), RecordFault::NotFourPieces},
        {QStringLiteral("25|2026-01-05|08:05|U1"), RecordFault::NoDateOrTime},
        {QStringLiteral("25|2026-01-05 |08:05:09|U1"), RecordFault::NoDateOrTime},
        {QStringLiteral("25|12026-01-05|08:05:09|U1"), RecordFault::NoDateOrTime},
        {QStringLiteral("25|-2026-01-05|08:05:09|U1"), RecordFault::NoDateOrTime},
        {QStringLiteral("25|2026-01-05|08:05:+9|U1"), RecordFault::NoDateOrTime},
    };
    for (const auto& [text, fault] : faults) {
        EXPECT_EQ(readRecord(text), (std::variant<RecordedPunch, RecordFault>(fault))) << text.toStdString();
    }
    // Decoding fails before the split; otherwise this two-piece text would be reported as
    // NotFourPieces.
    EXPECT_EQ(readStoredForm(QStringLiteral("25|\u20ac")),
              (std::variant<RecordedPunch, RecordFault>(RecordFault::Undecodable)));
}
