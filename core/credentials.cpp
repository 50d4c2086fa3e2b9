/*
 * Loads and stores the server login as two lines of UTF-8 text in one file. Loading is a row of
 * checks: the first that fails sets problem and message and leaves the credentials empty, which
 * are filled only after the last one. Opening, owner checks and replacing are left to
 * folder_file.h.
 */
#include "credentials.h"

#include "folder_file.h"

#include <QDir>

#include <sys/stat.h>

namespace station {

CredentialsLoad loadCredentials(const QString& folder) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kCredentialsFile));
    CredentialsLoad result;
    auto fail = [&](CredentialsProblem problem, const QString& message) {
        result.problem = problem;
        result.message = message;
        return result;
    };

    const FolderFileRead read = readFolderFile(path, kMaxCredentialsFileBytes, QStringLiteral("Kredensial server"));
    if (read.outcome == FolderFileRead::Outcome::Missing) {
        return fail(CredentialsProblem::Missing,
                    QStringLiteral("Kredensial server belum dibuat (%1 tidak ada): presensi tetap direkam, tetapi "
                                   "server dapat menolak pengiriman. Buat dengan: station-setup init --user NAMA")
                        .arg(path));
    }
    if (read.outcome == FolderFileRead::Outcome::Refused) {
        return fail(CredentialsProblem::Unreadable, read.message);
    }
    // Any group or other bit counts, not only read: 0640 and 0601 are refused, 0600 and 0400 pass.
    if ((read.mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(CredentialsProblem::TooOpen,
                    QStringLiteral("Kredensial server %1 tidak dipakai karena dapat dibaca pengguna lain (izin %2). "
                                   "Perbaiki dengan: chmod 600 %1")
                        .arg(path, QString::number(read.mode & 0777, 8)));
    }
    const QByteArray& content = read.bytes;
    const qsizetype lineEnd = content.indexOf('\n');
    // The newline ends the user name, so a file without one is malformed, while a name and its
    // newline alone load with an empty password.
    if (lineEnd < 0) {
        return fail(CredentialsProblem::Malformed,
                    QStringLiteral("Kredensial server %1 rusak: baris pertama nama pengguna, baris kedua kata sandi")
                        .arg(path));
    }
    QByteArray password = content.mid(lineEnd + 1);
    // Takes off one newline, the one writeCredentials() adds; any before it stay part of the
    // password.
    if (password.endsWith('\n')) {
        password.chop(1);
    }
    result.credentials.userName = QString::fromUtf8(content.left(lineEnd));
    result.credentials.password = QString::fromUtf8(password);
    return result;
}

// loadCredentials() splits at the first newline, so the user name must not contain one.
Status writeCredentials(const QString& folder, const ServerCredentials& credentials) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kCredentialsFile));
    // Owner-only from the first byte on, so the password is never readable by others, not even briefly.
    return replaceFolderFile(path, credentials.userName.toUtf8() + '\n' + credentials.password.toUtf8() + '\n', 0600);
}

}  // namespace station
