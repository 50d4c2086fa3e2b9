/*
 * Opens the database anew for each call, runs the first statement in the text and turns its rows
 * into strings. The connection is closed again on success and on failure, before the result or the
 * exception leaves.
 */
#include "sql_probe.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace station::testing {

QStringList querySql(const QString& folder, const char* sql) {
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("dbvokt.mdb")));
    sqlite3_stmt* statement = nullptr;
    // Without the create flag a missing database is an error, not a new empty file.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("querySql: " + error);
    }
    QStringList result;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            columns.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))));
        }
        result.append(columns.join(u'|'));
    }
    // Copied now because finalizing and closing would invalidate SQLite's own text; it is used
    // only when stepping ended in something other than SQLITE_DONE.
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) {
        throw std::runtime_error("querySql: " + error);
    }
    return result;
}

}  // namespace station::testing
