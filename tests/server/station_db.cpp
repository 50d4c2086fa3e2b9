#include "station_db.h"

#include "store.h"

#include <QDir>

#include <sqlite3.h>

#include <functional>
#include <stdexcept>

namespace station::testing {
namespace {

void withDb(const QString& folder, const std::function<void(sqlite3*)>& work) {
    sqlite3* db = nullptr;
    const QByteArray path = QDir(folder).filePath(QString::fromLatin1(kStoreFile)).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    try {
        work(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

QString column(sqlite3_stmt* statement, int i) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
}

void eachRow(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        row(statement);
    }
    sqlite3_finalize(statement);
}

}  // namespace

void execSql(const QString& folder, const QString& sql) {
    withDb(folder, [&](sqlite3* db) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "sqlite error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    });
}

QList<RosterEntry> rosterRows(const QString& folder) {
    QList<RosterEntry> rows;
    withDb(folder, [&](sqlite3* db) {
        eachRow(db, "SELECT nip, nama, golongan, ruang, fingerid FROM tbpegawai ORDER BY rowid", [&](sqlite3_stmt* s) {
            rows.append({column(s, 0), column(s, 1), column(s, 2), column(s, 3), column(s, 4)});
        });
    });
    return rows;
}

QMap<qint64, int> jmlById(const QString& folder) {
    QMap<qint64, int> jml;
    withDb(folder, [&](sqlite3* db) {
        eachRow(db, "SELECT ID, jml FROM tbvokt ORDER BY ID",
                [&](sqlite3_stmt* s) { jml.insert(sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1)); });
    });
    return jml;
}

}  // namespace station::testing
