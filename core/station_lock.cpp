#include "station_lock.h"

#include "folder_file.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace station {
namespace {

QString lockPath(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStationLockFile));
}

Status lockFailure(const QString& path, int error) {
    return Status::error(kindOfSystemError(error))
        .because(FileCause::NotLocked)
        .withFile(FileRole::Lock, path)
        .withSystemError(error);
}

// The whole file, write-locked: one holder at a time.
struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

// The PID on the file's first line; 0 for an empty file (created, not yet written) or anything else.
qint64 pidInFile(int fd) {
    char buffer[32];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
    if (size <= 0) {
        return 0;
    }
    QByteArray content(buffer, static_cast<qsizetype>(size));
    content = content.left(content.indexOf('\n'));
    bool ok = false;
    const qint64 pid = content.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// A FIFO or a device in the lock file's place must not block or be written, nor a file of another user (a link to
// one is never opened): only a regular file of the folder's owner is a lock file.
Status notUsable(int fd, const QString& path) {
    return folderFileRefusal(path, fd, FileRole::Lock);
}

// Why the open failed; a symbolic link, which O_NOFOLLOW refuses, is named as such.
Status openFailure(const QString& path, int error) {
    return error == ELOOP ? symbolicLinkRefusal(path, FileRole::Lock) : lockFailure(path, error);
}

}  // namespace

StationLock StationLock::tryLock(const QString& folder) {
    StationLock lock;
    const QString path = lockPath(folder);
    // Never truncated on open: the file may hold the PID of the station that holds the lock right now.
    lock.m_fd = ::open(QFile::encodeName(path).constData(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    if (lock.m_fd < 0) {
        lock.m_failure = openFailure(path, errno);
        return lock;
    }
    if (Status problem = notUsable(lock.m_fd, path); !problem) {
        lock.m_failure = problem;
        return lock;
    }
    struct flock range = wholeFile(F_WRLCK);
    if (::fcntl(lock.m_fd, F_OFD_SETLK, &range) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            lock.m_state = State::HeldElsewhere;
            lock.m_holderPid = pidInFile(lock.m_fd);
        } else {
            lock.m_failure = lockFailure(path, errno);
        }
        return lock;
    }
    lock.m_state = State::Locked;
    // Only a message shows the PID; a failed write leaves the lock in force.
    const QByteArray content = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(lock.m_fd, 0) == 0) {
        (void)!::pwrite(lock.m_fd, content.constData(), static_cast<size_t>(content.size()), 0);
    }
    return lock;
}

StatusOr<LockHolder> StationLock::inspect(const QString& folder) {
    const QString path = lockPath(folder);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return LockHolder{};
        }
        return openFailure(path, errno);
    }
    LockHolder holder;
    Status problem = notUsable(fd, path);
    if (problem) {
        // F_OFD_GETLK only reports whether the lock could be taken; it takes nothing, so a station starting at
        // this moment is never turned away by the look.
        struct flock range = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_GETLK, &range) != 0) {
            problem = lockFailure(path, errno);
        } else if (range.l_type != F_UNLCK) {
            holder.held = true;
            holder.pid = pidInFile(fd);
        }
    }
    ::close(fd);
    if (!problem) {
        return problem;
    }
    return holder;
}

StationLock::StationLock(StationLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_state(other.m_state),
      m_holderPid(other.m_holderPid),
      m_failure(std::move(other.m_failure)) {
    other.m_state = State::Failed;
}

StationLock& StationLock::operator=(StationLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_state = std::exchange(other.m_state, State::Failed);
        m_holderPid = other.m_holderPid;
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

// Closing the descriptor releases the lock; the file stays, so that no second station can lock a new file under
// the same name while the first still holds the old one.
StationLock::~StationLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

}  // namespace station
