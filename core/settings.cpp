#include "settings.h"

#include "codec.h"

#include <QDir>
#include <QFile>

namespace station {

StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName) {
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Status::error(QStringLiteral("Berkas pengaturan %1 tidak dapat dibaca: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Status::error(QStringLiteral("Berkas pengaturan %1 tidak dapat dibaca: %2").arg(path, file.errorString()));
    }
    std::optional<QString> value = shiftDecode(QString::fromLatin1(bytes));
    if (!value) {
        return Status::error(
            QStringLiteral("Berkas pengaturan %1 rusak: isinya bukan pengaturan yang tersandi dengan benar").arg(path));
    }
    return *std::move(value);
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
    return settings;
}

}  // namespace station
