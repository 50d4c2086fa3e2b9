#include "back_fill.h"

#include "attendance_capture.h"
#include "codec.h"
#include "db_probe.h"
#include "event_loop.h"
#include "fake_terminal.h"
#include "linked_terminal.h"
#include "log_access.h"
#include "recording_log.h"
#include "temp_station.h"

#include <gtest/gtest.h>

#include <optional>

namespace station {
namespace {

using testing::FakeTerminal;
using testing::LinkedTerminal;
using testing::RecordingLog;
using testing::TempStation;

class BackFillTest : public ::testing::Test {
protected:
    // One back-fill to its end: what it came to.
    DownloadOutcome backFill() {
        BackFill backFill(station.folder(), settings, access, log);
        std::optional<DownloadOutcome> outcome;
        QObject::connect(&backFill, &BackFill::finished, [&outcome](const DownloadOutcome& o) { outcome = o; });
        backFill.onLinkUp();
        EXPECT_TRUE(testing::spinUntil([&outcome] { return outcome.has_value(); }, std::chrono::seconds(30)));
        return outcome.value_or(DownloadOutcome{});
    }

    // The record texts of tbvokt, in ID order.
    QStringList records() const {
        QStringList result;
        for (const QString& data : testing::querySql(station.folder(), "SELECT data FROM tbvokt ORDER BY ID")) {
            result.append(shiftDecode(data).value_or(QStringLiteral("?")));
        }
        return result;
    }

    TempStation station{{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")}};
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    LinkedTerminal<FakeTerminal> linked;
    LogAccess access{linked.link};
    RecordingLog log;
};

// A terminal whose clock lost its century: its punch, seen live and then found again in its log by the back-fill
// after a reconnect, is one row, whatever the year's digits.
TEST_F(BackFillTest, APunchOfAYearBelowAThousandMadeLiveIsNotBackFilledAgain) {
    const CivilTime stamps[] = {{999, 1, 1, 8, 0, 0}, {99, 12, 31, 23, 59, 59}, {2026, 3, 7, 7, 30, 0}};
    AttendanceCapture capture(station.folder(), settings, log);
    QList<AttendanceLogEntry> terminalLog;
    for (const CivilTime& at : stamps) {
        capture.onAttendance(AttendanceEvent{QStringLiteral("25"), 0, 0, 1, at, 0});
        terminalLog.append(AttendanceLogEntry{QStringLiteral("25"), 1, 0, at, 0});
    }
    ASSERT_EQ(records().size(), 3);
    linked.terminal().log = terminalLog;

    const DownloadOutcome outcome = backFill();
    EXPECT_TRUE(outcome.complete());
    EXPECT_EQ(outcome.entriesRead, 3);
    EXPECT_EQ(outcome.entriesStored, 0);
    EXPECT_EQ(records(),
              (QStringList{QStringLiteral("25|0999-01-01|08:00:00|U1"), QStringLiteral("25|0099-12-31|23:59:59|U1"),
                           QStringLiteral("25|2026-03-07|07:30:00|U1")}));
}

// A terminal that hands out more than it said its log holds is at fault itself: the back-fill keeps what came
// within what it said, ends as failed and tells the operator why, since the next link up would read the same.
TEST_F(BackFillTest, ATerminalHandingOutMoreThanItsLogHoldsEndsTheBackFillTold) {
    for (int i = 0; i < 5; ++i) {
        linked.terminal().log.append(AttendanceLogEntry{QString::number(100 + i), 1, 0, {2026, 3, 7, 7, i, 0}, 0});
    }
    linked.terminal().announced = 2;
    const DownloadOutcome outcome = backFill();
    EXPECT_FALSE(outcome.complete());
    EXPECT_EQ(outcome.linkStatus.cause(), TerminalStatus::Cause::MoreThanAnnounced);
    EXPECT_EQ(outcome.entriesStored, 2);
    EXPECT_EQ(records().size(), 2);
    ASSERT_EQ(log.lines.size(), 2) << log.texts().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines[1].trouble);
    EXPECT_EQ(log.lines[1].text,
              QStringLiteral("Presensi dari Mesin FP tidak diambil seluruhnya: Mesin FP mengirim lebih banyak presensi "
                             "daripada 2 yang disebutkannya ada di lognya, pembacaan dihentikan. Presensi yang sudah "
                             "diambil tetap tersimpan; periksa Mesin FP."));
}

}  // namespace
}  // namespace station
