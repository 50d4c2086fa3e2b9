#include "codec.h"
#include "credentials.h"
#include "folder_file.h"
#include "settings.h"
#include "status_words.h"
#include "temp_station.h"
#include "text.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace station;
using station::testing::TempStation;

namespace {

// Builds text from bare codes, so a test can hit the exact edges of the range, most of which have
// no readable literal. The codes are not checked here.
QString latin1(std::initializer_list<int> codes) {
    QString text;
    for (int code : codes) {
        text.append(QChar(static_cast<char16_t>(code)));
    }
    return text;
}

}  // namespace

TEST(Codec, RecordTextsRoundTripAndKeepTheirLength) {
    // The last text holds the two extremes that can be encoded: kScrambleOffset becomes 0, and 255
    // becomes 255 - kScrambleOffset.
    for (const QString& text : {QString(), QStringLiteral("25|2026-12-05|07:05:09|U1"),
                                QStringLiteral("  abc XYZ 0189 |-:  "), latin1({kScrambleOffset, 255})}) {
        const std::optional<QString> encoded = shiftEncode(text);
        ASSERT_TRUE(encoded) << text.toStdString();
        EXPECT_EQ(encoded->size(), text.size());
        EXPECT_EQ(shiftDecode(*encoded), text);
    }
}

TEST(Codec, ShiftsEachCodeByTheOffsetWithoutWrapping) {
    // Encoding subtracts and decoding adds. A round trip alone would also pass with the two
    // directions swapped, so each is pinned here by itself.
    EXPECT_EQ(shiftEncode(QStringLiteral("A")), latin1({'A' - kScrambleOffset}));
    EXPECT_EQ(shiftDecode(QStringLiteral("A")), latin1({'A' + kScrambleOffset}));
    // Codes that would leave 0..255 are errors, never taken modulo 256.
    EXPECT_FALSE(shiftEncode(latin1({'a', kScrambleOffset - 1})));
    // The second code would become exactly 256, one too many. The valid letter before it shows
    // that one bad code fails the whole text instead of shortening it.
    EXPECT_FALSE(shiftDecode(latin1({'a', 256 - kScrambleOffset})));
    EXPECT_FALSE(shiftEncode(QStringLiteral("\u20AC")));  // not a single-byte character
    // The highest code that still decodes: it lands on 255 exactly.
    EXPECT_TRUE(shiftDecode(latin1({255 - kScrambleOffset})));
}

TEST(Settings, DecodeEveryByteOfTheFileUntrimmed) {
    TempStation station;
    const struct {
        QByteArray bytes;
        QString value;
    } cases[] = {
        {QByteArray(), QString()},
        {shiftEncode(QStringLiteral(" 10.0.0.5 "))->toLatin1(), QStringLiteral(" 10.0.0.5 ")},
        // A line break at the end is part of the value, shifted up like every other byte.
        {shiftEncode(QStringLiteral("host"))->toLatin1() + "\r\n",
         QStringLiteral("host") + latin1({'\r' + kScrambleOffset, '\n' + kScrambleOffset})},
    };
    for (const auto& c : cases) {
        station.writeRaw(QStringLiteral("node1.txt"), c.bytes);
        StatusOr<QString> value = readSettingFile(station.folder(), QStringLiteral("node1.txt"));
        ASSERT_TRUE(value) << describeStatus(value.status()).toStdString();
        EXPECT_EQ(*value, c.value);
        EXPECT_EQ(value->size(), c.bytes.size());
    }
}

TEST(Settings, LoadReadsTheThreeFiles) {
    // Three different values, so that a file read into the wrong field fails the test.
    TempStation station({QStringLiteral("U 7"), QStringLiteral("server:81"), QStringLiteral("127.0.0.9")});
    StatusOr<Settings> settings = loadSettings(station.folder());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->unitId, QStringLiteral("U 7"));
    EXPECT_EQ(settings->serverHost, QStringLiteral("server:81"));
    EXPECT_EQ(settings->terminalIp, QStringLiteral("127.0.0.9"));
}

TEST(Settings, MissingOrUndecodableFileNamesTheFile) {
    TempStation station;
    QFile::remove(station.filePath(QStringLiteral("node2.txt")));
    StatusOr<Settings> missing = loadSettings(station.folder());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(describeStatus(missing.status()).contains(QStringLiteral("node2.txt")));

    station.writeRaw(QStringLiteral("node2.txt"), "ok");
    station.writeRaw(QStringLiteral("skpd.txt"), QByteArray("U\xFF", 2));  // 0xFF + offset leaves the byte range
    StatusOr<Settings> undecodable = loadSettings(station.folder());
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(describeStatus(undecodable.status()).contains(QStringLiteral("skpd.txt")));
}

// The station runs without its server when node1.txt gives nothing to read: that is kept as the reason, and the
// other settings are read all the same. A file that is no settings file of the station's (a link, another's) still
// stops the reading, as ca.pem swapped for a link does.
TEST(Settings, Node1ThatCannotBeReadIsKeptAsTheReasonButAPlantedFileStops) {
    TempStation station({QStringLiteral("U1"), QStringLiteral("server:81"), QStringLiteral("127.0.0.9")});
    QFile::remove(station.filePath(QStringLiteral("node1.txt")));
    StatusOr<Settings> missing = loadSettings(station.folder());
    ASSERT_TRUE(missing) << describeStatus(missing.status()).toStdString();
    EXPECT_TRUE(missing->serverHostRead.isNotFound());
    EXPECT_TRUE(missing->serverHost.isEmpty());
    EXPECT_EQ(missing->terminalIp, QStringLiteral("127.0.0.9"));

    ASSERT_TRUE(
        QFile::link(station.filePath(QStringLiteral("node2.txt")), station.filePath(QStringLiteral("node1.txt"))));
    StatusOr<Settings> linked = loadSettings(station.folder());
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.status().isUnsafe());

    QFile::remove(station.filePath(QStringLiteral("node1.txt")));
    station.writeSetting(QStringLiteral("node1.txt"), QStringLiteral("https://server"));
    ASSERT_TRUE(QFile::link(station.filePath(QStringLiteral("node2.txt")), station.filePath(QStringLiteral("ca.pem"))));
    StatusOr<Settings> caLinked = loadSettings(station.folder());
    ASSERT_FALSE(caLinked);
    EXPECT_TRUE(describeStatus(caLinked.status()).contains(QStringLiteral("ca.pem")))
        << describeStatus(caLinked.status()).toStdString();
}

// A FIFO would block the start before the window (and SIGTERM with it); a huge file would be read whole into
// memory. Both are refused at once, naming the file, as a missing one is.
TEST(Settings, OnlySmallRegularFilesAreRead) {
    TempStation station;
    const QString path = station.filePath(QStringLiteral("skpd.txt"));
    const auto replaceWith = [&](const std::function<void()>& make) {
        QFile::remove(path);
        QDir(station.folder()).rmdir(QStringLiteral("skpd.txt"));
        make();
    };
    const QByteArray native = QFile::encodeName(path);
    const struct {
        const char* what;
        std::function<void()> make;
        bool readable;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0644), 0); }, false},
        {"a folder", [&] { ASSERT_TRUE(QDir(station.folder()).mkdir(QStringLiteral("skpd.txt"))); }, false},
        // Sparse: 400 MB long, nothing on the disk.
        {"a 400 MB file",
         [&] {
             station.writeRaw(QStringLiteral("skpd.txt"), "U1");
             ASSERT_TRUE(QFile::resize(path, 400'000'000));
         },
         false},
        {"one byte over the limit",
         [&] { station.writeRaw(QStringLiteral("skpd.txt"), QByteArray(kMaxSettingFileBytes + 1, 'A')); }, false},
        {"exactly the limit",
         [&] { station.writeRaw(QStringLiteral("skpd.txt"), QByteArray(kMaxSettingFileBytes, 'A')); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        replaceWith(c.make);
        StatusOr<QString> value = readSettingFile(station.folder(), QStringLiteral("skpd.txt"));
        EXPECT_EQ(value.isOk(), c.readable) << describeStatus(value.status()).toStdString();
        if (!c.readable) {
            EXPECT_TRUE(describeStatus(value.status()).contains(QStringLiteral("skpd.txt")));
        } else {
            EXPECT_EQ(value->size(), kMaxSettingFileBytes);
        }
    }
}

TEST(Settings, WriterRoundTripsAndRefusesWhatTheReaderWouldRefuse) {
    TempStation station;
    const QString value = QStringLiteral(" 192.168.1.201\r\n ");
    ASSERT_TRUE(writeSettingFile(station.folder(), QStringLiteral("node2.txt"), value));
    EXPECT_EQ(readSettingFile(station.folder(), QStringLiteral("node2.txt")).value(), value);

    for (const QString& refused : {QString(kMaxSettingFileBytes + 1, u'a'), QStringLiteral("\u20AC")}) {
        Status status = writeSettingFile(station.folder(), QStringLiteral("node2.txt"), refused);
        EXPECT_FALSE(status);
        EXPECT_TRUE(describeStatus(status).contains(QStringLiteral("node2.txt")))
            << describeStatus(status).toStdString();
        EXPECT_EQ(readSettingFile(station.folder(), QStringLiteral("node2.txt")).value(), value)
            << "the old file stays";
    }
}

// node2.txt of a station with one terminal means what it always meant, to the byte: the whole value is the address,
// whatever its spaces and whatever the shifted bytes of a line break at the file's end. Only a value holding a line
// feed, which the codec writes only for one, is a list of terminals.
TEST(TerminalList, OneAddressIsTheWholeValueAndALineFeedMakesAList) {
    using List = QList<TerminalSetting>;
    const QString shiftedLineBreak = latin1({'\r' + kScrambleOffset, '\n' + kScrambleOffset});
    const struct {
        const char* what;
        QString value;
        List terminals;
    } cases[] = {
        {"an address", QStringLiteral("10.0.0.5"), {{QStringLiteral("10.0.0.5"), {}}}},
        {"spaces kept", QStringLiteral(" 10.0.0.5 "), {{QStringLiteral(" 10.0.0.5 "), {}}}},
        {"a line break at the end of the file",
         QStringLiteral("10.0.0.5") + shiftedLineBreak,
         {{QStringLiteral("10.0.0.5") + shiftedLineBreak, {}}}},
        {"an = without a line feed", QStringLiteral("10.0.0.5=Pintu"), {{QStringLiteral("10.0.0.5=Pintu"), {}}}},
        {"the empty file", QString(), {{QString(), {}}}},
        {"one named",
         QStringLiteral("10.0.0.5=Pintu Utara\n"),
         {{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara")}}},
        {"two, trimmed, blank lines skipped, the last line unended",
         QStringLiteral(" 10.0.0.5 = Pintu Utara \n\n  \n10.0.0.6"),
         {{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara")}, {QStringLiteral("10.0.0.6"), {}}}},
        {"a name holding =", QStringLiteral("a=b=c\nd\n"), {{QStringLiteral("a"), QStringLiteral("b=c")}, {"d", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusOr<List> read = readTerminalList(c.value);
        ASSERT_TRUE(read) << describeStatus(read.status()).toStdString();
        EXPECT_EQ(*read, c.terminals);
    }

    QString seventeen;
    for (int i = 1; i <= kMaxTerminals + 1; ++i) {
        seventeen += QStringLiteral("10.0.0.%1\n").arg(i);
    }
    const struct {
        const char* what;
        QString value;
        SettingCause cause;
        const char* told;
    } refused[] = {
        {"no address", QStringLiteral("\n \n"), SettingCause::NoTerminalAddress, "tidak berisi satu pun alamat"},
        {"a name without an address", QStringLiteral("10.0.0.5\n=Pintu\n"), SettingCause::NoTerminalAddress,
         "baris tanpa alamat (\"=Pintu\")"},
        {"one address twice", QStringLiteral("Mesin-A\n10.0.0.6\nmesin-a=Lagi\n"), SettingCause::DuplicateTerminal,
         "alamat mesin-a dua kali"},
        {"too many", seventeen, SettingCause::TooManyTerminals, "berisi 17 Mesin FP, paling banyak 16"},
        {"a long name", QStringLiteral("10.0.0.5=") + QString(kMaxTerminalNameChars + 1, u'n') + u'\n',
         SettingCause::TerminalNameTooLong, "lebih dari 40 huruf"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const StatusOr<List> read = readTerminalList(c.value);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.status().cause<SettingCause>(), c.cause);
        EXPECT_TRUE(describeStatus(read.status()).contains(QString::fromUtf8(c.told)))
            << describeStatus(read.status()).toStdString();
    }
}

// Written, the list reads back as itself; one terminal without a name is written as the file it always was.
TEST(TerminalList, WrittenAndLoadedByTheStation) {
    TempStation station;
    const QList<TerminalSetting> one{{QStringLiteral("192.168.1.201"), {}}};
    EXPECT_EQ(terminalListText(one), QStringLiteral("192.168.1.201"));
    ASSERT_TRUE(writeSettingFile(station.folder(), QStringLiteral("node2.txt"), terminalListText(one)));
    QFile file(station.filePath(QStringLiteral("node2.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), shiftEncode(QStringLiteral("192.168.1.201"))->toLatin1());
    file.close();

    const QList<TerminalSetting> three{{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara")},
                                       {QStringLiteral("10.0.0.6"), {}},
                                       {QStringLiteral("mesin-belakang"), QStringLiteral("Gudang")}};
    for (const QList<TerminalSetting>& terminals :
         {three, QList<TerminalSetting>{{QStringLiteral("10.0.0.5"), QStringLiteral("Lobi")}}}) {
        ASSERT_TRUE(writeSettingFile(station.folder(), QStringLiteral("node2.txt"), terminalListText(terminals)));
        const StatusOr<Settings> settings = loadSettings(station.folder());
        ASSERT_TRUE(settings) << describeStatus(settings.status()).toStdString();
        EXPECT_EQ(settings->terminals(), terminals);
    }

    // A list the station cannot work with stops the start, naming the file.
    station.writeSetting(QStringLiteral("node2.txt"), QStringLiteral("10.0.0.5\n10.0.0.5\n"));
    const StatusOr<Settings> refused = loadSettings(station.folder());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(describeStatus(refused.status()).contains(station.filePath(QStringLiteral("node2.txt"))))
        << describeStatus(refused.status()).toStdString();
}

TEST(Text, TrimSpacesRemovesOnlySpaces) {
    EXPECT_EQ(trimSpaces(u"  a b  "), QStringLiteral("a b"));
    // The outermost characters are a tab and a newline, so trimming stops at once and the spaces
    // inside them stay.
    EXPECT_EQ(trimSpaces(u"\t a \n"), QStringLiteral("\t a \n"));
    EXPECT_EQ(trimSpaces(u"    "), QString());
}

TEST(Credentials, RoundTripOwnerOnlyAndRefusedWhenOthersCanRead) {
    TempStation station;
    EXPECT_EQ(loadCredentials(station.folder()).status.cause<FileCause>(), FileCause::Missing);

    ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("p@ss:word ")}));
    const QString path = station.filePath(QString::fromLatin1(kCredentialsFile));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    CredentialsLoad loaded = loadCredentials(station.folder());
    ASSERT_TRUE(loaded.status.isOk());
    EXPECT_EQ(loaded.credentials.userName, QStringLiteral("kantor"));
    EXPECT_EQ(loaded.credentials.password, QStringLiteral("p@ss:word "));

    ::chmod(QFile::encodeName(path).constData(), 0640);
    loaded = loadCredentials(station.folder());
    EXPECT_EQ(loaded.status.cause<FileCause>(), FileCause::ReadableByOthers);
    EXPECT_TRUE(loaded.credentials.password.isEmpty());
    EXPECT_TRUE(describeStatus(loaded.status).contains(path));
    EXPECT_FALSE(describeStatus(loaded.status).contains(QStringLiteral("p@ss")));
}
