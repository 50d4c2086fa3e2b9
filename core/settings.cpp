/*
 * Turns the station folder's setting files into checked values and writes values back.
 * loadSettings drives the reading: each file goes through readSettingFile, which decodes it, then
 * settingValueProblem, and only a value that passes both is stored. readTerminalList and
 * terminalListText are the two directions of the terminal list, and a line feed in the text tells
 * them a list from one bare address. writeSettingFile does not apply settingValueProblem itself.
 */
#include "settings.h"

#include "codec.h"
#include "folder_file.h"
#include "text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace station {

namespace {

// The separator of the pieces of a record text: a unit id holding it makes every record of the station split into
// more than four pieces, and the upload sends only a record of exactly four.
constexpr QChar kRecordSeparator = u'|';

bool isControlCharacter(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

// What separates the lines of a terminal list, and a terminal's address from its name.
constexpr QChar kLineFeed = u'\n';
constexpr QChar kNameSeparator = u'=';

}  // namespace

QString TerminalSetting::label() const {
    return name.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(name, address);
}

// Parses terminalIp again at each call. The fallback is met only for a text with a line feed,
// since readTerminalList refuses nothing else.
QList<TerminalSetting> Settings::terminals() const {
    StatusOr<QList<TerminalSetting>> terminals = readTerminalList(terminalIp);
    return terminals ? *std::move(terminals) : QList<TerminalSetting>{{terminalIp, {}}};
}

StatusOr<QList<TerminalSetting>> readTerminalList(const QString& value) {
    if (!value.contains(kLineFeed)) {
        return QList<TerminalSetting>{{value, {}}};
    }
    QList<TerminalSetting> terminals;
    for (const QString& line : value.split(kLineFeed)) {
        if (trimSpaces(line).isEmpty()) {
            continue;
        }
        const qsizetype separator = line.indexOf(kNameSeparator);
        TerminalSetting terminal{trimSpaces(line.left(separator)),
                                 separator < 0 ? QString() : trimSpaces(line.mid(separator + 1))};
        if (terminal.address.isEmpty()) {
            return Status::badValue().because(SettingCause::NoTerminalAddress).withDetail(line);
        }
        if (terminal.name.size() > kMaxTerminalNameChars) {
            return Status::badValue()
                .because(SettingCause::TerminalNameTooLong)
                .withDetail(terminal.name)
                .withValues(terminal.name.size(), kMaxTerminalNameChars);
        }
        // Two sites on one terminal would take its one connection from each other, and store every punch twice.
        for (const TerminalSetting& earlier : terminals) {
            // Case is ignored, as in host names: "Gate.local" and "gate.local" count as one
            // terminal.
            if (earlier.address.compare(terminal.address, Qt::CaseInsensitive) == 0) {
                return Status::badValue().because(SettingCause::DuplicateTerminal).withDetail(terminal.address);
            }
        }
        terminals.append(std::move(terminal));
    }
    // Reached when the value held only blank lines, each skipped above.
    if (terminals.isEmpty()) {
        return Status::badValue().because(SettingCause::NoTerminalAddress);
    }
    // Checked after the loop, so the status carries the full count of terminals, blank lines left
    // out.
    if (terminals.size() > kMaxTerminals) {
        return Status::badValue().because(SettingCause::TooManyTerminals).withValues(terminals.size(), kMaxTerminals);
    }
    return terminals;
}

QString terminalListText(const QList<TerminalSetting>& terminals) {
    if (terminals.size() == 1 && terminals.first().name.isEmpty()) {
        return terminals.first().address;
    }
    QString text;
    for (const TerminalSetting& terminal : terminals) {
        text += terminal.address;
        if (!terminal.name.isEmpty()) {
            text += kNameSeparator + terminal.name;
        }
        text += kLineFeed;
    }
    return text;
}

Status settingValueProblem(const QString& folder, const QString& fileName, const QString& value) {
    if (fileName == QLatin1String(kTerminalIpFile)) {
        if (StatusOr<QList<TerminalSetting>> terminals = readTerminalList(value); !terminals) {
            return Status(terminals.status()).withFile(FileRole::Setting, QDir(folder).filePath(fileName));
        }
        return Status::ok();
    }
    if (fileName != QLatin1String(kUnitIdFile)) {
        return Status::ok();
    }
    const auto refused = [&](SettingCause cause) {
        return Status::badValue().because(cause).withFile(FileRole::Setting, QDir(folder).filePath(fileName));
    };
    if (value.isEmpty()) {
        return refused(SettingCause::EmptyUnitId);
    }
    if (const auto control = std::find_if(value.begin(), value.end(), isControlCharacter); control != value.end()) {
        return refused(SettingCause::ControlCharacter)
            .withDetail(QStringLiteral("\\u%1").arg(QString::number(control->unicode(), 16).toUpper(), 4, u'0'));
    }
    if (value.contains(kRecordSeparator)) {
        return refused(SettingCause::RecordSeparator);
    }
    return Status::ok();
}

StatusOr<QByteArray> readServerCaFile(const QString& path) {
    StatusOr<FolderFileContent> read = readFolderFile(path, kMaxServerCaFileBytes, FileRole::Setting);
    if (!read) {
        return read.status();
    }
    return std::move(read)->bytes;
}

StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName) {
    const QString path = QDir(folder).filePath(fileName);
    const StatusOr<FolderFileContent> read = readFolderFile(path, kMaxSettingFileBytes, FileRole::Setting);
    if (!read) {
        return read.status();
    }
    // Latin-1 maps each byte to the one character of the same code, so the codec sees the file
    // byte by byte; UTF-8 would join or replace bytes above 127.
    std::optional<QString> value = shiftDecode(QString::fromLatin1(read->bytes));
    if (!value) {
        return Status::corrupt().because(FileCause::Corrupt).withFile(FileRole::Setting, path);
    }
    return *std::move(value);
}

// Both refusals come before replaceFolderFile, so a value that cannot be stored leaves the present
// file as it is.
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
        // Comparing target.value with the field's address singles out the server host. Its status
        // is kept, serverHost stays empty and the loop goes on; an unsafe refusal falls through to
        // the return below.
        if (!value && target.value == &settings.serverHost && !value.status().isUnsafe()) {
            settings.serverHostRead = value.status();
            continue;
        }
        if (!value) {
            return value.status();
        }
        // A Status is true when ok, so !problem means the value was refused.
        if (Status problem = settingValueProblem(folder, QString::fromLatin1(target.file), *value); !problem) {
            return problem;
        }
        *target.value = std::move(value).value();
    }
    // A dangling link counts as there: it is refused, not taken for "no ca.pem" and the system's store.
    if (const QString ca = QDir(folder).filePath(QString::fromLatin1(kServerCaFile));
        QFileInfo::exists(ca) || QFileInfo(ca).isSymLink()) {
        // The bytes read here are dropped. After a failure that is not unsafe the path is still
        // noted, since an empty serverCaFile would mean the system's store.
        if (StatusOr<QByteArray> read = readServerCaFile(ca); !read && read.status().isUnsafe()) {
            return read.status();
        }
        settings.serverCaFile = ca;
    }
    return settings;
}

}  // namespace station
