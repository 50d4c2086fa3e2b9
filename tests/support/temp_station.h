#pragma once

#include "settings.h"

#include <QTemporaryDir>

namespace station::testing {

// A throw-away station folder: the three settings files (scrambled, as station-setup writes them) and an empty
// database with its schema.
class TempStation {
public:
    explicit TempStation(const Settings& settings = {QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"),
                                                     QStringLiteral("127.0.0.1")},
                         bool withStore = true);

    QString folder() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // Writes the file's bytes exactly as given.
    void writeRaw(const QString& name, const QByteArray& bytes) const;
    // Writes shiftEncode of the value.
    void writeSetting(const QString& name, const QString& value) const;
    // Stores `count` pending punches as a download stores them: enroll numbers 101, 102, ... at 2026-12-05
    // 08:01:09, 08:02:09, ..., unit U1.
    void storeDownloadedPunches(int count) const;

private:
    QTemporaryDir m_dir;
};

}  // namespace station::testing
