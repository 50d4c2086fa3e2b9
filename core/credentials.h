#pragma once

#include "status.h"

#include <QString>

namespace station {

// User name and password for the web service's Basic authorization. Kept in an owner-only file in the station
// folder; never logged or shown.
struct ServerCredentials {
    QString userName;
    QString password;
};

inline constexpr char kCredentialsFile[] = "credentials";
// A user name and a password; anything larger is no credentials file.
inline constexpr qint64 kMaxCredentialsFileBytes = 4096;

struct CredentialsLoad {
    ServerCredentials credentials;  // empty unless the status is ok
    // Why none were taken: NotFound (Missing), Unsafe (ReadableByOthers, or a refusal of folder_file.h), Corrupt,
    // or what the read met. Names the file, never its content.
    Status status = Status::ok();
};

// Reads the credentials file: the user name on the first line, the password on the second (no second line:
// Corrupt). A file that the group or others may read is refused, as ssh and libpq refuse such key and password
// files; so is a symbolic link, a file of another user or one beyond kMaxCredentialsFileBytes (see
// folder_file.h).
CredentialsLoad loadCredentials(const QString& folder);

// Writes the credentials file with owner-only permissions, replacing any earlier one atomically (never through a
// link).
Status writeCredentials(const QString& folder, const ServerCredentials& credentials);

}  // namespace station
