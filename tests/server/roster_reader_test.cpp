/*
 * Feeds literal reply bytes, some with a Content-Type value, to readRoster and checks the
 * RosterReading that comes back. Three answers have to be kept apart: wellFormed tells whether the
 * markup was accepted, tooLarge whether a size bound was passed, and holdsRoster() whether some
 * item carries a usable finger_id. A reply can be well formed, even with entries, and still hold
 * no roster. The refusal cases also check that entries is empty, so that a caller is not handed
 * the part read before the fault. The tests share no state and may run in any order.
 */
#include "roster_reader.h"

#include <QElapsedTimer>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace station {
namespace {

// The arguments follow the field order of RosterEntry, because the braces fill it by position: two
// swapped arguments would still compile and compare the wrong fields.
RosterEntry entry(const char* nip, const char* nama, const char* golongan, const char* ruang, const char* finger) {
    return {QString::fromUtf8(nip), QString::fromUtf8(nama), QString::fromUtf8(golongan), QString::fromUtf8(ruang),
            QString::fromUtf8(finger)};
}

// WriteBom puts the bytes FF FE in front of the text, the mark by which the encoding is
// recognised. encode() returns a deferred conversion; returning it as QByteArray carries it out
// while the encoder still exists.
QByteArray utf16WithBom(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

// Entries are ordered by where each item starts: item 2 opens inside item 1, before that one has
// closed, yet comes after it. Item 3 sits in a group element, so an item counts at whatever depth
// it stands here. The outer item must also keep its own fields and not take those of the item
// inside it.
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
    EXPECT_FALSE(reading.tooLarge);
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

// The cases fix an order of precedence: byte order mark, then Content-Type, then the document's
// declaration, then UTF-8 if the bytes are valid, else Windows-1252. Byte 0x92 tells these apart:
// it is U+2019 in Windows-1252, a control character in strict Latin-1, and invalid when it stands
// alone in UTF-8.
TEST(RosterReader, TextIsDecodedByTheDeclaredCharsetElseUtf8ElseWindows1252) {
    struct Case {
        const char* name;
        QByteArray reply;
        QByteArray contentType;
        QString nama;
    };
    const QString apostrophe = QStringLiteral("Ma\u2019ruf");
    // A hex escape takes in every hex digit that follows it, so the letter after \x92 matters: the
    // r ends the escape, while a letter from a to f would become part of the byte.
    const Case cases[] = {
        {"undeclared, not UTF-8", "<r><item><nama>Ma\x92ruf</nama></item></r>", {}, apostrophe},
        {"undeclared, UTF-8",
         "<r><item><nama>Ma\xe2\x80\x99ruf Jos\xc3\xa9</nama></item></r>",
         {},
         QStringLiteral("Ma\u2019ruf Jos\u00e9")},
        {"declared in the document",
         "<?xml version='1.0' encoding='windows-1252'?><r><item><nama>Ma\x92ruf</nama></item></r>",
         {},
         apostrophe},
        {"Latin-1 read as its superset",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><item><nama>Ma\x92ruf</nama></item></r>",
         {},
         apostrophe},
        {"Content-Type outranks the declaration",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><item><nama>Ma\x92ruf</nama></item></r>",
         "text/xml; charset=\"windows-1252\"", apostrophe},
        {"Content-Type UTF-8", "<r><item><nama>Jos\xc3\xa9</nama></item></r>", "application/xml;charset=UTF-8",
         QStringLiteral("Jos\u00e9")},
        // A wrong byte under a declared charset costs that character only, not the roster.
        {"declared UTF-8, one byte not",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><item><nama>Ma\x92ruf</nama></item></r>",
         {},
         QStringLiteral("Ma\ufffdruf")},
        {"unknown charset counts as none", "<r><item><nama>Ma\x92ruf</nama></item></r>", "text/xml; charset=x-nonesuch",
         apostrophe},
        {"UTF-16 with its byte order mark", utf16WithBom(QStringLiteral("<r><item><nama>\u2019</nama></item></r>")),
         "text/xml; charset=windows-1252", QStringLiteral("\u2019")},
    };
    for (const Case& c : cases) {
        const RosterReading reading = readRoster(c.reply, c.contentType);
        // ASSERT rather than EXPECT, since entries[0] on the next line must exist. The first
        // failing case therefore ends the loop, and its name says which it was.
        ASSERT_EQ(reading.entries.size(), 1) << c.name;
        EXPECT_EQ(reading.entries[0].nama, c.nama) << c.name;
    }
}

// The number of items does not make a roster: a thousand empty ones do not, nor does an item with
// a name whose finger_id is a single space.
TEST(RosterReader, ItemsWithoutAFingerIdHoldNoRoster) {
    QByteArray empties = "<xml>";
    for (int i = 0; i < 1000; ++i) {
        empties += "<item/>";
    }
    for (const QByteArray& reply :
         {empties + "</xml>",
          QByteArray("<xml><item><nip>1</nip><nama>Ani</nama><finger_id> </finger_id></item></xml>")}) {
        const RosterReading reading = readRoster(reply);
        EXPECT_TRUE(reading.wellFormed);
        // The entries are still handed over here, so a caller that tested only for an empty list
        // would take this reply for a roster. holdsRoster() is the question to ask.
        EXPECT_FALSE(reading.entries.isEmpty());
        EXPECT_FALSE(reading.holdsRoster()) << reply.left(80).toStdString();
    }
    // One item with a finger_id is enough, even beside an empty one.
    EXPECT_TRUE(readRoster("<xml><item/><item><finger_id>7</finger_id></item></xml>").holdsRoster());
}

// Each of the four replies goes past a different bound: items, nodes, collected text and raw
// bytes.
TEST(RosterReader, RepliesBeyondTheSizeBoundsAreRefusedWhole) {
    QByteArray manyItems = "<xml>";
    // Counting from 0 up to and including the bound makes one item more than is allowed.
    for (qsizetype i = 0; i <= kMaxRosterItems; ++i) {
        manyItems += "<item><finger_id>1</finger_id></item>";
    }
    QByteArray manyNodes = "<xml><item><finger_id>1</finger_id></item>";
    for (qsizetype i = 0; i <= kMaxRosterNodes; ++i) {
        manyNodes += "<a/>";
    }
    // Fields of nested items take the text of every item inside them once more.
    QByteArray nested;
    // Each level opens two elements, item and nama, so half the depth bound less one keeps the
    // nesting within kMaxRosterDepth. Deeper, the reply would be refused for its depth and not for
    // its text.
    const int levels = kMaxRosterDepth / 2 - 1;
    for (int i = 0; i < levels; ++i) {
        nested += "<item><nama>";
    }
    // The reply holds these characters once, but every enclosing nama collects them again: ten
    // levels would already give 2,000,000 characters.
    nested += QByteArray(200000, 'x');
    for (int i = 0; i < levels; ++i) {
        nested += "</nama><finger_id>1</finger_id></item>";
    }
    QByteArray tooManyBytes = "<xml><item><finger_id>1</finger_id><nama>";
    // The filler alone is as long as the byte bound, so the markup around it takes the reply over.
    tooManyBytes += QByteArray(kMaxRosterBytes, 'x') + "</nama></item></xml>";
    for (const QByteArray& reply : {manyItems + "</xml>", manyNodes + "</xml>", nested, tooManyBytes}) {
        const RosterReading reading = readRoster(reply);
        EXPECT_TRUE(reading.tooLarge) << reply.left(60).toStdString();
        EXPECT_FALSE(reading.holdsRoster());
        EXPECT_TRUE(reading.entries.isEmpty());
    }
}

// An HTML error page can be well formed, so wellFormed alone does not show that a roster came.
// Element names match in full and by case: neither items nor Item is an item.
TEST(RosterReader, WellFormedWithoutItemsHoldsNoRoster) {
    for (const char* reply : {"<xml></xml>", "<html><body>Error 500</body></html>", "<items><Item/></items>"}) {
        const RosterReading reading = readRoster(reply);
        EXPECT_TRUE(reading.wellFormed) << reply;
        EXPECT_TRUE(reading.entries.isEmpty()) << reply;
        EXPECT_FALSE(reading.holdsRoster()) << reply;
    }
}

TEST(RosterReader, RefusesWhatIsNotAPlainWellFormedDocument) {
    // One level more than kMaxRosterDepth, with balanced tags, so only the depth can be the cause.
    // Such a reply counts as not well formed, unlike the oversized ones, which set tooLarge.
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
        // Some of these replies contain a complete item before the fault, such as the one with two
        // roots. What was read up to there must be dropped.
        EXPECT_TRUE(reading.entries.isEmpty()) << reply.left(80).toStdString();
    }
}

// Each entity names the one before it ten times, so lol9 stands for 10^9 copies of a three-letter
// word, about 3 GB of text.
TEST(RosterReader, BillionLaughsIsRefusedQuickly) {
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        // The first level refers to the plain lol, as there is no lol0; level 2 refers to lol1,
        // and so on.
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
