/*
 * Checks which pending rows become upload fields, which are held back, and how a refusal is
 * worded. Rows are built through buildRealtimePunch and handed to requestOf, whose variant holds
 * either the fields or the reason for holding back. Malformed text skips the row and goes straight
 * to isPossiblePunchTime.
 */
#include "upload_request.h"

#include "attendance_record.h"
#include "attendance_upload.h"

#include <gtest/gtest.h>

namespace station {
namespace {

// A row as the live capture stores it.
PendingRow liveRow(const CivilTime& at) {
    return {1, buildRealtimePunch({QStringLiteral("7"), at, QStringLiteral("U1")})->data};
}

TEST(UploadRequest, ARowIsSentOnlyWhenItsMomentExistedInTheTerminalsCalendar) {
    struct Case {
        CivilTime at;
        bool sent;
    };
    // The accepted rows span 2000-01-01 00:00:00 to 2099-12-31 23:59:59, and one second past
    // either end is held back. 29 February passes in 2024 but not in 2025.
    const Case cases[] = {
        {{2026, 12, 5, 8, 5, 9}, true},      {{2000, 1, 1, 0, 0, 0}, true},    {{2099, 12, 31, 23, 59, 59}, true},
        {{2024, 2, 29, 12, 0, 0}, true},     {{9999, 1, 1, 8, 0, 0}, false},   {{1000, 1, 1, 8, 0, 0}, false},
        {{1999, 12, 31, 23, 59, 59}, false}, {{2100, 1, 1, 0, 0, 0}, false},   {{2026, 2, 30, 8, 0, 0}, false},
        {{2025, 2, 29, 8, 0, 0}, false},     {{2026, 12, 5, 24, 0, 0}, false}, {{2026, 12, 5, 23, 60, 0}, false},
        {{2026, 12, 5, 23, 59, 60}, false},  {{2026, 13, 1, 8, 0, 0}, false},  {{2026, 0, 1, 8, 0, 0}, false},
        {{2026, 12, 0, 8, 0, 0}, false},     {{2026, 12, 5, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const std::variant<UploadFields, HeldBack> request = requestOf(liveRow(c.at));
        const std::string shown = (c.at.paddedDateText() + u' ' + c.at.timeText()).toStdString();
        // ASSERT rather than EXPECT, since std::get throws on the wrong alternative.
        if (c.sent) {
            ASSERT_TRUE(std::holds_alternative<UploadFields>(request)) << shown;
            EXPECT_EQ(std::get<UploadFields>(request).date, c.at.liveDateText()) << shown;
        } else {
            ASSERT_TRUE(std::holds_alternative<HeldBack>(request)) << shown;
            EXPECT_EQ(std::get<HeldBack>(request), HeldBack::ImpossibleDate) << shown;
        }
    }
}

TEST(UploadRequest, PiecesThatAreNoDateOrTimeAreHeldBack) {
    for (const auto& [date, time] :
         {std::pair{"2026-12-05", "08:05"}, std::pair{"2026-12", "08:05:09"}, std::pair{"2026-12-05 ", "08:05:09"},
          std::pair{"2026-1x-05", "08:05:09"}, std::pair{"", ""}, std::pair{"+2026-12-05", "08:05:09"}}) {
        EXPECT_FALSE(isPossiblePunchTime(QString::fromLatin1(date), QString::fromLatin1(time))) << date << ' ' << time;
    }
    // The same moment in full form passes, so the pairs above fail for their shape: seconds or day
    // missing, a trailing space, a letter, a sign, or nothing at all.
    EXPECT_TRUE(isPossiblePunchTime(QStringLiteral("2026-12-05"), QStringLiteral("08:05:09")));
}

TEST(UploadRequest, ARefusalThatIsNoTextIsNotShownAsText) {
    // The unreadable body is replaced by the HTTP status, while readable text is quoted without
    // it.
    UploadReply binary{false, 502, QStringLiteral("\u001f\ufffd\b\ufffd\ufffd")};
    EXPECT_EQ(refusalCause(binary), QStringLiteral("HTTP 502, jawaban bukan teks"));
    UploadReply text{false, 200, QStringLiteral("false")};
    EXPECT_EQ(refusalCause(text), QStringLiteral("jawaban \"false\""));
}

}  // namespace
}  // namespace station
