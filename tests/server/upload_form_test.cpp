#include "upload_form.h"

#include "attendance_record.h"
#include "sent_punch.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(UploadForm, AcceptanceByLengthAfterTrimmingSpaces) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true},
        {"  true  ", true},
        {"1234", true},
        {"    ", false},
        {"ok", false},
        {"12345", false},
        {"", false},
        {"true\r\n", false},
        {"abc", false},
        {"\ttrue", false},
        {" a b ", false},
        {"a bc", true},
        {"\xc3\xa9t\xc3\xa9s", true},                 // four characters, six bytes
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", false},  // two characters, four UTF-16 units
    };
    for (const auto& [reply, accepted] : cases) {
        EXPECT_EQ(isAcceptedReply(QString::fromUtf8(reply)), accepted) << '"' << reply << '"';
    }
}

TEST(UploadForm, BodyFromThePiecesUnencoded) {
    EXPECT_EQ(uploadFormBody(testing::sentAs(QStringLiteral("7|2026-1-05|08:05:09|U 1"))),
              QStringLiteral("SatuanOrganisasiID=U 1&finger_id=7&tanggal=2026-1-05&jam=08:05:09&data=7|2026-1-05|"
                             "08:05:09|U 1"));
    EXPECT_EQ(uploadFormBody(testing::sentAs(QStringLiteral("|||"))),
              QStringLiteral("SatuanOrganisasiID=&finger_id=&tanggal=&jam=&data=|||"));
}

TEST(UploadForm, AValueCannotAddOrReplaceAField) {
    // An enroll number from the terminal is outside input.
    EXPECT_EQ(
        uploadFormBody(testing::sentAs(QStringLiteral("7&finger_id=9|2026-01-05|08:05:09|U1=%+"))),
        QStringLiteral("SatuanOrganisasiID=U1%3D%25%2B&finger_id=7%26finger_id%3D9&tanggal=2026-01-05&jam=08:05:09"
                       "&data=7%26finger_id%3D9|2026-01-05|08:05:09|U1%3D%25%2B"));
}

TEST(UploadForm, OnlyARecordOfExactlyFourPiecesGivesABody) {
    // More pieces come from a "|" inside the enroll number or the unit id: which piece is the unit, the date and
    // the time can then not be told, and an enroll number must not choose them.
    for (const char* text : {"", "7", "7|2026-01-05|08:05:09", "||", "7|d|t|A|B",
                             "25|2019-01-01|07:00:00|OTHER-UNIT|2026-01-05|08:05:09|U1"}) {
        const std::variant<RecordedPunch, RecordFault> read = readRecord(QString::fromUtf8(text));
        EXPECT_TRUE(std::holds_alternative<RecordFault>(read) &&
                    std::get<RecordFault>(read) == RecordFault::NotFourPieces)
            << text;
    }
}

TEST(UploadForm, OnlyASuccessStatusAccepts) {
    const std::pair<int, bool> cases[] = {{200, true},  {201, true},  {299, true},  {199, false}, {300, false},
                                          {302, false}, {401, false}, {500, false}, {0, false}};
    for (const auto& [status, accepted] : cases) {
        EXPECT_EQ(isAcceptedUpload(status, QStringLiteral("Gone")), accepted) << status;
    }
    EXPECT_FALSE(isAcceptedUpload(200, QStringLiteral("false")));
}

}  // namespace
}  // namespace station
