/*
 * Writing goes in two stages that share one folder descriptor. openFolderOf walks the path from
 * the root, hands back an open descriptor of the last folder and puts the file's own name in an
 * out parameter. writeMetricsFile then looks at the name, creates the temporary file, renames it
 * and cleans up relative to that descriptor, so the path's text is not resolved a second time.
 * Refusals carry the kind Unsafe, while failed system calls carry the words for their errno.
 */
#include "metrics_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

QString systemWords(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The two-argument arg fills both places in one pass, so a "%2" inside the path stays plain text.
Status refused(const QString& path, const QString& why) {
    return Status::error(QStringLiteral("%1 is not written: %2").arg(path, why), Status::Kind::Unsafe);
}

Status failed(const QString& path, int error) {
    return Status::error(QStringLiteral("cannot write %1: %2").arg(path, systemWords(error)));
}

// Owns one descriptor and closes it at the end of its scope; -1 means it owns none. Assignment
// swaps, so the descriptor held before is closed by the temporary on the right-hand side.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The effective user counts, as it is the one whose rights the file is written with: run as root,
// only root's links pass.
bool trustedLinkOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// The folder the path's file goes in, opened one component at a time from the root, each link met on the way
// resolved by hand once its owner is one whose links may be followed.
StatusOr<int> openFolderOf(const QString& path, QString* name) {
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    if (pending.isEmpty()) {
        return refused(path, QStringLiteral("it names no file"));
    }
    *name = pending.takeLast();
    // Both name a folder, so there would be no file name to rename over.
    if (*name == u"." || *name == u"..") {
        return refused(path, QStringLiteral("it names no file"));
    }
    // O_PATH asks for no read permission on a folder, and its descriptor still serves as the
    // starting point of the *at calls.
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) {
        return failed(path, errno);
    }
    // The folders opened so far, for "..".
    std::vector<int> parents;
    // Counted over the whole walk, not for each component, so a link that points to itself ends
    // with ELOOP at the 41st step.
    int links = 0;
    while (!pending.isEmpty()) {
        const QString component = pending.takeFirst();
        if (component == u".") {
            continue;
        }
        // At the root parents is empty and ".." stays there, as "/.." is "/".
        if (component == u"..") {
            // Back to the folder this one was opened from, as the kernel goes back from where a path led it.
            if (!parents.empty()) {
                folder = Descriptor(parents.back());
                parents.pop_back();
            }
            continue;
        }
        const QByteArray native = QFile::encodeName(component);
        struct stat info {};
        if (::fstatat(folder.fd, native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return failed(path, errno);
        }
        if (S_ISLNK(info.st_mode)) {
            if (!trustedLinkOwner(info.st_uid)) {
                return refused(path, QStringLiteral("it goes through the symbolic link %1, which belongs to uid %2, "
                                                    "neither root nor this user")
                                         .arg(component)
                                         .arg(info.st_uid));
            }
            if (++links > kMaxLinks) {
                return failed(path, ELOOP);
            }
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t size = ::readlinkat(folder.fd, native.constData(), target.data(), target.size());
            if (size < 0) {
                return failed(path, errno);
            }
            // readlinkat writes no terminating zero, so its return value is the only mark of where
            // the target ends.
            target.truncate(size);
            const QString resolved = QFile::decodeName(target);
            // The target's components go before those still pending. With /var/run linked to
            // "../run", the walk stands in /var with "..", "run" next: the first leads back to the
            // root, the second opens /run. They pass the same owner checks as the rest.
            pending = resolved.split(u'/', Qt::SkipEmptyParts) + pending;
            if (resolved.startsWith(u'/')) {
                folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                for (int parent : parents) {
                    ::close(parent);
                }
                // An absolute target starts again at the root, so a later ".." must not lead back
                // into the folders walked before the link.
                parents.clear();
                if (folder.fd < 0) {
                    return failed(path, errno);
                }
            }
            continue;
        }
        // Should the component become a link after the fstatat above, this fails rather than
        // follows it. O_DIRECTORY is needed for that: with O_PATH, O_NOFOLLOW alone would open the
        // link itself.
        const int next = ::openat(folder.fd, native.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return failed(path, errno);
        }
        // Ownership of the current folder moves to parents. The plain assignment to fd below keeps
        // it open, where assigning a Descriptor would close it.
        parents.push_back(folder.fd);
        folder.fd = next;
    }
    for (int parent : parents) {
        ::close(parent);
    }
    const int result = folder.fd;
    // Gives up ownership, or the destructor would close the descriptor being returned; the caller
    // must close it.
    folder.fd = -1;
    return result;
}

}  // namespace

Status writeMetricsFile(const QString& path, const QByteArray& text) {
    QString name;
    StatusOr<int> opened = openFolderOf(QDir::cleanPath(path), &name);
    if (!opened) {
        return opened.status();
    }
    const Descriptor folder(*opened);
    const QByteArray native = QFile::encodeName(name);
    struct stat info {};
    if (::fstatat(folder.fd, native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link at the name is replaced by the rename, never followed; anything else but a file is never replaced.
        if (S_ISLNK(info.st_mode) && !trustedLinkOwner(info.st_uid)) {
            return refused(
                path, QStringLiteral("it is a symbolic link of uid %1, neither root nor this user").arg(info.st_uid));
        }
        if (!S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode)) {
            return refused(path, S_ISDIR(info.st_mode)    ? QStringLiteral("it is a folder")
                                 : S_ISFIFO(info.st_mode) ? QStringLiteral("it is a FIFO")
                                 : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)
                                     ? QStringLiteral("it is a device")
                                     : QStringLiteral("it is not a regular file"));
        }
    } else if (errno != ENOENT) {
        return failed(path, errno);
    }
    // The name adds at most 15 bytes: two dots and up to 13 base-36 digits of a 64-bit number. It
    // stays in the target's folder because a rename cannot cross file systems.
    const QByteArray temporary = '.' + native + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    // O_EXCL makes an existing entry of that name an error, so nothing already there is opened or
    // cut short.
    const Descriptor file(
        ::openat(folder.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0) {
        return failed(path, errno);
    }
    int error = ::fchmod(file.fd, 0644) == 0 ? 0 : errno;  // whatever the umask
    // A write may take only part: of 1000 bytes with 600 taken, the next round offers the 400 from
    // offset 600. EINTR repeats the round, and a write of 0 bytes becomes EIO, which keeps the
    // loop from running forever.
    for (qsizetype written = 0; error == 0 && written < text.size();) {
        const ssize_t n = ::write(file.fd, text.constData() + written, static_cast<size_t>(text.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
        }
        written += n > 0 ? n : 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (error == 0 && ::fsync(file.fd) != 0) {
        error = errno;
    }
    if (error == 0 && ::renameat(folder.fd, temporary.constData(), folder.fd, native.constData()) != 0) {
        error = errno;
    }
    // The first error is kept in a variable because unlinkat may change errno. Until the rename
    // succeeds, the old file stays as it was.
    if (error != 0) {
        ::unlinkat(folder.fd, temporary.constData(), 0);
        return failed(path, error);
    }
    return Status::ok();
}

}  // namespace station
