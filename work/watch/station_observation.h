#pragma once

#include "ca_certificates.h"
#include "clock.h"
#include "credentials.h"
#include "folder_file.h"
#include "server_address.h"
#include "station_verdict.h"

#include <QString>

#include <optional>
#include <vector>

namespace station {

// What a folder's settings files and credentials hold, as show and status print them.
struct FolderSettings {
    struct Value {
        const char* name;
        const char* file;
        StatusOr<QString> value;
        QString problem;  // a value the station refuses to start with
    };
    std::vector<Value> values;
    std::optional<StatusOr<ServerAddress>> server;              // when node1.txt could be read
    QString caFile;                                             // its path
    std::optional<StatusOr<QList<CaCertificate>>> authorities;  // when the folder holds ca.pem
    CredentialsLoad credentials;
    QString database;
    StatusOr<std::optional<FolderFileIdentity>> databaseFile = Status::failed();

    bool allRead() const;
};

FolderSettings readFolderSettings(const QString& folder);

// One look at a station folder: what the verdict judges, and the settings beside it.
struct StationLook {
    StationObservation seen;
    FolderSettings settings;
};

// Looks at the folder as a monitoring plugin does, at the clock's time: the lock, the settings and credentials, the
// state file and the database. Never writes into the folder, and works beside a running station. `host` and
// `installedVersion` label what is seen (StationObservation).
StationLook observeStation(const QString& folder, const Clock& clock, const QString& host,
                           const QString& installedVersion);

}  // namespace station
