#include "upload_form.h"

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
    EXPECT_EQ(uploadFormBody(QStringLiteral("7|2026-1-05|08:05:09|U 1")),
              QStringLiteral("SatuanOrganisasiID=U 1&finger_id=7&tanggal=2026-1-05&jam=08:05:09&data=7|2026-1-05|"
                             "08:05:09|U 1"));
    // A unit id holding "|" gives more pieces: piece 3 is the part before it, and data carries the whole text.
    EXPECT_EQ(uploadFormBody(QStringLiteral("7|d|t|A|B")),
              QStringLiteral("SatuanOrganisasiID=A&finger_id=7&tanggal=d&jam=t&data=7|d|t|A|B"));
    EXPECT_EQ(uploadFormBody(QStringLiteral("|||")),
              QStringLiteral("SatuanOrganisasiID=&finger_id=&tanggal=&jam=&data=|||"));
}

TEST(UploadForm, AValueCannotAddOrReplaceAField) {
    // An enroll number from the terminal is outside input.
    EXPECT_EQ(
        uploadFormBody(QStringLiteral("7&finger_id=9|2026-01-05|08:05:09|U1=%+")),
        QStringLiteral("SatuanOrganisasiID=U1%3D%25%2B&finger_id=7%26finger_id%3D9&tanggal=2026-01-05&jam=08:05:09"
                       "&data=7%26finger_id%3D9|2026-01-05|08:05:09|U1%3D%25%2B"));
}

TEST(UploadForm, FewerThanFourPiecesGiveNoBody) {
    for (const char* text : {"", "7", "7|2026-01-05|08:05:09", "||"}) {
        EXPECT_FALSE(uploadFormBody(QString::fromUtf8(text)).has_value()) << text;
    }
}

}  // namespace
}  // namespace station
