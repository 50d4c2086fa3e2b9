/*
 * Resolves a program name to an absolute path; an empty STATION_BIN_DIR counts the same as an
 * unset one.
 */
#include "program_path.h"

#include <QCoreApplication>
#include <QDir>

namespace station::testing {

QString programPath(const QString& name) {
    QString dir = qEnvironmentVariable("STATION_BIN_DIR");
    if (dir.isEmpty()) {
        dir = QCoreApplication::applicationDirPath();
    }
    return QDir(dir).absoluteFilePath(name);
}

}  // namespace station::testing
