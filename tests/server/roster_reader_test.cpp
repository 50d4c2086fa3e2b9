#include "roster_reader.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace station {
namespace {

RosterEntry entry(const char* nip, const char* nama, const char* golongan, const char* ruang, const char* finger) {
    return {QString::fromUtf8(nip), QString::fromUtf8(nama), QString::fromUtf8(golongan), QString::fromUtf8(ruang),
            QString::fromUtf8(finger)};
}

TEST(RosterReader, ItemsInDocumentOrderWithNestedOuterFirst) {
    const RosterReading reading = readRoster(R"(<?xml version="1.0" encoding="utf-8"?>
<xml>
  <item><nip>1</nip><nama>Ani</nama><golongan>III</golongan><ruang>a</ruang><finger_id>10</finger_id>
    <item><nip>2</nip><nama>Budi</nama><golongan>II</golongan><ruang>b</ruang><finger_id>20</finger_id></item>
  </item>
  <group><item><nip>3</nip><nama>Citra</nama><golongan>IV</golongan><ruang>c</ruang><finger_id>30</finger_id></item></group>
</xml>)");
    EXPECT_TRUE(reading.wellFormed);
    EXPECT_TRUE(reading.holdsRoster());
    EXPECT_EQ(reading.entries,
              (QList<RosterEntry>{entry("1", "Ani", "III", "a", "10"), entry("2", "Budi", "II", "b", "20"),
                                  entry("3", "Citra", "IV", "c", "30")}));
}

TEST(RosterReader, FieldTextAsTheDocumentHoldsIt) {
    // A missing child gives the empty text; only direct children count, the first of a name wins; text content
    // takes descendants and CDATA; predefined entities are decoded; nothing is trimmed; attributes do not matter.
    const RosterReading reading = readRoster(R"(<r>
<item id="9"><nama>  Dewi  </nama><finger_id>4</finger_id><finger_id>5</finger_id><x><nip>99</nip></x></item>
<item><nip>7</nip><nama>O'Brien &amp; "Sons"; DROP TABLE tbpegawai;--</nama><golongan><b>I</b>V</golongan><ruang><![CDATA[<d>]]></ruang></item>
</r>)");
    ASSERT_TRUE(reading.wellFormed);
    EXPECT_EQ(reading.entries,
              (QList<RosterEntry>{entry("", "  Dewi  ", "", "", "4"),
                                  entry("7", "O'Brien & \"Sons\"; DROP TABLE tbpegawai;--", "IV", "<d>", "")}));
}

TEST(RosterReader, EncodingDeclarationIsHonoured) {
    const RosterReading reading =
        readRoster("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><item><nama>Jos\xe9</nama></item></r>");
    ASSERT_EQ(reading.entries.size(), 1);
    EXPECT_EQ(reading.entries[0].nama, QStringLiteral("Jos\u00e9"));
}

TEST(RosterReader, WellFormedWithoutItemsHoldsNoRoster) {
    for (const char* reply : {"<xml></xml>", "<html><body>Error 500</body></html>", "<items><Item/></items>"}) {
        const RosterReading reading = readRoster(reply);
        EXPECT_TRUE(reading.wellFormed) << reply;
        EXPECT_TRUE(reading.entries.isEmpty()) << reply;
        EXPECT_FALSE(reading.holdsRoster()) << reply;
    }
}

TEST(RosterReader, RefusesWhatIsNotAPlainWellFormedDocument) {
    const QByteArray deep =
        QByteArray("<a>").repeated(kMaxRosterDepth + 1) + "<item/>" + QByteArray("</a>").repeated(kMaxRosterDepth + 1);
    const QByteArray refused[] = {
        "",
        "garbage <<< not xml",
        "<xml><item><nip>1</nip></item>",              // unclosed
        "<xml><item><nip>1</nip></item></xml><xml/>",  // two roots
        "<xml><item><nip>&nbsp;</nip></item></xml>",   // undeclared entity
        "\x89PNG\r\n\x1a\n binary",
        deep,
        // An external entity: never fetched, the whole document refused.
        R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]>
<r><item><nip>&e;</nip></item></r>)",
        // A DTD even without entities.
        R"(<!DOCTYPE r [<!ELEMENT r ANY>]><r><item><nip>1</nip></item></r>)",
    };
    for (const QByteArray& reply : refused) {
        const RosterReading reading = readRoster(reply);
        EXPECT_FALSE(reading.wellFormed) << reply.left(80).toStdString();
        EXPECT_TRUE(reading.entries.isEmpty()) << reply.left(80).toStdString();
    }
}

TEST(RosterReader, BillionLaughsIsRefusedQuickly) {
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        QByteArray previous = i == 1 ? "lol" : "lol" + QByteArray::number(i - 1);
        bomb += "<!ENTITY lol" + QByteArray::number(i) + " \"" + ("&" + previous + ";").repeated(10) + "\">\n";
    }
    bomb += "]>\n<lolz><item><nip>&lol9;</nip></item></lolz>";
    QElapsedTimer timer;
    timer.start();
    const RosterReading reading = readRoster(bomb);
    EXPECT_FALSE(reading.wellFormed);
    EXPECT_TRUE(reading.entries.isEmpty());
    // Expanded, the document would be gigabytes; refused, it costs what reading a few hundred bytes costs.
    EXPECT_LT(timer.elapsed(), 1000);
}

}  // namespace
}  // namespace station
