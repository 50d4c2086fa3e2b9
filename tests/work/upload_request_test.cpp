/*
 * Builds stored rows from record texts, passes them to requestOf and checks which of two answers
 * comes back: a RecordedPunch to send or a HeldBack reason. The two row helpers differ in where
 * the stored data comes from: one has the live capture's builder make it from a moment, the other
 * takes any stored text as it stands. Tables then cover the calendar's edges, broken date and time
 * pieces, and the exact form body made from whole records. The last test leaves rows aside and
 * checks how a refused upload's reply is worded.
 */
#include "upload_request.h"

#include "attendance_record.h"
#include "attendance_upload.h"
#include "codec.h"
#include "upload_form.h"

#include <gtest/gtest.h>

namespace station {
namespace {

// A row as the live capture stores it.
PendingRow liveRow(const CivilTime& at) {
    // The builder's result is dereferenced unchecked, so it has to give a row even for a moment
    // that never existed; the impossible dates below count on being stored first and held back
    // only by requestOf.
    return PendingRow::read(1, buildRealtimePunch({QStringLiteral("7"), at, QStringLiteral("U1")})->data);
}

// A row as stored, whoever wrote it.
PendingRow storedRow(const QString& data) {
    // Takes the data already scrambled. Callers with a plain record text run it through
    // shiftEncode first; one that wants data which cannot be unscrambled passes it raw.
    return PendingRow::read(1, data);
}

// The range runs from 2000-01-01 00:00:00 to 2099-12-31 23:59:59, both included, and each field
// must be real within it: 2024-02-29 goes out because 2024 is a leap year, while 2025-02-29 is
// held back.
TEST(UploadRequest, ARowIsSentOnlyWhenItsMomentExistedInTheTerminalsCalendar) {
    struct Case {
        CivilTime at;
        bool sent;
    };
    const Case cases[] = {
        {{2026, 12, 5, 8, 5, 9}, true},      {{2000, 1, 1, 0, 0, 0}, true},    {{2099, 12, 31, 23, 59, 59}, true},
        {{2024, 2, 29, 12, 0, 0}, true},     {{9999, 1, 1, 8, 0, 0}, false},   {{1000, 1, 1, 8, 0, 0}, false},
        {{1999, 12, 31, 23, 59, 59}, false}, {{2100, 1, 1, 0, 0, 0}, false},   {{2026, 2, 30, 8, 0, 0}, false},
        {{2025, 2, 29, 8, 0, 0}, false},     {{2026, 12, 5, 24, 0, 0}, false}, {{2026, 12, 5, 23, 60, 0}, false},
        {{2026, 12, 5, 23, 59, 60}, false},  {{2026, 13, 1, 8, 0, 0}, false},  {{2026, 0, 1, 8, 0, 0}, false},
        {{2026, 12, 0, 8, 0, 0}, false},     {{2026, 12, 5, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const std::variant<RecordedPunch, HeldBack> request = requestOf(liveRow(c.at));
        // The moment in padded form, used only to tell in a failure message which case of the
        // table broke.
        const std::string shown = (c.at.paddedDateText() + u' ' + c.at.timeText()).toStdString();
        if (c.sent) {
            // The ASSERT leaves the test on a mismatch, before std::get would throw on a variant
            // holding the other alternative.
            ASSERT_TRUE(std::holds_alternative<RecordedPunch>(request)) << shown;
            EXPECT_EQ(std::get<RecordedPunch>(request).dateText, c.at.liveDateText()) << shown;
        } else {
            ASSERT_TRUE(std::holds_alternative<HeldBack>(request)) << shown;
            EXPECT_EQ(std::get<HeldBack>(request), HeldBack::ImpossibleDate) << shown;
        }
    }
}

TEST(UploadRequest, PiecesThatAreNoDateOrTimeAreHeldBack) {
    // Only the date and time pieces vary; the finger ID and unit stay valid, so a row held back
    // here is held back for its date or time.
    auto request = [](const char* date, const char* time) {
        return requestOf(storedRow(
            *shiftEncode(QStringLiteral("7|%1|%2|U1").arg(QString::fromLatin1(date), QString::fromLatin1(time)))));
    };
    // In turn: a time without seconds, a date without a day, a space after the date, a letter
    // within the month, both pieces empty, and a plus sign before the year.
    for (const auto& [date, time] :
         {std::pair{"2026-12-05", "08:05"}, std::pair{"2026-12", "08:05:09"}, std::pair{"2026-12-05 ", "08:05:09"},
          std::pair{"2026-1x-05", "08:05:09"}, std::pair{"", ""}, std::pair{"+2026-12-05", "08:05:09"}}) {
        const std::variant<RecordedPunch, HeldBack> held = request(date, time);
        ASSERT_TRUE(std::holds_alternative<HeldBack>(held)) << date << ' ' << time;
        EXPECT_EQ(std::get<HeldBack>(held), HeldBack::ImpossibleDate) << date << ' ' << time;
    }
    // The same helper with good pieces is sent, which shows that the rows above were not held back
    // by the way they are built.
    EXPECT_TRUE(std::holds_alternative<RecordedPunch>(request("2026-12-05", "08:05:09")));
}

// Rows as they may be stored: by this version's two builders, by older versions and other programs, by hand. Each
// goes out exactly as stored (its date and time pieces and the whole record text as they are), or is held back
// for its reason; nothing is written anew from the value it was read as.
TEST(UploadRequest, EveryStoredRecordTextGoesOutAsStoredOrIsHeldBackForItsReason) {
    // A null body marks a row to be held back, and why is read only then. Such a row must name its
    // reason: the default, Undecodable, does not fit a text that shiftEncode has just encoded.
    struct Case {
        const char* recordText;
        const char* body;  // null: held back
        HeldBack why = HeldBack::Undecodable;
    };
    const Case cases[] = {
        {"25|2026-12-05|07:05:09|U1",
         "SatuanOrganisasiID=U1&finger_id=25&tanggal=2026-12-05&jam=07:05:09&data=25|2026-12-05|07:05:09|U1"},
        // Older forms and other writers: unpadded pieces, padded ones, spaces kept inside.
        {"7|2026-1-5|8:5:9|U1",
         "SatuanOrganisasiID=U1&finger_id=7&tanggal=2026-1-5&jam=8:5:9&data=7|2026-1-5|8:5:9|U1"},
        {"7|2026-01-5|08:05:9|U1",
         "SatuanOrganisasiID=U1&finger_id=7&tanggal=2026-01-5&jam=08:05:9&data=7|2026-01-5|08:05:9|U1"},
        {"7|2026-0012-0005|0008:0005:0009|U1",
         "SatuanOrganisasiID=U1&finger_id=7&tanggal=2026-0012-0005&jam=0008:0005:0009&"
         "data=7|2026-0012-0005|0008:0005:0009|U1"},
        {"007 | 2026-12-05|08:05:09|U 1 ", nullptr, HeldBack::ImpossibleDate},
        {"007 |2026-12-05|08:05:09|U 1 ",
         "SatuanOrganisasiID=U 1 &finger_id=007 &tanggal=2026-12-05&jam=08:05:09&data=007 |2026-12-05|08:05:09|U 1 "},
        {"|2026-12-05|08:05:09|",
         "SatuanOrganisasiID=&finger_id=&tanggal=2026-12-05&jam=08:05:09&data=|2026-12-05|08:05:09|"},
        {"7&x=1|2026-12-05|08:05:09|U+%",
         "SatuanOrganisasiID=U%2B%25&finger_id=7%26x%3D1&tanggal=2026-12-05&jam=08:05:09&"
         "data=7%26x%3D1|2026-12-05|08:05:09|U%2B%25"},
        {"7|2000-01-01|00:00:00|U1",
         "SatuanOrganisasiID=U1&finger_id=7&tanggal=2000-01-01&jam=00:00:00&data=7|2000-01-01|00:00:00|U1"},
        {"7|2099-12-31|23:59:59|U1",
         "SatuanOrganisasiID=U1&finger_id=7&tanggal=2099-12-31&jam=23:59:59&data=7|2099-12-31|23:59:59|U1"},
        // Outside the terminal's calendar, or never a moment at all.
        {"7|0026-01-02|03:04:05|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|26-01-02|03:04:05|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|1999-12-31|23:59:59|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|2100-01-01|00:00:00|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|2026-02-29|08:00:00|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|2026-12-05|24:00:00|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|02026-12-05|08:05:09|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|2026-12-05|08:05:09.5|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|2026/12/05|08:05:09|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|-2026-12-05|08:05:09|U1", nullptr, HeldBack::ImpossibleDate},
        {"7|d|t|U1", nullptr, HeldBack::ImpossibleDate},
        {"|||", nullptr, HeldBack::ImpossibleDate},
        // Not four pieces.
        {"7|2026-12-05|08:05:09", nullptr, HeldBack::NotFourPieces},
        {"7|2026-12-05|08:05:09|U|1", nullptr, HeldBack::NotFourPieces},
        {"", nullptr, HeldBack::NotFourPieces},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.recordText);
        const std::optional<QString> data = shiftEncode(text);
        // Checked before the dereference below, since shiftEncode may return nothing.
        ASSERT_TRUE(data) << c.recordText;
        const auto request = requestOf(storedRow(*data));
        if (c.body) {
            ASSERT_TRUE(std::holds_alternative<RecordedPunch>(request)) << c.recordText;
            // Compares the whole body, so field order and escaping count too. In 7&x=1 the & and =
            // become %26 and %3D, both in finger_id and inside data, while the bars, colons and
            // spaces stay as they are.
            EXPECT_EQ(uploadFormBody(std::get<RecordedPunch>(request)), QString::fromUtf8(c.body)) << c.recordText;
        } else {
            ASSERT_TRUE(std::holds_alternative<HeldBack>(request)) << c.recordText;
            EXPECT_EQ(std::get<HeldBack>(request), c.why) << c.recordText;
        }
    }
    // A stored form that does not unscramble: a character the shift would take past the single-byte codes.
    const auto undecodable = requestOf(storedRow(QStringLiteral("7|\u20ac")));
    // This row skips shiftEncode and so reaches a reason the table above cannot: its texts are all
    // encoded before they are stored.
    ASSERT_TRUE(std::holds_alternative<HeldBack>(undecodable));
    EXPECT_EQ(std::get<HeldBack>(undecodable), HeldBack::Undecodable);
}

// Control and replacement characters make the first reply unfit to show, so its cause gives the
// HTTP status instead. The second is readable and is quoted, without its status of 200.
TEST(UploadRequest, ARefusalThatIsNoTextIsNotShownAsText) {
    UploadReply binary{false, 502, QStringLiteral("\u001f\ufffd\b\ufffd\ufffd")};
    EXPECT_EQ(refusalCause(binary), QStringLiteral("HTTP 502, jawaban bukan teks"));
    UploadReply text{false, 200, QStringLiteral("false")};
    EXPECT_EQ(refusalCause(text), QStringLiteral("jawaban \"false\""));
}

}  // namespace
}  // namespace station
