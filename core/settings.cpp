#include "settings.h"

#include "codec.h"
#include "folder_file.h"

#include <QDir>
#include <QFileInfo>

namespace station {

namespace {

// The separator of the pieces of a record text: a unit id holding it makes every record of the station split into
// more than four pieces, and the upload sends only a record of exactly four.
constexpr QChar kRecordSeparator = u'|';

}  // namespace

Status settingValueProblem(const QString& folder, const QString& fileName, const QString& value) {
    if (fileName == QLatin1String(kUnitIdFile) && value.contains(kRecordSeparator)) {
        return Status::badValue()
            .because(SettingCause::RecordSeparator)
            .withFile(FileRole::Setting, QDir(folder).filePath(fileName));
    }
    return Status::ok();
}

StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName) {
    const QString path = QDir(folder).filePath(fileName);
    const StatusOr<FolderFileContent> read = readFolderFile(path, kMaxSettingFileBytes, FileRole::Setting);
    if (!read) {
        return read.status();
    }
    std::optional<QString> value = shiftDecode(QString::fromLatin1(read->bytes));
    if (!value) {
        return Status::corrupt().because(FileCause::Corrupt).withFile(FileRole::Setting, path);
    }
    return *std::move(value);
}

Status writeSettingFile(const QString& folder, const QString& fileName, const QString& value) {
    const QString path = QDir(folder).filePath(fileName);
    std::optional<QString> encoded = shiftEncode(value);
    if (!encoded) {
        return Status::badValue().because(SettingCause::Unencodable).withFile(FileRole::Setting, path);
    }
    const QByteArray bytes = encoded->toLatin1();
    if (bytes.size() > kMaxSettingFileBytes) {
        return Status::badValue()
            .because(SettingCause::TooLong)
            .withFile(FileRole::Setting, path)
            .withValues(bytes.size(), kMaxSettingFileBytes);
    }
    return replaceFolderFile(path, bytes);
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
        if (Status problem = settingValueProblem(folder, QString::fromLatin1(target.file), *value); !problem) {
            return problem;
        }
        *target.value = std::move(value).value();
    }
    if (const QString ca = QDir(folder).filePath(QString::fromLatin1(kServerCaFile)); QFileInfo::exists(ca)) {
        settings.serverCaFile = ca;
    }
    return settings;
}

}  // namespace station
