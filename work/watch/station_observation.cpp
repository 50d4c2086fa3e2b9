#include "station_observation.h"

#include "settings.h"
#include "station_health.h"
#include "station_lock.h"
#include "station_state_file.h"
#include "status_words.h"
#include "store.h"
#include "terminal_address.h"
#include "terminal_types.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace station {

bool FolderSettings::allRead() const {
    return std::all_of(values.begin(), values.end(), [](const Value& v) { return v.value.isOk(); });
}

FolderSettings readFolderSettings(const QString& folder) {
    FolderSettings result;
    for (const auto& [name, file] : {std::pair{"unitId", kUnitIdFile}, std::pair{"serverHost", kServerHostFile},
                                     std::pair{"terminalIp", kTerminalIpFile}}) {
        FolderSettings::Value value{name, file, readSettingFile(folder, QString::fromLatin1(file)), QString()};
        if (value.value) {
            value.problem = describeStatus(settingValueProblem(folder, QString::fromLatin1(file), *value.value));
        }
        result.values.push_back(std::move(value));
    }
    if (const StatusOr<QString>& host = result.values[1].value) {
        result.server = ServerAddress::parse(*host);
    }
    result.caFile = QDir(folder).filePath(QString::fromLatin1(kServerCaFile));
    if (QFileInfo::exists(result.caFile) || QFileInfo(result.caFile).isSymLink()) {
        result.authorities = readFolderCaCertificates(result.caFile);
    }
    result.credentials = loadCredentials(folder);
    result.database = QDir(folder).filePath(QString::fromLatin1(kStoreFile));
    result.databaseFile = checkFolderFile(result.database, FileRole::Database);
    return result;
}

namespace {

// What the folder's settings mean for the station: the problems it has with them (CRITICAL: it does not start, it
// runs without its server or cannot reach its terminal; WARNING: credentials it does not use), and what could not
// be read at all, which makes the look itself uncertain.
void judgeFolderSettings(const QString& folder, const FolderSettings& settings, StationObservation& seen) {
    const auto critical = [&seen](const char* what, const Status& why) {
        seen.folderProblems.append({Severity::Critical, QString::fromLatin1(what) + describeStatus(why)});
    };
    if (Status open = stationFolderRefusal(folder); !open) {
        critical("the station cannot start: ", open);
    }
    if (settings.values[0].value) {
        seen.unitId = *settings.values[0].value;
    }
    for (const FolderSettings::Value& v : settings.values) {
        const Status& read = v.value.status();
        // node1.txt that is missing, too large or not scrambled leaves the station running without its server.
        const bool serverSetting = QLatin1String(v.file) == QLatin1String(kServerHostFile);
        if (serverSetting && (read.isNotFound() || read.isBadValue() || read.isCorrupt())) {
            critical("the station runs without its server: ", read);
        } else if (!read) {
            seen.errors.append(describeStatus(read));
        } else if (!v.problem.isEmpty()) {
            seen.folderProblems.append({Severity::Critical, v.problem});
        }
    }
    // The station runs without a server whose address it cannot read, and cannot reach an https server whose
    // certificate it has nothing to check against, nor a terminal at no address.
    if (settings.server && !*settings.server) {
        critical("the station runs without its server: ", settings.server->status());
    } else if (settings.server && (*settings.server)->isTls() && settings.authorities && !*settings.authorities) {
        critical("the station cannot check the server's certificate: ", settings.authorities->status());
    }
    if (const StatusOr<QString>& terminal = settings.values[2].value) {
        if (const StatusOr<TerminalAddress> address = TerminalAddress::parse(*terminal, kTerminalPort); !address) {
            critical("the station cannot reach its terminal: ", address.status());
        }
    }
    // Credentials that are missing, open to others or malformed are the folder's to mend; a file that cannot
    // be read at all makes the look itself uncertain.
    const Status& credentials = settings.credentials.status;
    if (credentials.is(FileCause::HardLinked)) {
        critical("the station cannot start: ", credentials);
    } else if (credentials.is(FileCause::ReadableByOthers) || credentials.isCorrupt()) {
        seen.folderProblems.append({Severity::Warning, describeStatus(credentials)});
    } else if (!credentials && !credentials.is(FileCause::Missing)) {
        seen.errors.append(describeStatus(credentials));
    }
    if (settings.databaseFile.status().is(FileCause::HardLinked)) {
        critical("the station cannot start: ", settings.databaseFile.status());
    }
}

}  // namespace

StationLook observeStation(const QString& folder, const Clock& clock, const QString& host,
                           const QString& installedVersion) {
    StationLook look;
    StationObservation& seen = look.seen;
    seen.folder = folder;
    seen.now = clock.now();
    seen.host = host;
    seen.installedVersion = installedVersion;
    if (!QFileInfo(folder).isDir()) {
        seen.errors.append(QStringLiteral("%1 is not a folder").arg(folder));
        return look;
    }
    StatusOr<LockHolder> holder = StationLock::inspect(folder);
    if (holder) {
        seen.lock = *holder;
    } else {
        seen.errors.append(describeStatus(holder.status()));
    }
    look.settings = readFolderSettings(folder);
    const FolderSettings& settings = look.settings;
    judgeFolderSettings(folder, settings, seen);
    StatusOr<std::optional<StationReport>> report = readStationReport(folder);
    if (report) {
        seen.report = *report;
    } else {
        seen.errors.append(describeStatus(report.status()));
    }
    if (settings.databaseFile.status().is(FileCause::HardLinked)) {
        // Judged with the settings: the station does not start on it.
    } else if (!settings.databaseFile) {
        seen.errors.append(describeStatus(settings.databaseFile.status()));
    } else {
        StatusOr<StationHealth> health = readStationHealth(folder, seen.now.date());
        if (health) {
            seen.health = *health;
        } else {
            seen.errors.append(describeStatus(health.status()));
        }
    }
    return look;
}

}  // namespace station
