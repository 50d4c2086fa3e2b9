#pragma once

#include "status.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace station {

// The files of a station folder (settings, credentials, the database, the state file) are read by the station and
// by station-setup, which an administrator may run as root from a monitoring job. A file there is only ever taken
// when it is a regular file of the folder itself (never followed through a symbolic link) and belongs to the user
// it should: the user running the program, or, for root, the folder's owner, so that root can look at a user's
// station but never at a file of another user (a hard link to /etc/shadow) planted in it. The credentials and the
// database are besides taken only with one name: a second one, elsewhere, would reach the password and the
// punches past this folder's rules. Every refusal names the file.

// Why a file of the folder is not taken, or could not be read or written. The status names the file (its role
// and path); the kind says what callers tell apart.
enum class FileCause {
    Missing,           // NotFound
    SymbolicLink,      // Unsafe
    NotRegular,        // Unsafe: a FIFO, a device, a folder
    OtherUser,         // Unsafe: found() is the file's owner, allowed() the user running the program
    NotFolderOwner,    // Unsafe, for root: found() is the file's owner, allowed() the folder's owner
    ReadableByOthers,  // Unsafe: found() is the file's permission bits
    HardLinked,        // Unsafe: the credentials or the database has more names than its own; found() is how many
    OpenToOthers,      // Unsafe: the folder may be written by its group or by others; found() is its permission bits
    Replaced,          // Unsafe: another file took its name while it was being opened
    TooLarge,          // BadValue: found() is its size, allowed() the bound
    Corrupt,           // Corrupt: it does not hold what it should; detail() may say how
    Unreadable,        // it could not be opened or read: systemError()
    NotWritten,        // it could not be written: systemError()
    NotLocked,         // the lock file could not be opened or locked: systemError()
    SystemError,       // it (or the folder) could not be looked at or synced: systemError()
};

// The user whose files the folder may hold, by the rule above.
StatusOr<quint32> expectedFolderFileOwner(const QString& folder);

// Why the station folder itself is not taken: a folder its group or others may write (OpenToOthers, found() its
// permission bits), where another local user could plant a link or a file of their own under a station file's name
// between two looks; or a folder of another user (OtherUser, NotFolderOwner does not apply). Ok when it is the
// user's own and only theirs to write.
Status stationFolderRefusal(const QString& folder);

// What a read of one folder file gave.
struct FolderFileContent {
    QByteArray bytes;
    quint32 mode = 0;  // the permission bits of the file read
};

// Reads a small file: opened with O_NOFOLLOW and O_NONBLOCK (a FIFO never blocks), then its type, owner and size
// taken from the opened file itself, so that a file swapped after a look cannot slip past; at most maxBytes, the
// read stopping one byte past the bound should the file grow meanwhile. A missing file is NotFound (Missing).
StatusOr<FolderFileContent> readFolderFile(const QString& path, qint64 maxBytes, FileRole role);

// For a file opened elsewhere with O_NOFOLLOW (the lock file): why the open file is not taken (not a regular file,
// or of another owner), naming it; ok when it is.
Status folderFileRefusal(const QString& path, int fd, FileRole role);
// The refusal of a symbolic link, for an open with O_NOFOLLOW that failed with ELOOP.
Status symbolicLinkRefusal(const QString& path, FileRole role);

// For a file that another library opens by its name (the database): none when absent; otherwise refuses a
// symbolic link, anything but a regular file, and a file of another owner. The identity lets the caller check
// after its open that it opened this very file.
struct FolderFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FolderFileIdentity&) const = default;
};
StatusOr<std::optional<FolderFileIdentity>> checkFolderFile(const QString& path, FileRole role);

// Replaces the file at the path with the bytes, atomically: a new temporary file beside it (never a link, with the
// mode from its creation on), written and synced, renamed over the name (which replaces a symbolic link there
// instead of following it), then the folder synced so that the rename survives a power cut.
Status replaceFolderFile(const QString& path, const QByteArray& bytes, quint32 mode = 0600);

}  // namespace station
