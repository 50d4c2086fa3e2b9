#include "settings.h"

#include "codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace station {

namespace {

QString unreadable(const QString& path, int error) {
    return QStringLiteral("Berkas pengaturan %1 tidak dapat dibaca: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// The file's bytes, read only when it is a regular file of at most kMaxSettingFileBytes. O_NONBLOCK keeps the open
// of a FIFO from waiting for a writer; the type and size are taken from the opened file itself, so a swap after a
// check cannot slip past it, and the read stops one byte past the limit should the file grow meanwhile.
StatusOr<QByteArray> readSmallRegularFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return Status::error(unreadable(path, errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Status::error(unreadable(path, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Status::error(QStringLiteral("Berkas pengaturan %1 bukan berkas biasa").arg(path));
    }
    const auto tooLarge = [&path](qint64 size) {
        return Status::error(QStringLiteral("Berkas pengaturan %1 terlalu besar: %2 byte, paling besar %3 byte")
                                 .arg(path)
                                 .arg(size)
                                 .arg(kMaxSettingFileBytes));
    };
    if (info.st_size > kMaxSettingFileBytes) {
        return tooLarge(info.st_size);
    }
    QByteArray bytes(kMaxSettingFileBytes + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + size, static_cast<size_t>(bytes.size() - size));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Status::error(unreadable(path, errno));
        }
        if (got == 0) {
            break;
        }
        size += got;
    }
    if (size > kMaxSettingFileBytes) {
        return tooLarge(size);
    }
    bytes.truncate(size);
    return bytes;
}

}  // namespace

StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName) {
    const QString path = QDir(folder).filePath(fileName);
    StatusOr<QByteArray> bytes = readSmallRegularFile(path);
    if (!bytes) {
        return bytes.status();
    }
    std::optional<QString> value = shiftDecode(QString::fromLatin1(*bytes));
    if (!value) {
        return Status::error(
            QStringLiteral("Berkas pengaturan %1 rusak: isinya bukan pengaturan yang tersandi dengan benar").arg(path));
    }
    return *std::move(value);
}

// The texts are station-setup's, which speaks to the person preparing the folder.
Status writeSettingFile(const QString& folder, const QString& fileName, const QString& value) {
    const QString path = QDir(folder).filePath(fileName);
    std::optional<QString> encoded = shiftEncode(value);
    if (!encoded) {
        return Status::error(
            QStringLiteral("the value for %1 has a character that the settings files cannot hold").arg(fileName));
    }
    const QByteArray bytes = encoded->toLatin1();
    if (bytes.size() > kMaxSettingFileBytes) {
        return Status::error(
            QStringLiteral("the value for %1 is longer than %2 characters").arg(fileName).arg(kMaxSettingFileBytes));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return Status::error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return Status::ok();
}

StatusOr<Settings> loadSettings(const QString& folder) {
    Settings settings;
    struct Target {
        const char* file;
        QString* value;
    };
    for (const Target& target : {Target{kUnitIdFile, &settings.unitId}, Target{kServerHostFile, &settings.serverHost},
                                 Target{kTerminalIpFile, &settings.terminalIp}}) {
        StatusOr<QString> value = readSettingFile(folder, QString::fromLatin1(target.file));
        if (!value) {
            return value.status();
        }
        *target.value = std::move(value).value();
    }
    if (const QString ca = QDir(folder).filePath(QString::fromLatin1(kServerCaFile)); QFileInfo::exists(ca)) {
        settings.serverCaFile = ca;
    }
    return settings;
}

}  // namespace station
