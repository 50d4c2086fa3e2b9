#include "credentials.h"

#include "folder_file.h"

#include <QDir>

#include <sys/stat.h>

namespace station {

CredentialsLoad loadCredentials(const QString& folder) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kCredentialsFile));
    CredentialsLoad result;
    auto fail = [&](Status status) {
        result.status = std::move(status);
        return result;
    };

    const StatusOr<FolderFileContent> read = readFolderFile(path, kMaxCredentialsFileBytes, FileRole::Credentials);
    if (!read) {
        return fail(read.status());
    }
    if ((read->mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(Status::unsafe()
                        .because(FileCause::ReadableByOthers)
                        .withFile(FileRole::Credentials, path)
                        .withValues(read->mode & 0777, 0600));
    }
    const QByteArray& content = read->bytes;
    const qsizetype lineEnd = content.indexOf('\n');
    if (lineEnd < 0) {
        return fail(Status::corrupt().because(FileCause::Corrupt).withFile(FileRole::Credentials, path));
    }
    QByteArray password = content.mid(lineEnd + 1);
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
