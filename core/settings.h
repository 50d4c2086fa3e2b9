#pragma once

#include "status.h"

#include <QList>
#include <QString>

namespace station {

// One terminal of the station: the address the station connects to and pings, and a short name for the operator
// ("Pintu Utara"), empty when it has none.
struct TerminalSetting {
    QString address;
    QString name;

    // How the operator reads it: "Pintu Utara (10.0.0.5)", or the address alone.
    QString label() const;
    bool operator==(const TerminalSetting&) const = default;
};

// The three values a station is configured with, each read once at start-up from its own scrambled file in the
// station folder, and the authority its server's certificate is checked against.
struct Settings {
    QString unitId;      // skpd.txt: the organisation unit of this station
    QString serverHost;  // node1.txt: host (and optional ":port" or path) of the web service, or https:// and those
    QString terminalIp;  // node2.txt: the terminal's address, or the list of the station's terminals
    // ca.pem's path when the station folder holds one: the certificates of the private authority that an https
    // server's certificate must come from, in place of the system's store. Empty: the system's store. Read at
    // each request through the folder's own rules (readServerCaFile).
    QString serverCaFile = {};
    // Why node1.txt gave no value (missing, too large, not scrambled), when it gave none: the station then runs
    // without its server, since capture and the local store do not need it. Ok when it was read.
    Status serverHostRead = Status::ok();

    // The station's terminals, as node2.txt names them (readTerminalList): one or more, in the file's order. For a
    // value that loadSettings would refuse, the whole value as the one address.
    QList<TerminalSetting> terminals() const;
};

inline constexpr char kUnitIdFile[] = "skpd.txt";
inline constexpr char kServerHostFile[] = "node1.txt";
inline constexpr char kTerminalIpFile[] = "node2.txt";
inline constexpr char kServerCaFile[] = "ca.pem";

// A settings file holds one short value (an id, a host, an address); anything larger is not one.
inline constexpr qint64 kMaxSettingFileBytes = 4096;
// A file of a few authorities is a few kilobytes; the whole system store is about 200 KiB.
inline constexpr qint64 kMaxServerCaFileBytes = qint64{1024} * 1024;

// A station serves this many terminals at most: each has a thread, a connection and a check of its own.
inline constexpr int kMaxTerminals = 16;
// A terminal's name is a word or two for the operator, shown in the activity log and the indicator's tooltip.
inline constexpr qsizetype kMaxTerminalNameChars = 40;

// Why a setting's value is refused (BadValue); the status names the file.
enum class SettingCause {
    RecordSeparator,      // the unit id holds "|", which separates the pieces of a record
    EmptyUnitId,          // the unit id is empty: every record and upload would carry no unit
    ControlCharacter,     // the unit id holds a control character (a line break, a tab, ESC): detail() is the first
    Unencodable,          // a character the codec cannot shift
    TooLong,              // allowed() is the bound
    NoTerminalAddress,    // a line of the terminal list without an address, or a list of none
    DuplicateTerminal,    // two lines of the terminal list name one address (the detail)
    TooManyTerminals,     // found() terminals, allowed() the bound
    TerminalNameTooLong,  // the detail is the name, allowed() the bound
};

// node2.txt's value as the station's terminals. A value without a line feed is one terminal, and the whole value is
// its address, exactly as it always was: nothing is trimmed, and a line break at the end of the file, whose bytes
// are shifted like every other, is part of it. A value holding a line feed (a byte the codec writes only for one)
// is a list: one terminal a line, "ADDRESS" or "ADDRESS=NAME", each trimmed of spaces; blank lines are skipped.
// Refuses (BadValue, SettingCause) a list line without an address, a list of none, an address named twice, more
// than kMaxTerminals and a name longer than kMaxTerminalNameChars.
StatusOr<QList<TerminalSetting>> readTerminalList(const QString& value);
// The value readTerminalList reads back as these terminals: one terminal without a name is its address alone, the
// file of a station with one terminal; otherwise every terminal on a line of its own, each line ended.
QString terminalListText(const QList<TerminalSetting>& terminals);

// Decodes every byte of the file, in order; nothing is trimmed. Fails, naming the file, when it cannot be read, is
// not a regular file (a FIFO would block the start), is a symbolic link or belongs to another user (see
// folder_file.h), is larger than kMaxSettingFileBytes, or when a decoded code would leave 0..255 (Corrupt).
StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName);

// Why the station cannot work with a value read from the file, naming the file; ok when it can. A unit id must not
// be empty, nor hold the record separator "|" or a control character (C0, DEL, C1): every record and every upload
// carries it. A terminal list must be one readTerminalList takes.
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
