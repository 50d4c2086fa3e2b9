#pragma once

#include "status.h"

#include <QString>

namespace station {

// The three values a station is configured with, each read once at start-up from its own scrambled file in the
// station folder, and the authority its server's certificate is checked against.
struct Settings {
    QString unitId;      // skpd.txt: the organisation unit of this station
    QString serverHost;  // node1.txt: host (and optional ":port" or path) of the web service, or https:// and those
    QString terminalIp;  // node2.txt: address of the fingerprint terminal
    // ca.pem's path when the station folder holds one: the certificates of the private authority that an https
    // server's certificate must come from, in place of the system's store. Empty: the system's store. Read at
    // each request through the folder's own rules (readServerCaFile).
    QString serverCaFile = {};
    // Why node1.txt gave no value (missing, too large, not scrambled), when it gave none: the station then runs
    // without its server, since capture and the local store do not need it. Ok when it was read.
    Status serverHostRead = Status::ok();
};

inline constexpr char kUnitIdFile[] = "skpd.txt";
inline constexpr char kServerHostFile[] = "node1.txt";
inline constexpr char kTerminalIpFile[] = "node2.txt";
inline constexpr char kServerCaFile[] = "ca.pem";

// A settings file holds one short value (an id, a host, an address); anything larger is not one.
inline constexpr qint64 kMaxSettingFileBytes = 4096;
// A file of a few authorities is a few kilobytes; the whole system store is about 200 KiB.
inline constexpr qint64 kMaxServerCaFileBytes = qint64{1024} * 1024;

// Why a setting's value is refused (BadValue); the status names the file.
enum class SettingCause {
    RecordSeparator,   // the unit id holds "|", which separates the pieces of a record
    EmptyUnitId,       // the unit id is empty: every record and upload would carry no unit
    ControlCharacter,  // the unit id holds a control character (a line break, a tab, ESC): detail() is the first
    Unencodable,       // a character the codec cannot shift
    TooLong,           // allowed() is the bound
};

// Decodes every byte of the file, in order; nothing is trimmed. Fails, naming the file, when it cannot be read, is
// not a regular file (a FIFO would block the start), is a symbolic link or belongs to another user (see
// folder_file.h), is larger than kMaxSettingFileBytes, or when a decoded code would leave 0..255 (Corrupt).
StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName);

// Why the station cannot work with a value read from the file, naming the file; ok when it can. A unit id must not
// be empty, nor hold the record separator "|" or a control character (C0, DEL, C1): every record and every upload
// carries it.
Status settingValueProblem(const QString& folder, const QString& fileName, const QString& value);

// The folder's ca.pem, read by the folder's rules (never through a link, never another user's, within
// kMaxServerCaFileBytes), for handing to the HTTP library as bytes: a file swapped for a link to another authority
// is refused, not followed.
StatusOr<QByteArray> readServerCaFile(const QString& path);

// Writes shiftEncode of the value as the whole file, replacing it atomically (owner-only, never through a link).
// Refuses a value that readSettingFile would refuse (a character the codec cannot shift, or too long).
Status writeSettingFile(const QString& folder, const QString& fileName, const QString& value);

// Reads unitId, serverHost and terminalIp, in that order; stops at the first file that fails or holds a value the
// station cannot work with (settingValueProblem), but for node1.txt, whose failure to be read is kept in
// serverHostRead unless the file is refused as unsafe (a link, another user's, not a regular file). Notes ca.pem's
// path when it exists, and refuses it then when it is unsafe; whether it holds certificates is found when it is
// used.
StatusOr<Settings> loadSettings(const QString& folder);

}  // namespace station
