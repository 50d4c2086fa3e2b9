#include "folder_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace station {
namespace {

// A failed system call on a file of the folder.
Status systemFailure(FileCause cause, FileRole role, const QString& path, int error) {
    return Status::error(kindOfSystemError(error)).because(cause).withFile(role, path).withSystemError(error);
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

// Why a file of the folder with these properties is not taken; ok when it is.
Status refusal(const QString& path, const struct stat& info, FileRole role) {
    const auto unsafe = [&](FileCause cause) { return Status::unsafe().because(cause).withFile(role, path); };
    if (S_ISLNK(info.st_mode)) {
        return unsafe(FileCause::SymbolicLink);
    }
    if (!S_ISREG(info.st_mode)) {
        return unsafe(FileCause::NotRegular);
    }
    StatusOr<quint32> owner = expectedFolderFileOwner(folderOf(path));
    if (!owner) {
        return owner.status();
    }
    if (info.st_uid != *owner) {
        return unsafe(::geteuid() == 0 ? FileCause::NotFolderOwner : FileCause::OtherUser)
            .withValues(info.st_uid, *owner);
    }
    if ((role == FileRole::Credentials || role == FileRole::Database) && info.st_nlink > 1) {
        return unsafe(FileCause::HardLinked).withValues(static_cast<qint64>(info.st_nlink), 1);
    }
    return Status::ok();
}

Status syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return systemFailure(FileCause::SystemError, FileRole::None, folder, errno);
    }
    Closer closer{fd};
    if (::fsync(fd) != 0) {
        return systemFailure(FileCause::SystemError, FileRole::None, folder, errno);
    }
    return Status::ok();
}

}  // namespace

StatusOr<quint32> expectedFolderFileOwner(const QString& folder) {
    const uid_t self = ::geteuid();
    if (self != 0) {
        return static_cast<quint32>(self);
    }
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return systemFailure(FileCause::SystemError, FileRole::Folder, folder, errno);
    }
    return static_cast<quint32>(info.st_uid);
}

Status stationFolderRefusal(const QString& folder) {
    // The folder itself may be reached through a link (a station moved to another disk): what counts is the folder
    // its files are in.
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return systemFailure(FileCause::SystemError, FileRole::Folder, folder, errno);
    }
    const auto unsafe = [&](FileCause cause) {
        return Status::unsafe().because(cause).withFile(FileRole::Folder, folder);
    };
    if (!S_ISDIR(info.st_mode)) {
        return unsafe(FileCause::NotRegular);
    }
    const uid_t self = ::geteuid();
    if (self != 0 && info.st_uid != self) {
        return unsafe(FileCause::OtherUser).withValues(info.st_uid, self);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return unsafe(FileCause::OpenToOthers).withValues(info.st_mode & 07777, 0700);
    }
    return Status::ok();
}

StatusOr<FolderFileContent> readFolderFile(const QString& path, qint64 maxBytes, FileRole role) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return Status::notFound().because(FileCause::Missing).withFile(role, path);
        }
        if (error == ELOOP) {
            return symbolicLinkRefusal(path, role);
        }
        return systemFailure(FileCause::Unreadable, role, path, error);
    }
    Closer closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return systemFailure(FileCause::Unreadable, role, path, errno);
    }
    if (Status why = refusal(path, info, role); !why) {
        return why;
    }
    const auto tooLarge = [&](qint64 size) {
        return Status::badValue().because(FileCause::TooLarge).withFile(role, path).withValues(size, maxBytes);
    };
    if (info.st_size > maxBytes) {
        return tooLarge(info.st_size);
    }
    QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + size, static_cast<size_t>(bytes.size() - size));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return systemFailure(FileCause::Unreadable, role, path, errno);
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
    return FolderFileContent{std::move(bytes), static_cast<quint32>(info.st_mode & 07777)};
}

Status folderFileRefusal(const QString& path, int fd, FileRole role) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return systemFailure(FileCause::SystemError, role, path, errno);
    }
    return refusal(path, info, role);
}

Status symbolicLinkRefusal(const QString& path, FileRole role) {
    struct stat link {};
    link.st_mode = S_IFLNK;
    return refusal(path, link, role);
}

StatusOr<std::optional<FolderFileIdentity>> checkFolderFile(const QString& path, FileRole role) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT) {
            return std::optional<FolderFileIdentity>();
        }
        return systemFailure(FileCause::SystemError, role, path, errno);
    }
    if (Status why = refusal(path, info, role); !why) {
        return why;
    }
    return std::optional<FolderFileIdentity>(
        FolderFileIdentity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)});
}

Status replaceFolderFile(const QString& path, const QByteArray& bytes, quint32 mode) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    QByteArray temporary =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    const auto failed = [&path](int error) {
        return systemFailure(FileCause::NotWritten, FileRole::None, path, error);
    };
    // mkostemp creates the file owner-only and exclusively: nothing at that name, a link least of all, is opened.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return failed(errno);
    }
    int error = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    for (qsizetype written = 0; error == 0 && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
        }
        written += n > 0 ? n : 0;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.constData());
        return failed(error);
    }
    return syncFolder(folder);
}

}  // namespace station
