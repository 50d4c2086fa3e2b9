// The layers below the work report a kind and details; the operator reads the station's words for them. Each
// failure here is made by the module itself, and its words are compared whole.

#include "status_words.h"

#include "credentials.h"
#include "curl_transport.h"
#include "folder_file.h"
#include "loopback.h"
#include "resolver.h"
#include "server_address.h"
#include "settings.h"
#include "station_lock.h"
#include "station_state_file.h"
#include "store.h"
#include "temp_station.h"
#include "terminal_address.h"
#include "terminal_types.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace station {
namespace {

using testing::TempStation;

// One failure and what it must look like. The kind and the words are checked apart, since callers
// branch on the kind while the operator reads the words.
struct Case {
    const char* name;
    // Spoils the given station as needed and returns the status the module itself gives. It is a
    // std::function because some rows capture a local helper, which a plain function pointer could
    // not hold.
    std::function<Status(const TempStation&)> make;
    Status::Kind kind;
    // %1 stands for the station folder, %2 for the system's words for "no such file".
    const char* words;
};

// Runs each row under its own name in the trace, so a failure tells which row it belongs to. The
// checks are EXPECTs, so one wrong row does not hide those after it.
void checkAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row: rows delete files, change modes and plant links, and none of
        // that may reach the next row. It has to outlive the comparison below, which puts its
        // folder into the expected words.
        const TempStation station;
        const Status status = c.make(station);
        EXPECT_EQ(status.kind(), c.kind);
        // replace() fills in each occurrence of a marker and leaves words without one as they are,
        // so a row may use %1 twice or not at all. The system's own text for ENOENT is asked for
        // at run time because it differs between platforms and languages.
        EXPECT_EQ(describeStatus(status),
                  QString::fromUtf8(c.words)
                      .replace(QStringLiteral("%1"), station.folder())
                      .replace(QStringLiteral("%2"), QString::fromLocal8Bit(std::strerror(ENOENT))));
    }
}

// Keeps only the status of the read and drops the value, which these rows do not need.
Status readSetting(const TempStation& station, const char* name) {
    return readSettingFile(station.folder(), QString::fromLatin1(name)).status();
}

// Each row changes one thing about a station and asks the function that meets it in use. The rows
// about a file that cannot be taken use the plain reader, while those about an unusable value in
// skpd.txt go through loadSettings().
TEST(StatusWords, FolderFilesAreNamedByWhatTheyAreAndWhyTheyAreNotTaken) {
    checkAll({
        {"missing setting",
         [](const TempStation& s) {
             QFile::remove(s.filePath(QStringLiteral("node2.txt")));
             return readSetting(s, "node2.txt");
         },
         Status::Kind::NotFound, "Berkas pengaturan %1/node2.txt tidak ada"},
        {"setting through a link",
         [](const TempStation& s) {
             // The name must be free first, because making a link does not replace a file that is
             // already there.
             QFile::remove(s.filePath(QStringLiteral("skpd.txt")));
             // The target is an ordinary file in the same folder, so the refusal is about the link
             // itself and not about where it leads.
             QFile::link(s.filePath(QStringLiteral("node1.txt")), s.filePath(QStringLiteral("skpd.txt")));
             return readSetting(s, "skpd.txt");
         },
         Status::Kind::Unsafe,
         "Berkas pengaturan %1/skpd.txt adalah tautan simbolik (symlink) dan tidak dibuka: berkas di folder stasiun "
         "harus berkas biasa"},
        {"setting that is a FIFO",
         [](const TempStation& s) {
             // mkfifo() fails on a name that exists, so the ordinary file has to go first.
             QFile::remove(s.filePath(QStringLiteral("skpd.txt")));
             ::mkfifo(QFile::encodeName(s.filePath(QStringLiteral("skpd.txt"))).constData(), 0600);
             // Nothing writes to this FIFO. A plain blocking open for reading would wait for a
             // writer forever, so the reader must find out what it is without hanging.
             return readSetting(s, "skpd.txt");
         },
         Status::Kind::Unsafe, "Berkas pengaturan %1/skpd.txt bukan berkas biasa"},
        {"setting too large",
         [](const TempStation& s) {
             // One byte over the limit: 4096 + 1 gives the 4097 in the expected words, next to the
             // largest size allowed.
             s.writeRaw(QStringLiteral("skpd.txt"), QByteArray(kMaxSettingFileBytes + 1, 'A'));
             return readSetting(s, "skpd.txt");
         },
         Status::Kind::BadValue, "Berkas pengaturan %1/skpd.txt terlalu besar: 4097 byte, paling besar 4096 byte"},
        {"setting not scrambled",
         [](const TempStation& s) {
             s.writeRaw(QStringLiteral("skpd.txt"), QByteArray("U\xFF", 2));
             return readSetting(s, "skpd.txt");
         },
         Status::Kind::Corrupt,
         "Berkas pengaturan %1/skpd.txt rusak: isinya bukan pengaturan yang tersandi dengan benar"},
        {"unit id with the record separator",
         [](const TempStation& s) {
             s.writeSetting(QStringLiteral("skpd.txt"), QStringLiteral("U|1"));
             // The file can be read, but its value cannot be used, which makes this BadValue where
             // the row above is Corrupt.
             return loadSettings(s.folder()).status();
         },
         Status::Kind::BadValue,
         "Berkas pengaturan %1/skpd.txt berisi \"|\", pemisah bagian catatan presensi: tidak satu pun presensi "
         "stasiun ini dapat dikirim ke server. Perbaiki dengan: station-setup init --force"},
        {"value the codec cannot shift",
         [](const TempStation& s) {
             // Refused while writing, so the words name node2.txt alone, without the folder that
             // the reading rows show.
             return writeSettingFile(s.folder(), QStringLiteral("node2.txt"), QStringLiteral("\u20AC"));
         },
         Status::Kind::BadValue, "the value for node2.txt has a character that the settings files cannot hold"},
        {"value too long",
         [](const TempStation& s) {
             // 4097 characters, one too many. The limit is the same constant that bounds the
             // file's size in bytes on reading.
             return writeSettingFile(s.folder(), QStringLiteral("node2.txt"), QString(kMaxSettingFileBytes + 1, u'a'));
         },
         Status::Kind::BadValue, "the value for node2.txt is longer than 4096 characters"},
        {"credentials missing", [](const TempStation& s) { return loadCredentials(s.folder()).status; },
         Status::Kind::NotFound,
         "Kredensial server belum dibuat (%1/credentials tidak ada): presensi tetap direkam, tetapi server dapat "
         "menolak pengiriman. Buat dengan: station-setup init --user NAMA"},
        {"credentials others may read",
         [](const TempStation& s) {
             (void)writeCredentials(s.folder(), {QStringLiteral("kantor"), QStringLiteral("rahasia")});
             ::chmod(QFile::encodeName(s.filePath(QStringLiteral("credentials"))).constData(), 0640);
             // The credentials were just written whole, so the mode is the only thing wrong with
             // them. 0640 lets the group read, and the words show it as 640, without the leading
             // zero that the folder row below prints.
             return loadCredentials(s.folder()).status;
         },
         Status::Kind::Unsafe,
         "Kredensial server %1/credentials tidak dipakai karena dapat dibaca pengguna lain (izin 640). Perbaiki "
         "dengan: chmod 600 %1/credentials"},
        {"credentials of one line",
         [](const TempStation& s) {
             (void)replaceFolderFile(s.filePath(QStringLiteral("credentials")), "kantor");
             // The file holds a user name and no second line. The expected kind is Corrupt and not
             // Unsafe, so the file must get past the check of its mode before its lines are
             // judged.
             return loadCredentials(s.folder()).status;
         },
         Status::Kind::Corrupt,
         "Kredensial server %1/credentials rusak: baris pertama nama pengguna, baris kedua kata sandi"},
        {"state file of another format",
         [](const TempStation& s) {
             // Valid JSON with a format number the reader does not know: the format is checked,
             // not just the syntax. The reader's own English detail follows the station's words
             // unchanged.
             s.writeRaw(QStringLiteral("station-state.json"), R"({"format": 99})");
             return readStationReport(s.folder()).status();
         },
         Status::Kind::Corrupt,
         "Berkas keadaan %1/station-state.json rusak: format 99, which this reader does not know (it reads 1)"},
        {"lock file through a link",
         [](const TempStation& s) {
             // No file is removed first here, unlike the setting rows, so the row relies on a new
             // station having no station.lock yet.
             QFile::link(s.filePath(QStringLiteral("node1.txt")), s.filePath(QStringLiteral("station.lock")));
             return StationLock::tryLock(s.folder()).failure();
         },
         Status::Kind::Unsafe,
         "Berkas kunci %1/station.lock adalah tautan simbolik (symlink) dan tidak dibuka: berkas di folder stasiun "
         "harus berkas biasa"},
        {"lock in a folder that is gone",
         [](const TempStation& s) { return StationLock::tryLock(s.filePath(QStringLiteral("gone"))).failure(); },
         Status::Kind::NotFound, "%1/gone/station.lock: %2"},
        {"database missing",
         [](const TempStation& s) {
             QFile::remove(s.filePath(QStringLiteral("dbvokt.mdb")));
             // A missing database is reported as NotFound; opening must not quietly create an
             // empty one in its place.
             return Store::openStore(s.folder()).status();
         },
         Status::Kind::NotFound, "Database %1/dbvokt.mdb tidak ada"},
        {"database with a second name",
         [](const TempStation& s) {
             ::link(QFile::encodeName(s.filePath(QStringLiteral("dbvokt.mdb"))).constData(),
                    QFile::encodeName(s.filePath(QStringLiteral("copy"))).constData());
             // A hard link is an ordinary file under another name, so a check for symbolic links
             // cannot see it. What gives it away is the file's count of names, here 2, which the
             // words repeat.
             return Store::openStore(s.folder()).status();
         },
         Status::Kind::Unsafe,
         "Database %1/dbvokt.mdb tidak dipakai karena punya 2 nama (tautan keras, hard link): nama lain di luar folder "
         "stasiun dapat membaca dan mengubahnya. Hapus nama lainnya (find / -samefile %1/dbvokt.mdb)"},
        {"folder others may write",
         [](const TempStation& s) {
             ::chmod(QFile::encodeName(s.folder()).constData(), 0770);
             // The folder itself is judged here and no file in it: mode 0770 lets the group write,
             // which is enough to add or swap files whatever their own modes are.
             return stationFolderRefusal(s.folder());
         },
         Status::Kind::Unsafe,
         "Folder stasiun %1 dapat ditulis pengguna lain (izin 0770): pengguna lain dapat menaruh berkas atau tautan di "
         "dalamnya. Perbaiki dengan: chmod 700 %1, atau station-setup init --force"},
        {"empty unit id",
         [](const TempStation& s) {
             s.writeSetting(QStringLiteral("skpd.txt"), QString());
             // Refused while loading, with words that tell the operator the punches stay on the
             // terminal until the setting is put right.
             return loadSettings(s.folder()).status();
         },
         Status::Kind::BadValue,
         "Berkas pengaturan %1/skpd.txt kosong: id satuan organisasi ada di setiap catatan presensi dan setiap "
         "pengiriman ke server. Presensi tetap tersimpan di Mesin FP dan diambil setelah diperbaiki dengan: "
         "station-setup init --force --unit ID"},
        {"unit id with a line break",
         [](const TempStation& s) {
             s.writeSetting(QStringLiteral("skpd.txt"), QStringLiteral("U1\r\n"));
             return loadSettings(s.folder()).status();
         },
         Status::Kind::BadValue,
         "Berkas pengaturan %1/skpd.txt berisi karakter kendali (\\u000D, misalnya akhir baris atau tab): id satuan "
         "organisasi ada di setiap catatan presensi dan setiap pengiriman ke server. Presensi tetap tersimpan di "
         "Mesin FP dan diambil setelah diperbaiki dengan: station-setup init --force --unit ID"},
        {"terminal address with a command after it",
         [](const TempStation&) {
             // The brackets hold the setting as it was written and the quotes the part that was
             // refused; here both are the same text. The station is not used, since parsing
             // touches no file.
             return TerminalAddress::parse(QStringLiteral("127.0.0.1;rm"), kTerminalPort).status();
         },
         Status::Kind::BadValue,
         "Alamat Mesin FP [127.0.0.1;rm] di node2.txt tidak dapat dipakai: \"127.0.0.1;rm\" bukan nama atau alamat: "
         "hanya huruf, angka, \"-\", \".\" dan \"_\" (atau alamat IPv6), dengan \":\" dan nomor port bila perlu."},
    });
}

// node1.txt, the server's name and the request: the address that cannot be used, the lookup that found nothing and
// the server that took no connection, each naming what it is about.
TEST(StatusWords, TheServerIsNamedWithWhatWentWrong) {
    // An address of its own and a port that was free when asked: with nothing listening there, a
    // connection is refused at once instead of timing out.
    const QString refusing = testing::uniqueLoopbackAddress();
    const quint16 port = testing::freePort(refusing);
    // Stands in for the system's name lookup and fails for each name it is given, so the test does
    // not depend on a name server. Its text comes back in brackets at the end of the expected
    // words.
    const Resolver lookup([](const QByteArray& host, Resolver::Family) {
        return Resolution::failed(-2, LookupCause::NotFound, host, QStringLiteral("Name or service not known"));
    });
    // Makes a new transport for each request, so no connection or failure carries over between
    // rows. It holds the lookup by reference, which therefore has to live until the last call.
    const auto send = [&lookup](const QString& url) {
        CurlTransport transport(CurlLimits{}, lookup);
        return transport.send(HttpRequest{"GET", url.toUtf8(), {}, {}}).status();
    };
    // Some rows fix an order or a default. The control character row also has a port out of range,
    // and it is the control character that gets reported, with the tab shown as \t. The unknown
    // name is sent without a port, and the words still give 80, the default for http. These rows
    // capture send by reference, which works because checkAll() runs them before it returns.
    checkAll({
        {"empty address", [](const TempStation&) { return ServerAddress::parse(QString()).status(); },
         Status::Kind::BadValue,
         "Alamat server [] di node1.txt tidak dapat dipakai: isinya kosong; tulis nama server, misalnya "
         "presensi.example.go.id, presensi.example.go.id:8080 atau https://presensi.example.go.id."},
        {"control character",
         [](const TempStation&) { return ServerAddress::parse(QStringLiteral("server\t:99999")).status(); },
         Status::Kind::BadValue,
         "Alamat server [server\\t:99999] di node1.txt tidak dapat dipakai: ada karakter kendali (misalnya akhir "
         "baris) di dalamnya."},
        {"port out of range",
         [](const TempStation&) { return ServerAddress::parse(QStringLiteral("server:99999")).status(); },
         Status::Kind::BadValue,
         "Alamat server [server:99999] di node1.txt tidak dapat dipakai: port \"99999\" bukan nomor dari 1 sampai "
         "65535."},
        {"IPv6 where IPv4 is asked",
         [](const TempStation&) { return Resolver().resolve("::1", Resolver::Family::IPv4).failure; },
         Status::Kind::NotFound, "nama ::1 tidak punya alamat IPv4"},
        {"server's name not found", [&](const TempStation&) { return send(QStringLiteral("http://presensi.test/")); },
         Status::Kind::NotFound,
         "Server presensi.test:80: nama presensi.test tidak ditemukan (Name or service not known)"},
        {"scheme the transport does not send", [&](const TempStation&) { return send(QStringLiteral("ftp://x/")); },
         Status::Kind::BadValue, "Permintaan tidak dikirim: alamat ftp://x/ tidak dapat dipakai"},
    });

    // Kept out of the table because the address and port are known only at run time, while a row's
    // words are fixed text. The lookup above fails for each name, so reaching a refused connection
    // also shows that a numeric address does not go through it.
    const Status refused = send(QStringLiteral("http://%1:%2/").arg(refusing).arg(port));
    EXPECT_TRUE(refused.isNoReply());
    EXPECT_EQ(describeStatus(refused),
              QStringLiteral("Server %1:%2: koneksi ditolak atau server tidak terjangkau").arg(refusing).arg(port));
}

// A station that cannot start says what to do about it, made from the same statuses the start meets.
TEST(StatusWords, AStartThatFailsSaysWhatToDo) {
    // Used only as text: no folder is made there, and startRemedy() needs none.
    const QString folder = QStringLiteral("/srv/stasiun");
    const QString setupAgain = QStringLiteral(
        "Minta petugas TI menyiapkan lagi pengaturan stasiun dengan: station-setup init --force --dir /srv/stasiun "
        "(beserta --unit, --server dan --terminal).");
    testing::TempStation station;
    ASSERT_TRUE(QFile::remove(station.filePath(QStringLiteral("skpd.txt"))));
    // Comes from the temporary station's folder, while the expected remedy names the folder above:
    // the command is built from the folder passed to startRemedy() and not from the path inside
    // the status.
    const Status missingSetting = loadSettings(station.folder()).status();
    ASSERT_TRUE(missingSetting.isNotFound());
    // The http scheme in front makes the address unusable, although the words for an empty address
    // offer https as an example.
    const StatusOr<ServerAddress> badAddress = ServerAddress::parse(QStringLiteral("http://presensi.example.go.id"));
    ASSERT_FALSE(badAddress);
    // The kind alone does not choose the remedy. A missing setting and a missing folder are both
    // NotFound, but the first asks for init with --force over an existing setup and the second for
    // a plain init. A missing and a corrupt setting share one remedy, and a failure without
    // details falls back to asking for a status check.
    const std::pair<Status, QString> cases[] = {
        {missingSetting, setupAgain},
        {Status::corrupt().withFile(FileRole::Setting, QStringLiteral("/srv/stasiun/node2.txt")), setupAgain},
        {badAddress.status(),
         QStringLiteral("Minta petugas TI menulis alamat server yang benar dengan: station-setup init --force --dir "
                        "/srv/stasiun --server ALAMAT (beserta --unit dan --terminal).")},
        {Status::notFound().withFile(FileRole::Folder, folder),
         QStringLiteral("Minta petugas TI menyiapkan folder stasiun dengan: station-setup init --dir /srv/stasiun "
                        "(beserta --unit, --server dan --terminal).")},
        {Status::unsafe().because(FileCause::ReadableByOthers).withFile(FileRole::Credentials, folder), QString()},
        {Status::failed(), QStringLiteral("Minta petugas TI memeriksa stasiun dengan: station-setup status --dir "
                                          "/srv/stasiun.")},
    };
    for (const auto& [status, remedy] : cases) {
        // The loop has no trace of its own, so the status in words tells which pair failed.
        EXPECT_EQ(startRemedy(status, folder), remedy) << describeStatus(status).toStdString();
    }
}

}  // namespace
}  // namespace station
