#include "credentials.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station {

CredentialsLoad loadCredentials(const QString& folder) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kCredentialsFile));
    CredentialsLoad result;
    auto fail = [&](CredentialsProblem problem, const QString& message) {
        result.problem = problem;
        result.message = message;
        return result;
    };

    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0) {
        if (errno == ENOENT) {
            return fail(CredentialsProblem::Missing,
                        QStringLiteral("Kredensial server belum dibuat (%1 tidak ada): presensi tetap direkam, tetapi "
                                       "server dapat menolak pengiriman. Buat dengan: station-setup init --user NAMA")
                            .arg(path));
        }
        return fail(CredentialsProblem::Unreadable, QStringLiteral("Kredensial server %1 tidak dapat dibaca: %2")
                                                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(CredentialsProblem::TooOpen,
                    QStringLiteral("Kredensial server %1 tidak dipakai karena dapat dibaca pengguna lain (izin %2). "
                                   "Perbaiki dengan: chmod 600 %1")
                        .arg(path, QString::number(info.st_mode & 0777, 8)));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(CredentialsProblem::Unreadable,
                    QStringLiteral("Kredensial server %1 tidak dapat dibaca: %2").arg(path, file.errorString()));
    }
    const QByteArray content = file.readAll();
    const qsizetype lineEnd = content.indexOf('\n');
    if (lineEnd < 0) {
        return fail(CredentialsProblem::Malformed,
                    QStringLiteral("Kredensial server %1 rusak: baris pertama nama pengguna, baris kedua kata sandi")
                        .arg(path));
    }
    QByteArray password = content.mid(lineEnd + 1);
    if (password.endsWith('\n')) {
        password.chop(1);
    }
    result.credentials.userName = QString::fromUtf8(content.left(lineEnd));
    result.credentials.password = QString::fromUtf8(password);
    return result;
}

Status writeCredentials(const QString& folder, const ServerCredentials& credentials) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kCredentialsFile));
    const QByteArray nativePath = QFile::encodeName(path);
    // Created owner-only from the first byte on, so the password is never readable by others, not even briefly.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Status::error(
            QStringLiteral("%1 tidak dapat ditulis: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const QByteArray content = credentials.userName.toUtf8() + '\n' + credentials.password.toUtf8() + '\n';
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype written = 0; ok && written < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += n > 0 ? n : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        return Status::error(
            QStringLiteral("%1 tidak dapat ditulis: %2").arg(path, QString::fromLocal8Bit(std::strerror(savedErrno))));
    }
    return Status::ok();
}

}  // namespace station
