/*
 * Wraps Linux mount, attribute and write calls so that tests can provoke write failures. Both
 * constructors check the effective user first and keep a failed call as text in m_problem instead
 * of throwing, so a caller has to ask mounted() or applied() before relying on the fault. The
 * destructors undo only what was recorded as done, in m_mounted or m_set. fillFileSystem shares no
 * state with them and leaves its file in place.
 */
#include "privileged_fs.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace station::testing {
namespace {

QString systemError() {
    // Reads errno, so call it before any other system call can overwrite the cause.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Sets or clears FS_IMMUTABLE_FL; an empty text on success.
QString setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return QStringLiteral("cannot open %1: %2").arg(path, systemError());
    }
    int flags = 0;
    QString problem;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        problem = QStringLiteral("the file system of %1 has no file attributes: %2").arg(path, systemError());
    } else {
        // Changes one bit of the flags just read, because FS_IOC_SETFLAGS writes the whole set
        // back.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            problem = QStringLiteral("cannot change the immutable attribute of %1: %2").arg(path, systemError());
        }
    }
    ::close(fd);
    return problem;
}

}  // namespace

TmpfsMount::TmpfsMount(const QString& folder, qint64 sizeBytes) : m_folder(folder) {
    if (::geteuid() != 0) {
        m_problem = QStringLiteral("mounting a small tmpfs needs root");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) !=
        0) {
        m_problem = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(folder, systemError());
        return;
    }
    m_mounted = true;
}

TmpfsMount::~TmpfsMount() {
    // Detached, so that a program the test failed to stop cannot keep the mount busy.
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
}

ImmutableFiles::ImmutableFiles(const QStringList& paths) {
    if (::geteuid() != 0) {
        m_problem = QStringLiteral("setting the immutable attribute needs root");
        return;
    }
    for (const QString& path : paths) {
        m_problem = setImmutable(path, true);
        if (!m_problem.isEmpty()) {
            // All or nothing: if the third path fails, the first two are lifted, while m_problem
            // keeps the reason.
            lift();
            return;
        }
        m_set.append(path);
    }
}

ImmutableFiles::~ImmutableFiles() {
    lift();
}

void ImmutableFiles::lift() {
    for (const QString& path : m_set) {
        setImmutable(path, false);
    }
    // Emptied so that the destructor does nothing after an explicit lift().
    m_set.clear();
}

qint64 fillFileSystem(const QString& fillerPath) {
    const int fd = ::open(QFile::encodeName(fillerPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    const QByteArray block(4096, 'f');
    qint64 total = 0;
    // Whole blocks first, then single bytes into whatever the last block left.
    for (qsizetype chunk : {block.size(), qsizetype(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), static_cast<size_t>(chunk));
            // A short write is counted and tried again: 1000 of 4096 bytes taken adds 1000. An
            // error such as ENOSPC ends this pass.
            if (n <= 0) {
                break;
            }
            total += n;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return total;
}

}  // namespace station::testing
