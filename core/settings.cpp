/*
 * Loads and saves the station's scrambled settings, one value per file, and stops at the first
 * problem with an error that can be shown. Reading takes the file's bytes through Latin-1 text to
 * shiftDecode; writing goes the opposite way through shiftEncode to replaceFolderFile.
 * loadSettings passes each value through settingValueProblem before storing it, so its caller gets
 * either a complete Settings or an error. readSettingFile and writeSettingFile do not apply that
 * check themselves.
 */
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

QString settingValueProblem(const QString& folder, const QString& fileName, const QString& value) {
    // Only the unit id is checked: one "|" in it, as in "12|3", turns a record of four pieces into
    // five.
    if (fileName == QLatin1String(kUnitIdFile) && value.contains(kRecordSeparator)) {
        return QStringLiteral(
                   "Berkas pengaturan %1 berisi \"|\", pemisah bagian catatan presensi: tidak satu pun "
                   "presensi stasiun ini dapat dikirim ke server. Perbaiki dengan: station-setup init "
                   "--force")
            .arg(QDir(folder).filePath(fileName));
    }
    return {};
}

StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName) {
    const QString path = QDir(folder).filePath(fileName);
    const FolderFileRead read = readFolderFile(path, kMaxSettingFileBytes, QStringLiteral("Berkas pengaturan"));
    if (read.outcome != FolderFileRead::Outcome::Read) {
        return Status::error(read.message);
    }
    // Latin-1 maps each byte to the character of the same code, 0 to 255, so the decoder sees the
    // file's bytes unchanged.
    std::optional<QString> value = shiftDecode(QString::fromLatin1(read.bytes));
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
    // Latin-1 gives one byte per encoded character, so 4096 characters pass and 4097 are refused,
    // the same limit that reading applies.
    if (bytes.size() > kMaxSettingFileBytes) {
        return Status::error(
            QStringLiteral("the value for %1 is longer than %2 characters").arg(fileName).arg(kMaxSettingFileBytes));
    }
    return replaceFolderFile(path, bytes);
}

StatusOr<Settings> loadSettings(const QString& folder) {
    Settings settings;
    struct Target {
        const char* file;
        QString* value;
    };
    // The pointers lead into the local settings above, so each pass fills one field.
    for (const Target& target : {Target{kUnitIdFile, &settings.unitId}, Target{kServerHostFile, &settings.serverHost},
                                 Target{kTerminalIpFile, &settings.terminalIp}}) {
        StatusOr<QString> value = readSettingFile(folder, QString::fromLatin1(target.file));
        if (!value) {
            return value.status();
        }
        if (QString problem = settingValueProblem(folder, QString::fromLatin1(target.file), *value);
            !problem.isEmpty()) {
            return Status::error(problem);
        }
        *target.value = std::move(value).value();
    }
    if (const QString ca = QDir(folder).filePath(QString::fromLatin1(kServerCaFile)); QFileInfo::exists(ca)) {
        settings.serverCaFile = ca;
    }
    return settings;
}

}  // namespace station
