/*
 * Builds a station folder through the program's own encoding and store code, and turns failures
 * they report into exceptions, so a test stops at a broken setup and does not go on with half a
 * station.
 */
#include "temp_station.h"

#include "attendance_record.h"
#include "codec.h"
#include "status_words.h"
#include "store.h"

#include <QFile>

#include <stdexcept>

namespace station::testing {

// Without withStore the folder holds just the settings files, for tests that need the database
// absent.
TempStation::TempStation(const Settings& settings, bool withStore) {
    if (!m_dir.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    writeSetting(QString::fromLatin1(kUnitIdFile), settings.unitId);
    writeSetting(QString::fromLatin1(kServerHostFile), settings.serverHost);
    writeSetting(QString::fromLatin1(kTerminalIpFile), settings.terminalIp);
    if (withStore) {
        if (Status status = Store::createStoreFile(folder()); !status) {
            throw std::runtime_error(describeStatus(status).toStdString());
        }
    }
}

void TempStation::writeRaw(const QString& name, const QByteArray& bytes) const {
    QFile file(filePath(name));
    // A short write counts as a failure too, so a truncated file is not taken for the bytes asked
    // for.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + name.toStdString());
    }
}

void TempStation::writeSetting(const QString& name, const QString& value) const {
    // Empty when the value cannot be encoded; the throw then comes before the file is opened, so
    // an earlier one keeps its content.
    std::optional<QString> encoded = shiftEncode(value);
    if (!encoded) {
        throw std::invalid_argument("setting cannot be scrambled: " + value.toStdString());
    }
    writeRaw(name, encoded->toLatin1());
}

void TempStation::storeDownloadedPunches(int count) const {
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(folder());
    if (!opened) {
        throw std::runtime_error(describeStatus(opened.status()).toStdString());
    }
    for (int i = 1; i <= count; ++i) {
        // i is both the enroll offset and the minute: i = 3 gives enroll number 103 at 08:03:09. A
        // count above 59 would run past the last valid minute.
        const Punch record{QString::number(100 + i), {2026, 12, 5, 8, i, 9}, QStringLiteral("U1")};
        if (Status status = (*opened)->insertPunch(*buildDownloadPunch(record)); !status) {
            throw std::runtime_error(describeStatus(status).toStdString());
        }
    }
}

}  // namespace station::testing
