/*
 * Puts a Status into sentences, nearly all Indonesian, for the people who run or prepare a
 * station. describeStatus asks the status for the cause type of one module after another and hands
 * a match to that module's function, which fills in the file, host, numbers or detail that the
 * status carries. Without such a cause, the status's own detail speaks, then its kind. An HTTP
 * failure can hold an inner status, and its words then go through describeStatus again. The last
 * functions wrap these words for an unusable server setting, or add the command that helps. No
 * call depends on an earlier one.
 */
#include "status_words.h"

#include "folder_file.h"
#include "http_transport.h"
#include "resolver.h"
#include "server_address.h"
#include "settings.h"
#include "sqlite_db.h"
#include "terminal_address.h"
#include "text.h"

#include <QFileInfo>
#include <QLocale>

#include <cstring>

namespace station {
namespace {

// strerror gives bytes in the locale's encoding, hence fromLocal8Bit. It may reuse its buffer on
// the next call, so the text is copied into a QString at once. The words follow the process's
// locale and need not be Indonesian.
QString systemWords(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the station calls each of its files.
QString noun(FileRole role) {
    // There is no default, so a compiler that warns about switches can point here when FileRole
    // gains a value. The empty noun for None is what named() tests for.
    switch (role) {
        case FileRole::None:
            return {};
        case FileRole::Folder:
            return QStringLiteral("Folder stasiun");
        case FileRole::Setting:
            return QStringLiteral("Berkas pengaturan");
        case FileRole::Credentials:
            return QStringLiteral("Kredensial server");
        case FileRole::StateFile:
            return QStringLiteral("Berkas keadaan");
        case FileRole::Lock:
            return QStringLiteral("Berkas kunci");
        case FileRole::Database:
            return QStringLiteral("Database");
    }
    return {};
}

// The file by what it is and its path: "Berkas pengaturan /srv/stasiun/skpd.txt".
QString named(const Status& status) {
    // Without a noun the path stands alone, with no space in front of it.
    const QString what = noun(status.fileRole());
    return what.isEmpty() ? status.file() : what + u' ' + status.file();
}

// Why a file that does not hold what it should is of no use, by what it should hold.
QString corruptWhy(const Status& status) {
    // A detail given with the status goes first, as it can tell more than the general words chosen
    // by role below.
    if (!status.detail().isEmpty()) {
        return status.detail();
    }
    switch (status.fileRole()) {
        case FileRole::Setting:
            return QStringLiteral("isinya bukan pengaturan yang tersandi dengan benar");
        case FileRole::Credentials:
            return QStringLiteral("baris pertama nama pengguna, baris kedua kata sandi");
        default:
            return QStringLiteral("isinya tidak dapat dibaca");
    }
}

// What found() and allowed() hold depends on the cause: user ids for a wrong owner, permission
// bits for a file or folder open to others, the number of names for a hard link, bytes for a file
// that is too large. Code that sets a cause must fill them to match its case here.
QString fileWords(FileCause cause, const Status& status) {
    switch (cause) {
        case FileCause::Missing:
            // Missing credentials do not keep punches from being recorded, so these words say what
            // still works and which command makes the file. For any other role the bare fact is
            // told.
            if (status.fileRole() == FileRole::Credentials) {
                return QStringLiteral(
                           "Kredensial server belum dibuat (%1 tidak ada): presensi tetap direkam, tetapi server "
                           "dapat menolak pengiriman. Buat dengan: station-setup init --user NAMA")
                    .arg(status.file());
            }
            return QStringLiteral("%1 tidak ada").arg(named(status));
        case FileCause::SymbolicLink:
            return QStringLiteral(
                       "%1 adalah tautan simbolik (symlink) dan tidak dibuka: berkas di folder stasiun harus berkas "
                       "biasa")
                .arg(named(status));
        case FileCause::NotRegular:
            return QStringLiteral("%1 bukan berkas biasa").arg(named(status));
        case FileCause::OtherUser:
            return QStringLiteral(
                       "%1 dimiliki pengguna lain (uid %2), bukan pengguna yang menjalankan program ini (uid %3), "
                       "dan tidak dibuka")
                .arg(named(status), QString::number(status.found()), QString::number(status.allowed()));
        // The owner is measured against the folder's owner here, not against the user who runs the
        // program as in the case above, so allowed() is a different uid in each.
        case FileCause::NotFolderOwner:
            return QStringLiteral("%1 dimiliki uid %2, bukan pemilik folder stasiun (uid %3), dan tidak dibuka")
                .arg(named(status), QString::number(status.found()), QString::number(status.allowed()));
        case FileCause::ReadableByOthers:
            // The permission is printed in base 8, the form that chmod takes: a found() of 420
            // reads 644.
            return QStringLiteral(
                       "%1 tidak dipakai karena dapat dibaca pengguna lain (izin %2). Perbaiki dengan: "
                       "chmod 600 %3")
                .arg(named(status), QString::number(status.found(), 8), status.file());
        case FileCause::HardLinked:
            // found() counts the file's own name too, so 2 means one other name. The find command
            // likewise lists every name of the file, the one in the station folder included, and
            // that is the one to keep.
            return QStringLiteral(
                       "%1 tidak dipakai karena punya %2 nama (tautan keras, hard link): nama lain di luar folder "
                       "stasiun dapat membaca dan mengubahnya. Hapus nama lainnya (find / -samefile %3)")
                .arg(named(status), QString::number(status.found()), status.file());
        case FileCause::OpenToOthers:
            // Padded to four digits, so that the place of the setuid, setgid and sticky bits shows
            // even when they are off: 511 is 777 in base 8 and reads 0777, while 1777 is left as
            // it is.
            return QStringLiteral(
                       "%1 dapat ditulis pengguna lain (izin %2): pengguna lain dapat menaruh berkas atau tautan di "
                       "dalamnya. Perbaiki dengan: chmod 700 %3, atau station-setup init --force")
                .arg(named(status), QString::number(status.found(), 8).rightJustified(4, u'0'), status.file());
        case FileCause::Replaced:
            return QStringLiteral("%1 diganti berkas lain saat dibuka").arg(named(status));
        case FileCause::TooLarge:
            return QStringLiteral("%1 terlalu besar: %2 byte, paling besar %3 byte")
                .arg(named(status), QString::number(status.found()), QString::number(status.allowed()));
        case FileCause::Corrupt:
            return QStringLiteral("%1 rusak: %2").arg(named(status), corruptWhy(status));
        case FileCause::Unreadable:
            return QStringLiteral("%1 tidak dapat dibaca: %2").arg(named(status), systemWords(status.systemError()));
        // This cause and NotLocked show the path alone, so the status's role makes no difference
        // to their words.
        case FileCause::NotWritten:
            return QStringLiteral("%1 tidak dapat ditulis: %2").arg(status.file(), systemWords(status.systemError()));
        case FileCause::NotLocked:
            return QStringLiteral("%1: %2").arg(status.file(), systemWords(status.systemError()));
        case FileCause::SystemError:
            return QStringLiteral("%1: %2").arg(named(status), systemWords(status.systemError()));
    }
    return {};
}

// The station refuses to start on such a list, and station-setup refuses to write one: both say it so.
QString terminalListWords(SettingCause cause, const Status& status) {
    // The sentence is built from three parts: this subject, the predicate chosen by the switch,
    // and the remedy added at the end. Without a file the subject leaves out the path, so a list
    // that was not read from a file can be described too.
    const QString list = status.file().isEmpty() ? QStringLiteral("Daftar Mesin FP")
                                                 : QStringLiteral("Daftar Mesin FP di %1").arg(status.file());
    QString what;
    switch (cause) {
        // One cause covers two faults, told apart by the detail: empty when the list has no
        // address at all, otherwise the text of the line that lacks one.
        case SettingCause::NoTerminalAddress:
            what = status.detail().isEmpty()
                       ? QStringLiteral("tidak berisi satu pun alamat")
                       : QStringLiteral("berisi baris tanpa alamat (\"%1\")").arg(trimSpaces(status.detail()));
            break;
        case SettingCause::DuplicateTerminal:
            what = QStringLiteral("menyebut alamat %1 dua kali").arg(status.detail());
            break;
        case SettingCause::TooManyTerminals:
            what = QStringLiteral("berisi %1 Mesin FP, paling banyak %2").arg(status.found()).arg(status.allowed());
            break;
        case SettingCause::TerminalNameTooLong:
            what =
                QStringLiteral("memberi nama \"%1\", lebih dari %2 huruf").arg(status.detail()).arg(status.allowed());
            break;
        // settingWords words these causes itself and passes on just the four above. They are
        // listed to keep the switch complete without a default; one that did come here would leave
        // the predicate empty.
        case SettingCause::RecordSeparator:
        case SettingCause::EmptyUnitId:
        case SettingCause::ControlCharacter:
        case SettingCause::Unencodable:
        case SettingCause::TooLong:
            break;
    }
    return QStringLiteral("%1 %2. Perbaiki dengan: station-setup init --force --terminal ALAMAT[=NAMA] ...")
        .arg(list, what);
}

// station-setup's words: it speaks to the person preparing the folder.
QString settingWords(SettingCause cause, const Status& status) {
    switch (cause) {
        case SettingCause::RecordSeparator:
            return QStringLiteral(
                       "Berkas pengaturan %1 berisi \"|\", pemisah bagian catatan presensi: tidak satu pun presensi "
                       "stasiun ini dapat dikirim ke server. Perbaiki dengan: station-setup init --force")
                .arg(status.file());
        // Here and for a control character the words also say where the punches are meanwhile. The
        // unit id is part of each punch record, so they stay in the terminal until the id is
        // mended, and nobody needs to fear that they are lost.
        case SettingCause::EmptyUnitId:
            return QStringLiteral(
                       "Berkas pengaturan %1 kosong: id satuan organisasi ada di setiap catatan presensi dan setiap "
                       "pengiriman ke server. Presensi tetap tersimpan di Mesin FP dan diambil setelah diperbaiki "
                       "dengan: station-setup init --force --unit ID")
                .arg(status.file());
        case SettingCause::ControlCharacter:
            return QStringLiteral(
                       "Berkas pengaturan %1 berisi karakter kendali (%2, misalnya akhir baris atau tab): id satuan "
                       "organisasi ada di setiap catatan presensi dan setiap pengiriman ke server. Presensi tetap "
                       "tersimpan di Mesin FP dan diambil setelah diperbaiki dengan: station-setup init --force "
                       "--unit ID")
                .arg(status.file(), status.detail());
        case SettingCause::Unencodable:
            // This cause and the next speak of a value meant for a settings file, not of what the
            // file holds, so the name without its folder is enough: /srv/stasiun/skpd.txt reads
            // skpd.txt.
            return QStringLiteral("the value for %1 has a character that the settings files cannot hold")
                .arg(QFileInfo(status.file()).fileName());
        case SettingCause::TooLong:
            return QStringLiteral("the value for %1 is longer than %2 characters")
                .arg(QFileInfo(status.file()).fileName(), QString::number(status.allowed()));
        // These four share one subject and one remedy, which terminalListWords puts around them.
        case SettingCause::NoTerminalAddress:
        case SettingCause::DuplicateTerminal:
        case SettingCause::TooManyTerminals:
        case SettingCause::TerminalNameTooLong:
            return terminalListWords(cause, status);
    }
    return {};
}

QString databaseWords(DatabaseCause cause, const Status& status) {
    // The text grows in layers: the words of the cause, then the detail in brackets if there is
    // one, then the file in front if there is one. A full disk with neither reads "disk penuh";
    // with the detail "x" and the database /srv/a.db it reads "Database /srv/a.db: disk penuh
    // (x)".
    QString what;
    switch (cause) {
        case DatabaseCause::Locked:
            what = QStringLiteral("database sedang dikunci, belum bisa ditulis");
            break;
        case DatabaseCause::Full:
            what = QStringLiteral("disk penuh");
            break;
        case DatabaseCause::ReadOnly:
            what = QStringLiteral("database hanya bisa dibaca");
            break;
        case DatabaseCause::CannotOpen:
            what = QStringLiteral("database tidak dapat dibuka");
            break;
        case DatabaseCause::Corrupt:
            what = QStringLiteral("database rusak");
            break;
        case DatabaseCause::DiskError:
            what = QStringLiteral("kesalahan baca/tulis disk");
            break;
        case DatabaseCause::Other:
            what = QStringLiteral("kesalahan database");
            break;
    }
    if (!status.detail().isEmpty()) {
        what = QStringLiteral("%1 (%2)").arg(what, status.detail());
    }
    return status.file().isEmpty() ? what : QStringLiteral("%1: %2").arg(named(status), what);
}

QString lookupWords(LookupCause cause, const Status& status) {
    // The phrases begin in lower case and have no full stop, because they are also set after
    // "Server host:port: " when a lookup failure is the inner status of an HTTP one. Keep new ones
    // in that form.
    const QString& name = status.host();
    switch (cause) {
        case LookupCause::NotFound:
            return QStringLiteral("nama %1 tidak ditemukan (%2)").arg(name, status.detail());
        case LookupCause::NoAddress:
            return QStringLiteral("nama %1 tidak punya alamat").arg(name);
        case LookupCause::NoIPv4Address:
            return QStringLiteral("nama %1 tidak punya alamat IPv4").arg(name);
        case LookupCause::TimedOut:
            // For this cause found() is the time waited in milliseconds, shown as it is; the HTTP
            // timeout turns its own into seconds.
            return QStringLiteral("nama %1 tidak ditemukan dalam %2 ms").arg(name, QString::number(status.found()));
        case LookupCause::Stopped:
            return QStringLiteral("pencarian nama %1 dihentikan").arg(name);
        case LookupCause::Busy:
            return QStringLiteral("nama %1 belum dapat dicari: pencarian sebelumnya belum selesai").arg(name);
        case LookupCause::NoResources:
            return QStringLiteral("nama %1 tidak dapat dicari: sistem kehabisan sumber daya").arg(name);
    }
    return {};
}

// What went wrong with a request, after the server it went to.
QString httpCauseWords(HttpCause cause, const Status& status) {
    switch (cause) {
        // httpWords answers these three before it calls here. They stand in the switch to keep it
        // complete, and the empty text they would give is not shown.
        case HttpCause::NotReady:
        case HttpCause::UnusableAddress:
        case HttpCause::CannotProbe:
            break;  // whole sentences of their own
        case HttpCause::LookupFailed:
            // The inner status can tell which name failed and why, so its words replace the
            // general ones. describeStatus is entered again here, one level for each inner status.
            return status.inner() ? describeStatus(*status.inner()) : QStringLiteral("nama server tidak ditemukan");
        case HttpCause::NoMemory:
            return QStringLiteral("memori tidak cukup");
        case HttpCause::NameNotFound:
            return QStringLiteral("nama server tidak ditemukan");
        case HttpCause::ConnectFailed:
            return QStringLiteral("koneksi ditolak atau server tidak terjangkau");
        case HttpCause::TimedOut:
            // found() is in milliseconds. Dividing as double keeps the fraction, and one decimal
            // is shown: 2500 reads 2.5, where integer division would give 2.
            return QStringLiteral("tidak ada jawaban dalam %1 detik")
                .arg(static_cast<double>(status.found()) / 1000.0, 0, 'f', 1);
        case HttpCause::ConnectionCut:
            return QStringLiteral("koneksi terputus");
        case HttpCause::ReplyTooLarge:
            // allowed() is the limit in bytes. The C locale keeps the figure in one form whatever
            // the machine's language, with a point as the decimal mark: 1048576 reads 1.00 MiB.
            return QStringLiteral("jawaban melebihi %1").arg(QLocale::c().formattedDataSize(status.allowed()));
        case HttpCause::LostOnReturn:
            return QStringLiteral(
                "jawaban tidak datang setelah server dapat dihubungi lagi; koneksinya dianggap "
                "hilang");
        case HttpCause::ReplyNotKept:
            return QStringLiteral("jawaban tidak dapat disimpan");
        case HttpCause::MalformedUrl:
            return QStringLiteral("alamat permintaan tidak valid");
        case HttpCause::NotHttp:
            return QStringLiteral("jawaban bukan HTTP");
        case HttpCause::Stopped:
            return QStringLiteral("permintaan dihentikan karena stasiun berhenti");
        // The certificate causes are told apart because their remedies differ: the computer's
        // clock for the dates, a ca.pem for an authority the system does not know. Merging them
        // would lose that advice.
        case HttpCause::CertificateForOtherName:
            return QStringLiteral("sertifikat server dibuat untuk nama lain, bukan %1").arg(status.host());
        case HttpCause::CertificateExpired:
            return QStringLiteral(
                "sertifikat server sudah kedaluwarsa; bila belum, periksa tanggal dan jam komputer stasiun");
        case HttpCause::CertificateNotYetValid:
            return QStringLiteral("sertifikat server belum berlaku; periksa tanggal dan jam komputer stasiun");
        case HttpCause::CertificateUnknownAuthority:
            return QStringLiteral(
                "sertifikat server tidak diterbitkan oleh otoritas yang dikenal sistem; bila server memakai "
                "otoritas sendiri, pasang sertifikat otoritas itu sebagai ca.pem di folder stasiun dengan "
                "station-setup init --ca");
        // Here the folder's ca.pem is in use already and did not issue the server's certificate,
        // so the advice above to install one would not help.
        case HttpCause::CertificateNotOwnAuthority:
            return QStringLiteral("sertifikat server tidak diterbitkan oleh otoritas di ca.pem folder stasiun");
        case HttpCause::CertificateUnverified:
            // A code of 0 counts as no code, and the sentence then leaves it out instead of
            // showing a number that tells nothing.
            return status.code() != 0
                       ? QStringLiteral("sertifikat server tidak dapat diverifikasi, kode %1").arg(status.code())
                       : QStringLiteral("sertifikat server tidak dapat diverifikasi");
        case HttpCause::TlsHandshake:
            return QStringLiteral(
                "jabat tangan TLS gagal: server tidak menjawab dengan HTTPS (TLS 1.2 atau lebih baru) di port ini");
        case HttpCause::OwnAuthorityUnreadable:
            // With an inner status, its full words follow the colon and tell why ca.pem was turned
            // down. Without one, the sentence can only name both possible reasons.
            return status.inner()
                       ? QStringLiteral("berkas ca.pem di folder stasiun tidak dipakai: %1")
                             .arg(describeStatus(*status.inner()))
                       : QStringLiteral(
                             "berkas ca.pem di folder stasiun tidak dapat dibaca atau tidak berisi sertifikat");
        case HttpCause::SystemAuthoritiesUnreadable:
            return QStringLiteral("penyimpanan sertifikat sistem tidak dapat dibaca; periksa paket ca-certificates");
        case HttpCause::Other:
            return QStringLiteral("permintaan gagal (kode %1)").arg(status.code());
    }
    return {};
}

QString httpWords(HttpCause cause, const Status& status) {
    // Causes whose sentence must not get the server's name in front are answered here. The default
    // lets the others, and any cause added later, go on to httpCauseWords, whose switch has no
    // default and is the one a compiler can check.
    switch (cause) {
        case HttpCause::NotReady:
            return QStringLiteral("Server tidak dapat dihubungi: libcurl tidak siap");
        case HttpCause::UnusableAddress:
            return QStringLiteral("Permintaan tidak dikirim: alamat %1 tidak dapat dipakai").arg(status.host());
        case HttpCause::CannotProbe:
            return QStringLiteral("tidak dapat diperiksa");
        default:
            break;
    }
    const QString what = httpCauseWords(cause, status);
    // The prefix needs a host; without one the reason stands alone. With host
    // presensi.example.go.id, port 443 and ConnectionCut the text is "Server
    // presensi.example.go.id:443: koneksi terputus".
    return status.host().isEmpty()
               ? what
               : QStringLiteral("Server %1:%2: %3").arg(status.host(), QString::number(status.port()), what);
}

// The text as one message line can show it: line breaks and other control characters spelled out.
QString shownText(const QString& text) {
    // The text is walked by UTF-16 unit. Characters outside the basic plane pass unchanged, since
    // neither half of a surrogate pair falls in the ranges tested. Backslashes are not doubled, so
    // the result is for reading and not for turning back into the original.
    QString shown;
    for (QChar c : text) {
        if (c == u'\r') {
            shown += QStringLiteral("\\r");
        } else if (c == u'\n') {
            shown += QStringLiteral("\\n");
        } else if (c == u'\t') {
            shown += QStringLiteral("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Two hex digits, filled with a zero: 0x07 reads \x07. Carriage return, line feed and
            // tab are below 0x20 as well, so they must be tested before this branch to keep their
            // familiar forms.
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

// Gives the reason only, without a full stop, because addressWords sets it after a colon and adds
// the full stop itself. Where detail() is used, it is the piece of the address at fault, such as
// the scheme, the sign, the host name or the port.
QString addressReason(AddressCause cause, const Status& status) {
    // Built on the first call and shared by the later ones. Both the empty address and the missing
    // host show it, so they give the same examples.
    static const QString examples = QStringLiteral(
        "presensi.example.go.id, presensi.example.go.id:8080 atau "
        "https://presensi.example.go.id");
    switch (cause) {
        case AddressCause::Empty:
            return QStringLiteral("isinya kosong; tulis nama server, misalnya %1").arg(examples);
        case AddressCause::ControlCharacter:
            return QStringLiteral("ada karakter kendali (misalnya akhir baris) di dalamnya");
        case AddressCause::Space:
            return QStringLiteral("ada spasi di dalamnya");
        case AddressCause::HttpWritten:
            return QStringLiteral(
                "\"http://\" tidak ditulis: untuk HTTP biasa tulis nama server saja (misalnya "
                "presensi.example.go.id), untuk HTTPS tulis https:// di depannya");
        case AddressCause::OtherScheme:
            return QStringLiteral(
                       "skema \"%1://\" tidak didukung; tulis https:// untuk HTTPS, atau nama server saja untuk HTTP "
                       "biasa")
                .arg(status.detail());
        case AddressCause::SchemeWithoutSlashes:
            return QStringLiteral("setelah \"%1\" harus ada \"://\" lalu nama server").arg(status.detail());
        case AddressCause::QueryOrFragment:
            return QStringLiteral("tanda \"%1\" tidak boleh ada: alamat layanan sesudahnya tidak akan sampai ke server")
                .arg(status.detail());
        case AddressCause::UserInfo:
            return QStringLiteral(
                "nama pengguna tidak ditulis di alamat server; pengguna dan sandi server diisi dengan station-setup "
                "init --user");
        case AddressCause::NotIpv6:
            return QStringLiteral("\"%1\" bukan alamat IPv6 di antara [ ]").arg(status.detail());
        case AddressCause::AfterIpv6:
            return QStringLiteral("setelah alamat IPv6 hanya boleh ada \":\" dan nomor port");
        case AddressCause::NoHost:
            return QStringLiteral("nama server tidak ada; tulis misalnya %1").arg(examples);
        case AddressCause::HostCharacter:
            return QStringLiteral(
                       "nama server \"%1\" hanya boleh berisi huruf, angka, \"-\", \".\" dan \"_\" (atau alamat IPv6 "
                       "di antara [ ])")
                .arg(status.detail());
        case AddressCause::NoPort:
            return QStringLiteral("nomor port tidak ada setelah \":\"");
        case AddressCause::BadPort:
            // allowed() is the highest port number accepted; the lowest, 1, is written into the
            // words.
            return QStringLiteral("port \"%1\" bukan nomor dari 1 sampai %2")
                .arg(status.detail(), QString::number(status.allowed()));
    }
    return {};
}

QString addressWords(AddressCause cause, const Status& status) {
    // host() holds the setting's text here, so it can contain the very characters complained of.
    // shownText keeps the message on one line: "a", a line feed and "b" read [a\nb]. The brackets
    // make spaces at either end visible, and an empty setting reads [].
    return QStringLiteral("Alamat server [%1] di %2 tidak dapat dipakai: %3.")
        .arg(shownText(status.host()), QString::fromLatin1(kServerHostFile), addressReason(cause, status));
}

// The counterpart of addressReason for a terminal, again a reason without a full stop. Schemes,
// queries and user names have no causes of their own here, so the words for a bad character
// describe the whole form that an address may take.
QString terminalAddressReason(TerminalAddressCause cause, const Status& status) {
    switch (cause) {
        case TerminalAddressCause::Empty:
            return QStringLiteral("isinya kosong; tulis alamat Mesin FP, misalnya 192.168.1.201 atau mesin-fp.kantor");
        case TerminalAddressCause::ControlCharacter:
            return QStringLiteral("ada karakter kendali (misalnya akhir baris) di dalamnya");
        case TerminalAddressCause::Space:
            return QStringLiteral("ada spasi di dalamnya");
        case TerminalAddressCause::HostCharacter:
            return QStringLiteral(
                       "\"%1\" bukan nama atau alamat: hanya huruf, angka, \"-\", \".\" dan \"_\" (atau alamat "
                       "IPv6), dengan \":\" dan nomor port bila perlu")
                .arg(status.detail());
        case TerminalAddressCause::NotIpv6:
            return QStringLiteral("\"%1\" bukan alamat IPv6 di antara [ ]").arg(status.detail());
        case TerminalAddressCause::AfterIpv6:
            return QStringLiteral("setelah alamat IPv6 hanya boleh ada \":\" dan nomor port");
        case TerminalAddressCause::NoPort:
            return QStringLiteral("nomor port tidak ada setelah \":\"");
        case TerminalAddressCause::BadPort:
            return QStringLiteral("port \"%1\" bukan nomor dari 1 sampai %2")
                .arg(status.detail(), QString::number(status.allowed()));
    }
    return {};
}

QString terminalAddressWords(TerminalAddressCause cause, const Status& status) {
    // The same frame as in addressWords, with the file of the terminal's address, so the reader
    // knows which of the two settings to mend.
    return QStringLiteral("Alamat Mesin FP [%1] di %2 tidak dapat dipakai: %3.")
        .arg(shownText(status.host()), QString::fromLatin1(kTerminalIpFile), terminalAddressReason(cause, status));
}

// A status with no cause of a module and no words of its own.
QString kindWords(Status::Kind kind) {
    // These words name neither file nor host, so a status that reaches them tells the reader
    // little. A detail on the status is preferred by describeStatus and avoids them.
    switch (kind) {
        case Status::Kind::Ok:
            return {};
        case Status::Kind::NotFound:
            return QStringLiteral("tidak ditemukan");
        case Status::Kind::Unsafe:
            return QStringLiteral("tidak aman dipakai");
        case Status::Kind::Busy:
            return QStringLiteral("sedang dipakai");
        case Status::Kind::Full:
            return QStringLiteral("penuh");
        case Status::Kind::Corrupt:
            return QStringLiteral("rusak");
        case Status::Kind::BadValue:
            return QStringLiteral("nilai tidak dapat dipakai");
        case Status::Kind::NoReply:
            return QStringLiteral("tidak ada jawaban");
        case Status::Kind::Refused:
            return QStringLiteral("ditolak");
        case Status::Kind::Unavailable:
            return QStringLiteral("tidak tersedia");
        case Status::Kind::Stopped:
            return QStringLiteral("dihentikan karena stasiun berhenti");
        case Status::Kind::Failed:
            return QStringLiteral("gagal");
    }
    return {};
}

}  // namespace

// An empty text stands for a status that is ok. Otherwise the first cause type that matches gives
// the answer. A module that gets a cause type of its own needs a branch here, or its failures are
// told by their detail or kind alone: kind Busy with no cause and no detail reads just "sedang
// dipakai".
QString describeStatus(const Status& status) {
    if (status.isOk()) {
        return {};
    }
    if (const auto cause = status.cause<FileCause>()) {
        return fileWords(*cause, status);
    }
    if (const auto cause = status.cause<SettingCause>()) {
        return settingWords(*cause, status);
    }
    if (const auto cause = status.cause<DatabaseCause>()) {
        return databaseWords(*cause, status);
    }
    if (const auto cause = status.cause<LookupCause>()) {
        return lookupWords(*cause, status);
    }
    if (const auto cause = status.cause<HttpCause>()) {
        return httpWords(*cause, status);
    }
    if (const auto cause = status.cause<AddressCause>()) {
        return addressWords(*cause, status);
    }
    if (const auto cause = status.cause<TerminalAddressCause>()) {
        return terminalAddressWords(*cause, status);
    }
    return status.detail().isEmpty() ? kindWords(status.kind()) : status.detail();
}

QString unusableServerNote(const Status& why) {
    // The first line says that no check was made, the second why. Pass a failure: an ok status
    // would leave the second line empty.
    return QStringLiteral("Tidak diperiksa: pengaturan server tidak dapat dipakai.\n") + describeStatus(why);
}

QString unusableServerLine(const Status& why) {
    QString said = describeStatus(why);
    // Words for an unusable address bring their own full stop while others, such as those for a
    // database, do not, so one is added only where it is missing before the next sentence. An ok
    // status would make the line begin with a lone full stop.
    if (!said.endsWith(u'.')) {
        said += u'.';
    }
    // The arg call binds to the literal before the + joins the two, so it fills the literal's %1
    // alone. A "%1" that came in with the status's words is left as it is.
    return said + QStringLiteral(
                      " Presensi tetap diterima dari Mesin FP dan disimpan; pengiriman ke server menunggu sampai %1 "
                      "diperbaiki (station-setup init --force --server ALAMAT) dan stasiun dijalankan ulang.")
                      .arg(QString::fromLatin1(kServerHostFile));
}

QString startRemedy(const Status& status, const QString& folder) {
    // Tested before the role, because a status with one of these causes can carry a role too and
    // would then get a second remedy from the switch below.
    if (status.is(FileCause::ReadableByOthers) || status.is(SettingCause::RecordSeparator)) {
        return {};  // its words name the command already
    }
    // Any address cause will do, whatever the role, so that the remedy points at --server as the
    // value to correct. The Setting case below asks for all the settings alike.
    if (status.cause<AddressCause>()) {
        return QStringLiteral(
                   "Minta petugas TI menulis alamat server yang benar dengan: station-setup init --force --dir %1 "
                   "--server ALAMAT (beserta --unit dan --terminal).")
            .arg(folder);
    }
    // From here the role decides. Faults in the settings or the folder are answered with an init
    // command; for the rest, such as the database, the lock or no role at all, the person is asked
    // to look with station-setup status first.
    switch (status.fileRole()) {
        case FileRole::Setting:
            return QStringLiteral(
                       "Minta petugas TI menyiapkan lagi pengaturan stasiun dengan: station-setup init --force --dir "
                       "%1 (beserta --unit, --server dan --terminal).")
                .arg(folder);
        case FileRole::Folder:
            return QStringLiteral(
                       "Minta petugas TI menyiapkan folder stasiun dengan: station-setup init --dir %1 (beserta "
                       "--unit, --server dan --terminal).")
                .arg(folder);
        default:
            return QStringLiteral("Minta petugas TI memeriksa stasiun dengan: station-setup status --dir %1.")
                .arg(folder);
    }
}

}  // namespace station
