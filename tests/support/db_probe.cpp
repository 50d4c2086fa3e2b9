/*
 * Reads and alters a station's SQLite file through connections opened here. The read functions
 * give an SQL text and a row callback to one query helper, which opens the database, steps through
 * the result and closes it again. SQLite failures there end in a helper that closes the connection
 * and throws std::runtime_error. The exclusive lock differs in that it keeps its connection, and
 * with it an open transaction, until it is released.
 */
#include "db_probe.h"

#include "store.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

namespace station::testing {
namespace {

// Longer than any write the station holds the lock for; a probe must not fail on the station's own commits.
constexpr int kBusyTimeoutMs = 10000;

QString pathOf(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStoreFile));
}

// Takes over the connection: the caller must not use db afterwards. The error text belongs to the
// connection, so it is copied into the message before the close. A null db is allowed, as
// sqlite3_close ignores it.
[[noreturn]] void fail(sqlite3* db, const QString& what) {
    const std::string message = what.toStdString() + ": " + (db ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    throw std::runtime_error(message);
}

sqlite3* openDb(const QString& folder, int flags) {
    const QString path = pathOf(folder);
    if (!QFile::exists(path)) {
        throw std::runtime_error("no database at " + path.toStdString());
    }
    sqlite3* db = nullptr;
    // Even a failed open usually leaves a handle in db, which holds the error text and still has
    // to be closed; fail does both.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        fail(db, QStringLiteral("cannot open %1").arg(path));
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

QString columnText(sqlite3_stmt* statement, int column) {
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // so change the byte count. SQL NULL comes back as a null pointer and becomes a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

// Runs a query and hands each row to `row`; the connection is closed afterwards whatever happens.
template <typename RowFn>
void query(const QString& folder, const char* sql, RowFn row, int flags = SQLITE_OPEN_READONLY) {
    sqlite3* db = openDb(folder, flags);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail(db, QString::fromUtf8(sql));
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        row(statement);
    }
    // The statement must go before the connection: sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
        fail(db, QString::fromUtf8(sql));
    }
    sqlite3_close(db);
}

}  // namespace

std::vector<TbvoktRow> readTbvokt(const QString& folder) {
    std::vector<TbvoktRow> rows;
    query(folder, "SELECT ID, tanggal, data, jml FROM tbvokt ORDER BY ID", [&rows](sqlite3_stmt* s) {
        rows.push_back({sqlite3_column_int64(s, 0), columnText(s, 1), columnText(s, 2), sqlite3_column_int(s, 3)});
    });
    return rows;
}

int countPending(const QString& folder) {
    int pending = 0;
    // An aggregate gives one row even for an empty table, so the callback runs once. Rows whose
    // jml is NULL do not match and are not counted.
    query(folder, "SELECT count(*) FROM tbvokt WHERE jml = 0",
          [&pending](sqlite3_stmt* s) { pending = sqlite3_column_int(s, 0); });
    return pending;
}

QMap<qint64, int> jmlById(const QString& folder) {
    QMap<qint64, int> jml;
    // sqlite3_column_int turns NULL into 0, so a NULL jml looks like 0 here although countPending
    // leaves it out.
    query(folder, "SELECT ID, jml FROM tbvokt ORDER BY ID",
          [&jml](sqlite3_stmt* s) { jml.insert(sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1)); });
    return jml;
}

QList<RosterEntry> readTbpegawai(const QString& folder) {
    QList<RosterEntry> rows;
    query(folder, "SELECT nip, nama, golongan, ruang, fingerid FROM tbpegawai ORDER BY rowid",
          [&rows](sqlite3_stmt* s) {
              rows.append({columnText(s, 0), columnText(s, 1), columnText(s, 2), columnText(s, 3), columnText(s, 4)});
          });
    return rows;
}

QString integrityCheck(const QString& folder) {
    QStringList problems;
    query(folder, "PRAGMA integrity_check", [&problems](sqlite3_stmt* s) { problems.append(columnText(s, 0)); });
    return problems.join(u'\n');
}

QStringList querySql(const QString& folder, const char* sql) {
    QStringList result;
    // Only the first statement of sql is prepared and run. A row of 1, NULL and 'a' gives "1||a".
    query(
        folder, sql,
        [&result](sqlite3_stmt* s) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                columns.append(columnText(s, i));
            }
            result.append(columns.join(u'|'));
        },
        SQLITE_OPEN_READWRITE);
    return result;
}

void execSql(const QString& folder, const QString& sql) {
    sqlite3* db = openDb(folder, SQLITE_OPEN_READWRITE);
    char* error = nullptr;
    // Statements run in turn and stop at the first failure; earlier ones stay committed unless the
    // SQL opened a transaction itself.
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = sql.toStdString() + ": " + (error != nullptr ? error : "sqlite error");
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_close(db);
}

void makeForeignStore(const QString& folder) {
    const QString path = pathOf(folder);
    for (const QString& part : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + part);
    }
    // openDb demands an existing file, and SQLite takes an empty one as a new database.
    // Permissions are narrowed before any table is written.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    file.close();
    execSql(folder,
            QStringLiteral("CREATE TABLE tbpegawai (nip TEXT, nama TEXT, golongan TEXT, ruang TEXT, "
                           "fingerid TEXT);"
                           "CREATE TABLE tbvokt (ID INTEGER PRIMARY KEY AUTOINCREMENT, tanggal TEXT, data TEXT, "
                           "jml INTEGER);"
                           "CREATE TABLE tmptableku (ID INTEGER PRIMARY KEY, data TEXT);"));
}

ExclusiveLock::ExclusiveLock(const QString& folder) : m_db(openDb(folder, SQLITE_OPEN_READWRITE)) {
    if (sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so fail has to close the connection
        // here.
        sqlite3* db = std::exchange(m_db, nullptr);
        fail(db, QStringLiteral("BEGIN EXCLUSIVE"));
    }
}

ExclusiveLock::~ExclusiveLock() {
    release();
}

void ExclusiveLock::release() {
    // The null check makes a second release, or destruction after a release, do nothing.
    if (m_db) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

}  // namespace station::testing
