/*
 * Reads, checks and replaces single files of the station folder through POSIX calls. The checks
 * hand a struct stat to refusal(), which holds the one set of rules on link, type and owner and
 * asks expectedFolderFileOwner() for the owner. Reading stays on one descriptor from open to last
 * byte, so the checks and the bytes concern the same file. Replacing never writes into the
 * existing file: it fills a temporary one and renames it.
 */
#include "folder_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace station {
namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// Closes the descriptor on every way out of the function. It must not be copied, since the copy
// would close the same number a second time.
struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Why a file of the folder with these properties is not taken; empty when it is.
QString refusal(const QString& path, const struct stat& info, const QString& noun) {
    // Can only match when the stat did not follow the link, as with lstat(). It comes first so
    // that a link gets its own message instead of "not a regular file".
    if (S_ISLNK(info.st_mode)) {
        return QStringLiteral(
                   "%1 %2 adalah tautan simbolik (symlink) dan tidak dibuka: berkas di folder stasiun "
                   "harus berkas biasa")
            .arg(noun, path);
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("%1 %2 bukan berkas biasa").arg(noun, path);
    }
    // For root with a folder of uid 1000, a file of uid 1000 is taken and one of uid 0 is refused.
    // When the owner cannot be found out, that error becomes the refusal.
    StatusOr<quint32> owner = expectedFolderFileOwner(folderOf(path));
    if (!owner) {
        return owner.status().message();
    }
    if (info.st_uid != *owner) {
        return ::geteuid() == 0
                   ? QStringLiteral("%1 %2 dimiliki uid %3, bukan pemilik folder stasiun (uid %4), dan tidak dibuka")
                         .arg(noun, path)
                         .arg(info.st_uid)
                         .arg(*owner)
                   : QStringLiteral(
                         "%1 %2 dimiliki pengguna lain (uid %3), bukan pengguna yang menjalankan program "
                         "ini (uid %4), dan tidak dibuka")
                         .arg(noun, path)
                         .arg(info.st_uid)
                         .arg(*owner);
    }
    return {};
}

// A rename changes the directory, not the file, so the directory itself has to be opened and
// synced.
Status syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Status::error(QStringLiteral("%1: %2").arg(folder, systemError(errno)));
    }
    Closer closer{fd};
    if (::fsync(fd) != 0) {
        return Status::error(QStringLiteral("%1: %2").arg(folder, systemError(errno)));
    }
    return Status::ok();
}

}  // namespace

StatusOr<quint32> expectedFolderFileOwner(const QString& folder) {
    const uid_t self = ::geteuid();
    if (self != 0) {
        // Without root the folder is not looked at, so this way cannot fail.
        return static_cast<quint32>(self);
    }
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return Status::error(QStringLiteral("Folder stasiun %1: %2").arg(folder, systemError(errno)));
    }
    return static_cast<quint32>(info.st_uid);
}

FolderFileRead readFolderFile(const QString& path, qint64 maxBytes, const QString& noun) {
    FolderFileRead result;
    const auto refuse = [&result](const QString& message) {
        result.outcome = FolderFileRead::Outcome::Refused;
        result.message = message;
        return result;
    };
    // O_NOFOLLOW covers only the last part of the path; links among the folders above it are still
    // followed. O_NOCTTY keeps a terminal device from becoming the controlling terminal before its
    // type is refused.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        // Kept at once, because later calls may change errno.
        const int error = errno;
        if (error == ENOENT) {
            result.outcome = FolderFileRead::Outcome::Missing;
            result.message = QStringLiteral("%1 %2 tidak ada").arg(noun, path);
            return result;
        }
        if (error == ELOOP) {
            return refuse(symbolicLinkRefusal(path, noun));
        }
        return refuse(QStringLiteral("%1 %2 tidak dapat dibaca: %3").arg(noun, path, systemError(error)));
    }
    Closer closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return refuse(QStringLiteral("%1 %2 tidak dapat dibaca: %3").arg(noun, path, systemError(errno)));
    }
    if (QString why = refusal(path, info, noun); !why.isEmpty()) {
        return refuse(why);
    }
    const auto tooLarge = [&](qint64 size) {
        return refuse(QStringLiteral("%1 %2 terlalu besar: %3 byte, paling besar %4 byte")
                          .arg(noun, path)
                          .arg(size)
                          .arg(maxBytes));
    };
    // Spares reading a file already known to be too large; the count after the loop decides for
    // one that grows meanwhile.
    if (info.st_size > maxBytes) {
        return tooLarge(info.st_size);
    }
    // The extra byte tells "exactly full" from "too large": with maxBytes 4096, a file of 4096
    // bytes ends at a read of 0, while one grown to 5000 fills all 4097 and is refused.
    QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + size, static_cast<size_t>(bytes.size() - size));
        // A signal interrupted the read before any byte came; nothing is lost by trying again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return refuse(QStringLiteral("%1 %2 tidak dapat dibaca: %3").arg(noun, path, systemError(errno)));
        }
        if (got == 0) {
            break;
        }
        size += got;
    }
    if (size > maxBytes) {
        return tooLarge(size);
    }
    bytes.truncate(size);
    result.outcome = FolderFileRead::Outcome::Read;
    result.bytes = std::move(bytes);
    // Drops the file type bits: 0100600 becomes 0600.
    result.mode = static_cast<quint32>(info.st_mode & 07777);
    return result;
}

QString folderFileRefusal(const QString& path, int fd, const QString& noun) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return QStringLiteral("%1 %2: %3").arg(noun, path, systemError(errno));
    }
    return refusal(path, info, noun);
}

QString symbolicLinkRefusal(const QString& path, const QString& noun) {
    struct stat link {};
    // With only the link type set, refusal() returns at its first test, before the zero owner
    // could matter.
    link.st_mode = S_IFLNK;
    return refusal(path, link, noun);
}

StatusOr<std::optional<FolderFileIdentity>> checkFolderFile(const QString& path, const QString& noun) {
    struct stat info {};
    // lstat() describes a link itself, where stat() would describe its target and hide the link
    // from refusal().
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT) {
            return std::optional<FolderFileIdentity>();
        }
        return Status::error(QStringLiteral("%1 %2: %3").arg(noun, path, systemError(errno)));
    }
    if (QString why = refusal(path, info, noun); !why.isEmpty()) {
        return Status::error(why);
    }
    return std::optional<FolderFileIdentity>(
        FolderFileIdentity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)});
}

Status replaceFolderFile(const QString& path, const QByteArray& bytes, quint32 mode) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // The same folder means the same file system, which rename() needs. For "credentials" the
    // template is ".credentials.XXXXXX"; mkostemp() writes the real name over the six X, so the
    // later rename and unlink use this buffer.
    QByteArray temporary =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    const auto failed = [&path](int error) {
        return Status::error(QStringLiteral("%1 tidak dapat ditulis: %2").arg(path, systemError(error)));
    };
    // mkostemp creates the file owner-only and exclusively: nothing at that name, a link least of all, is opened.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return failed(errno);
    }
    // Set while the file is still empty; fchmod() is not narrowed by the umask. From here on the
    // first error is kept and skips the steps after it, except the close.
    int error = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    for (qsizetype written = 0; error == 0 && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing is made an error, or the loop would never end. A short write
        // just moves `written` on.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
        }
        written += n > 0 ? n : 0;
    }
    // Synced before the rename; otherwise a power cut could leave the name pointing to a file
    // whose content never reached the disk.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // Closed in any case, but its error counts only when nothing failed earlier.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        error = errno;
    }
    // The old file is still untouched here, so removing the temporary one restores the folder.
    if (error != 0) {
        ::unlink(temporary.constData());
        return failed(error);
    }
    // An error from this step comes after the rename: the new content already stands under the
    // name.
    return syncFolder(folder);
}

}  // namespace station
