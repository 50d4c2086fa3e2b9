/*
 * Feeds punches to AttendanceCapture and checks what an operator would see and what the database
 * keeps. One table-driven test covers buildPunchLine alone; the rest use a fixture with a
 * temporary station folder, where onAttendance writes display lines to a RecordingLog and rows to
 * tbvokt. Those rows are read back through a separate connection and unscrambled before comparing.
 * Many tests break the store midway by dropping a table or moving or deleting the file, then check
 * that the line still appears, that the loss is reported, and that later punches are stored again.
 */
#include "attendance_capture.h"

#include "codec.h"
#include "recording_log.h"
#include "sqlite_db.h"
#include "status_words.h"
#include "store.h"
#include "temp_station.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::RecordingLog;
using testing::TempStation;

// Only the enroll number and the time vary between these tests; the remaining event fields keep
// the same fixed values.
AttendanceEvent punchOf(const QString& enroll, int year, int month, int day, int hour, int minute, int second) {
    return AttendanceEvent{enroll, 0, 0, 1, {year, month, day, hour, minute, second}, 0};
}

TEST(PunchLine, Layout) {
    const AttendanceEvent at = punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9);
    const QString gap = QStringLiteral("     ");
    // Date and time parts are shown without leading zeros, so 7 March 08:05:09 reads "2026-3-7
    // 8:5:9".
    const QString when = QStringLiteral("2026-3-7 8:5:9");
    struct Case {
        const char* name;
        std::optional<EmployeeName> employee;
        QString expected;
    };
    // The name column is exactly 15 characters: "Ani" gets 12 spaces, "Budi" gets 11, and the long
    // name is cut after "Abdurrahman Wah". Trimming comes before cutting and padding. The number
    // column has no fixed width, so an empty number or a missing employee makes the line begin
    // with the gap itself.
    const Case cases[] = {
        {"not on the roster", std::nullopt, gap + QStringLiteral("-------------  ") + gap + when},
        {"short name", EmployeeName{QStringLiteral("198001012005011001"), QStringLiteral("Ani")},
         QStringLiteral("198001012005011001") + gap + QStringLiteral("Ani") + QString(12, u' ') + gap + when},
        {"long name is cut", EmployeeName{QStringLiteral("1"), QStringLiteral("Abdurrahman Wahid Santoso")},
         QStringLiteral("1") + gap + QStringLiteral("Abdurrahman Wah") + gap + when},
        {"fifteen exactly", EmployeeName{QStringLiteral("2"), QStringLiteral("Siti Nurhaliza ")},
         QStringLiteral("2") + gap + QStringLiteral("Siti Nurhaliza ") + gap + when},
        {"spaces around are trimmed first", EmployeeName{QStringLiteral(" 1977 "), QStringLiteral("  Budi  ")},
         QStringLiteral("1977") + gap + QStringLiteral("Budi") + QString(11, u' ') + gap + when},
        {"empty name and number", EmployeeName{QString(), QString()}, gap + QString(15, u' ') + gap + when},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildPunchLine(c.employee, at), c.expected) << c.name;
    }
    // Two-digit parts stay as they are, and a zero second prints as a single "0".
    EXPECT_EQ(buildPunchLine(std::nullopt, punchOf(QStringLiteral("1"), 2026, 12, 22, 17, 30, 0)),
              gap + QStringLiteral("-------------  ") + gap + QStringLiteral("2026-12-22 17:30:0"));
}

// Member order matters: the capture is built from the folder, settings and log, so it is declared
// last and destroyed first, while the other three still exist.
class AttendanceCaptureTest : public ::testing::Test {
protected:
    // One tbvokt row as the tests compare it. The defaulted comparison lets whole lists be checked
    // with EXPECT_EQ, and googletest finds PrintTo by argument lookup to print a readable row on a
    // mismatch.
    struct Row {
        QString tanggal;
        QString record;  // the data column, unscrambled
        qint64 jml;
        bool operator==(const Row&) const = default;
        friend void PrintTo(const Row& r, std::ostream* os) {
            *os << '{' << r.tanggal.toStdString() << ", " << r.record.toStdString() << ", " << r.jml << '}';
        }
    };

    // Writes the roster through a Store of its own, which is released on return. ASSERT_TRUE needs
    // a void function and leaves only this helper, so the calling test goes on after a failure
    // here.
    void setRoster(const QList<RosterEntry>& entries) {
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
        ASSERT_TRUE(store) << describeStatus(store.status()).toStdString();
        ASSERT_TRUE((*store)->replaceRoster(entries));
    }

    QList<Row> rows() { return rowsIn(station); }

    // Takes the folder as a parameter so that a database moved elsewhere can be read too. Failures
    // use EXPECT because the function returns a value; the list is then empty or incomplete. A
    // record that can't be decoded becomes a visible marker, so the row still counts and the
    // comparison shows it.
    static QList<Row> rowsIn(const TempStation& folder) {
        QList<Row> result;
        StatusOr<std::unique_ptr<SqliteDb>> db =
            SqliteDb::open(folder.filePath(QString::fromLatin1(kStoreFile)), SqliteDb::Mode::ReadWrite);
        EXPECT_TRUE(db);
        if (!db) {
            return result;
        }
        StatusOr<SqliteStatement> query = (*db)->prepare("SELECT tanggal, data, jml FROM tbvokt ORDER BY ID");
        EXPECT_TRUE(query);
        while (query && query->step()) {
            result.append({query->text(0), shiftDecode(query->text(1)).value_or(QStringLiteral("<undecodable>")),
                           query->integer(2)});
        }
        return result;
    }

    // Changes the database behind the capture's back, over a separate connection. If opening
    // fails, that status is returned in place of the statement's.
    Status exec(const char* sql) {
        StatusOr<std::unique_ptr<SqliteDb>> db =
            SqliteDb::open(station.filePath(QString::fromLatin1(kStoreFile)), SqliteDb::Mode::ReadWrite);
        return db ? (*db)->exec(sql) : db.status();
    }

    TempStation station;
    // The first value, "U1", comes back as the last field of each stored record.
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    RecordingLog log;
    AttendanceCapture capture{station.folder(), settings, log};
};

TEST_F(AttendanceCaptureTest, UnknownEnrollNumberIsShownWithPlaceholdersAndStored) {
    capture.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0].text, QStringLiteral("     -------------       2026-3-7 8:5:9"));
    EXPECT_TRUE(log.lines[0].moveCaretToEnd);
    // The same date takes two forms in one row: unpadded in tanggal, "2026-3-7", and zero-padded
    // inside the record, "2026-03-07".
    EXPECT_EQ(rows(), (QList<Row>{{QStringLiteral("2026-3-7"), QStringLiteral("25|2026-03-07|08:05:09|U1"), 0}}));
}

TEST_F(AttendanceCaptureTest, KnownEmployeeAndTheSamePunchTwice) {
    // The number and name carry outer spaces on purpose; the expected line shows them trimmed. The
    // last roster field is the one matched against the punch's enroll number.
    setRoster({{QStringLiteral(" 198001012005011001 "), QStringLiteral("  Ani "), QStringLiteral("III"),
                QStringLiteral("a"), QStringLiteral("25")}});
    const AttendanceEvent punch = punchOf(QStringLiteral("25"), 2026, 12, 22, 17, 30, 0);
    capture.onAttendance(punch);
    capture.onAttendance(punch);
    const QString line = QStringLiteral("198001012005011001     Ani                 2026-12-22 17:30:0");
    EXPECT_EQ(log.texts(), (QStringList{line, line}));
    const Row row{QStringLiteral("2026-12-22"), QStringLiteral("25|2026-12-22|17:30:00|U1"), 0};
    EXPECT_EQ(rows(), (QList<Row>{row, row}));  // no duplicate test for live punches
}

TEST_F(AttendanceCaptureTest, EnrollNumberIsUsedUntrimmed) {
    // The two entries differ in their enroll number only by spaces, so a lookup that trimmed would
    // have shown "Trimmed" instead of "Spaced".
    setRoster({{QStringLiteral("1"), QStringLiteral("Trimmed"), {}, {}, QStringLiteral("25")},
               {QStringLiteral("2"), QStringLiteral("Spaced"), {}, {}, QStringLiteral("  25 ")}});
    capture.onAttendance(punchOf(QStringLiteral("  25 "), 2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("2     Spaced              2026-1-2 3:4:5")});
    // The record's final trim takes the leading spaces; the trailing one stays before the first "|".
    EXPECT_EQ(rows(), (QList<Row>{{QStringLiteral("2026-1-2"), QStringLiteral("25 |2026-01-02|03:04:05|U1"), 0}}));
}

TEST_F(AttendanceCaptureTest, MissingDatabaseShowsTheLineThenReportsThePunchNotStored) {
    ASSERT_TRUE(QFile::remove(station.filePath(QString::fromLatin1(kStoreFile))));
    capture.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
    // The display line comes first and the failure report second, because the report's wording
    // refers to the punch above it.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[0].text, QStringLiteral("     -------------       2026-3-7 8:5:9"));
    EXPECT_EQ(log.lines[1].text,
              QStringLiteral("Presensi di atas GAGAL disimpan ke database (Database %1 tidak ada). Presensi itu tetap "
                             "ada di Mesin FP; ambil dengan tombol \"Ambil Presensi Mesin FP\".")
                  .arg(station.filePath(QString::fromLatin1(kStoreFile))));
    EXPECT_TRUE(log.lines[1].moveCaretToEnd);
    EXPECT_FALSE(QFile::exists(station.filePath(QString::fromLatin1(kStoreFile))));  // never created here

    // The station keeps going: once the database is back, the next punch is stored.
    ASSERT_TRUE(Store::createStoreFile(station.folder()));
    capture.onAttendance(punchOf(QStringLiteral("26"), 2026, 3, 7, 8, 6, 0));
    // Two lines from the failed punch plus one from this punch, with no new report. The single row
    // below is punch 26; the failed punch 25 is not retried from memory.
    EXPECT_EQ(log.lines.size(), 3);
    EXPECT_EQ(rows().size(), 1);
}

// The punches the store did not take are counted, and every punch it takes again asks for the terminal's log to be
// read; only a read that stored everything ends the count.
TEST_F(AttendanceCaptureTest, PunchesNotStoredAreCountedUntilBroughtInAndAStoreThatWorksAgainAsksForThem) {
    QList<qint64> counts;
    int asked = 0;
    // The callback receives the running total, not an increment, so two failures give 1 and then
    // 2.
    capture.setOnUnstored([&](qint64 count) { counts.append(count); });
    capture.setOnStoresAgain([&] { ++asked; });
    capture.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
    EXPECT_EQ(asked, 0) << "a store that works and lacks nothing asks for nothing";

    const QString path = station.filePath(QString::fromLatin1(kStoreFile));
    ASSERT_TRUE(QFile::rename(path, path + ".away"));
    capture.onAttendance(punchOf(QStringLiteral("26"), 2026, 3, 7, 8, 6, 0));
    capture.onAttendance(punchOf(QStringLiteral("27"), 2026, 3, 7, 8, 7, 0));
    EXPECT_EQ(counts, (QList<qint64>{1, 2}));
    EXPECT_EQ(asked, 0);

    ASSERT_TRUE(QFile::rename(path + ".away", path));
    // This punch is stored while two are still missing, which triggers the request. The total
    // stays at 2, so the count callback is not called again.
    capture.onAttendance(punchOf(QStringLiteral("28"), 2026, 3, 7, 8, 8, 0));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(capture.unstoredPunches(), 2) << "stored again, but the two are still only in the terminal";
    // Resets the total to zero and announces it through the same callback. With nothing missing
    // any more, the next stored punch makes no request and asked stays at 1.
    capture.unstoredBroughtIn();
    EXPECT_EQ(counts, (QList<qint64>{1, 2, 0}));
    capture.onAttendance(punchOf(QStringLiteral("29"), 2026, 3, 7, 8, 9, 0));
    EXPECT_EQ(asked, 1);
}

TEST_F(AttendanceCaptureTest, FailedInsertAfterASuccessfulLookupIsReported) {
    setRoster({{QStringLiteral("1977"), QStringLiteral("Budi"), {}, {}, QStringLiteral("7")}});
    // Only the punch table goes; the roster table stays, so the name is still found and the insert
    // is the step that fails.
    ASSERT_TRUE(exec("DROP TABLE tbvokt"));
    capture.onAttendance(punchOf(QStringLiteral("7"), 2026, 3, 7, 8, 5, 9));
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[0].text, QStringLiteral("1977     Budi                2026-3-7 8:5:9"));
    EXPECT_TRUE(log.lines[1].text.startsWith(QStringLiteral("Presensi di atas GAGAL disimpan ke database (")));
    // Only the fixed opening and the table name are checked, since the text in parentheses
    // describes the particular database error.
    EXPECT_TRUE(log.lines[1].text.contains(QStringLiteral("tbvokt"))) << log.lines[1].text.toStdString();
}

TEST_F(AttendanceCaptureTest, FailedLookupStillShowsTheLineAndStoresThePunch) {
    // A lookup that fails looks the same on screen as an employee who is not on the roster:
    // placeholders, and no extra report line.
    ASSERT_TRUE(exec("DROP TABLE tbpegawai"));
    capture.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("     -------------       2026-3-7 8:5:9")});
    EXPECT_EQ(rows().size(), 1);
}

TEST_F(AttendanceCaptureTest, PunchThatCannotBeScrambledIsReported) {
    // The control character can't be scrambled, so no row is written. The report differs from the
    // database one: it blames the data and gives no reason in parentheses.
    capture.onAttendance(punchOf(QStringLiteral("2\x01"), 2026, 3, 7, 8, 5, 9));
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[1].text, QStringLiteral("Presensi di atas GAGAL disimpan: datanya berisi huruf yang tidak "
                                                "bisa disimpan di komputer ini. Presensi itu tetap ada di Mesin FP."));
    EXPECT_TRUE(rows().isEmpty());
}

// Moves the database file with its log and shared-memory file from one station folder to another.
void moveStore(const TempStation& from, const TempStation& to) {
    // The empty part stands for the main file. The "-wal" file has to travel with it because
    // committed rows may still be only there.
    for (const QString& part : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString source = from.filePath(QString::fromLatin1(kStoreFile) + part);
        const QString target = to.filePath(QString::fromLatin1(kStoreFile) + part);
        // QFile::rename does not overwrite, so the target goes first. This also clears a leftover
        // side file when the source has none to replace it.
        QFile::remove(target);
        if (QFile::exists(source)) {
            ASSERT_TRUE(QFile::rename(source, target)) << source.toStdString();
        }
    }
}

TEST_F(AttendanceCaptureTest, TheLogStaysBetweenPunchesAndIsFoldedInWhenTheCaptureEnds) {
    const QString wal = station.filePath(QString::fromLatin1(kStoreFile) + QStringLiteral("-wal"));
    {
        // A capture of its own inside a block, so that its destruction can be observed; the
        // fixture's capture receives no punch here.
        RecordingLog lines;
        AttendanceCapture kept(station.folder(), settings, lines);
        kept.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
        // SQLite folds in and deletes the log when the last connection closes, so a non-empty log
        // after a punch shows that the connection was kept open.
        EXPECT_GT(QFile(wal).size(), 0);
        kept.onAttendance(punchOf(QStringLiteral("26"), 2026, 3, 7, 8, 5, 10));
        EXPECT_GT(QFile(wal).size(), 0);
        EXPECT_EQ(lines.lines.size(), 2);
    }
    // Checked before rows(), whose own connection would fold in a leftover log on closing and hide
    // the difference.
    EXPECT_FALSE(QFile::exists(wal));
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(AttendanceCaptureTest, DatabaseRemovedAfterAStoredPunchIsReportedAndNotMadeAgain) {
    TempStation away({}, false);
    capture.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
    moveStore(station, away);

    capture.onAttendance(punchOf(QStringLiteral("26"), 2026, 3, 7, 8, 6, 0));
    // One line for punch 25, then a line and a report for punch 26.
    ASSERT_EQ(log.lines.size(), 3);
    EXPECT_TRUE(log.lines[2].text.contains(QStringLiteral("tidak ada"))) << log.lines[2].text.toStdString();
    EXPECT_FALSE(QFile::exists(station.filePath(QString::fromLatin1(kStoreFile))));

    moveStore(away, station);
    capture.onAttendance(punchOf(QStringLiteral("27"), 2026, 3, 7, 8, 7, 0));
    EXPECT_EQ(log.lines.size(), 4);
    // Punch 26 is absent: it arrived while the file was away and is not added later.
    EXPECT_EQ(rows(), (QList<Row>{{QStringLiteral("2026-3-7"), QStringLiteral("25|2026-03-07|08:05:09|U1"), 0},
                                  {QStringLiteral("2026-3-7"), QStringLiteral("27|2026-03-07|08:07:00|U1"), 0}}));
}

TEST_F(AttendanceCaptureTest, ReplacedDatabaseGetsTheNextPunch) {
    // Built without a database file, since the rename below would fail on an existing target; the
    // replacement station brings one of its own.
    TempStation aside({}, false);
    TempStation replacement;
    capture.onAttendance(punchOf(QStringLiteral("25"), 2026, 3, 7, 8, 5, 9));
    // Only the main file is swapped, as a restored copy would be.
    ASSERT_TRUE(QFile::rename(station.filePath(QString::fromLatin1(kStoreFile)),
                              aside.filePath(QString::fromLatin1(kStoreFile))));
    ASSERT_TRUE(QFile::rename(replacement.filePath(QString::fromLatin1(kStoreFile)),
                              station.filePath(QString::fromLatin1(kStoreFile))));

    // An already open connection can go on following the renamed file, so the capture has to
    // notice the swap and open the file now at the path. Otherwise punch 26 would land in the old
    // database.
    capture.onAttendance(punchOf(QStringLiteral("26"), 2026, 3, 7, 8, 6, 0));
    EXPECT_EQ(log.lines.size(), 2);
    EXPECT_EQ(rows(), (QList<Row>{{QStringLiteral("2026-3-7"), QStringLiteral("26|2026-03-07|08:06:00|U1"), 0}}));
    // The old file was moved without its "-wal", so finding punch 25 here means it had been folded
    // into the main file and was not lost in the swap.
    EXPECT_EQ(rowsIn(aside),
              (QList<Row>{{QStringLiteral("2026-3-7"), QStringLiteral("25|2026-03-07|08:05:09|U1"), 0}}));
}

}  // namespace
}  // namespace station
