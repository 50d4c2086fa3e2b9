/*
 * Prepares SQLite store files for benchmarks and keeps them between runs. A request first works
 * out a digest of the current schema and looks for a cached file carrying it. On a miss, a store
 * is created in a scratch folder, filled in one transaction, optionally extended by the caller and
 * only then renamed into the cache. Workloads copy a cached file into their own station folder, so
 * their writes leave the cache untouched. Each function opens its own connection, which closes
 * when its handle goes out of scope.
 */
#include "bench_store.h"

#include "bench_support.h"
#include "store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace station::bench {
namespace {

// Raised whenever the rows a workload asks for change shape, so that old caches are not used.
constexpr int kFillVersion = 2;

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty database.
StatusOr<SqliteHandle> openFile(const QString& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Owned before the result is checked, because SQLite usually hands back a handle that needs
    // closing even when the open fails.
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
        return Status::error(QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
    }
    return db;
}

Status execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(error));
        sqlite3_free(error);
        return Status::error(message);
    }
    return Status::ok();
}

// The product's schema as SQLite keeps it, digested.
StatusOr<QString> schemaDigest() {
    // Kept for the life of the process, so the scratch store is built once however many stores are
    // requested. A failure is not remembered, and the next call tries again.
    static std::optional<QString> digest;
    if (digest) {
        return *digest;
    }
    const std::unique_ptr<QTemporaryDir> scratch = makeWorkFolder();
    if (Status status = Store::createStoreFile(scratch->path()); !status) {
        return status;
    }
    StatusOr<SqliteHandle> db = openFile(storeFileIn(scratch->path()));
    if (!db) {
        return db.status();
    }
    sqlite3_stmt* query = nullptr;
    // Starting from the fill version means that raising it changes the digest, and with it every
    // cache file name, even when the schema is the same.
    QByteArray schema = QByteArray::number(kFillVersion);
    // Ordering by name makes the digest independent of the order in which the schema objects were
    // created.
    if (sqlite3_prepare_v2(db->get(), "SELECT sql FROM sqlite_master ORDER BY name", -1, &query, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(query) == SQLITE_ROW) {
            schema += reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        }
    }
    sqlite3_finalize(query);
    digest = QString::fromLatin1(QCryptographicHash::hash(schema, QCryptographicHash::Sha256).toHex().left(12));
    return *digest;
}

}  // namespace

QString storeFileIn(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStoreFile));
}

Status addPunches(const QString& storeFile, const std::vector<StoredPunch>& rows, int jml) {
    // The lambda borrows the rows by reference, which is enough because the call finishes before
    // this function returns.
    return addPunches(
        storeFile, static_cast<qint64>(rows.size()), [&rows](qint64 k) { return rows[static_cast<size_t>(k)]; }, jml);
}

// An error return before the COMMIT closes the connection with the transaction still open, so
// SQLite rolls back the inserts and the dropped indexes together.
Status addPunches(const QString& storeFile, qint64 count, const std::function<StoredPunch(qint64)>& row, int jml) {
    StatusOr<SqliteHandle> opened = openFile(storeFile);
    if (!opened) {
        return opened.status();
    }
    sqlite3* db = opened->get();
    for (const char* sql : {"PRAGMA synchronous=OFF", "PRAGMA cache_size=-262144", "BEGIN"}) {
        if (Status status = execute(db, sql); !status) {
            return status;
        }
    }
    // Into an empty store, the indexes as the schema has them are built again once the rows are in.
    QList<QByteArray> indexes;
    sqlite3_stmt* query = nullptr;
    // When tbvokt already has a row, NOT EXISTS makes this query return nothing, so the drop and
    // rebuild loops below do no work. Indexes with NULL sql are the automatic ones behind
    // constraints, which cannot be dropped.
    if (sqlite3_prepare_v2(db,
                           "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                           "AND NOT EXISTS (SELECT 1 FROM tbvokt)",
                           -1, &query, nullptr) != SQLITE_OK) {
        return Status::error(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    QList<QByteArray> names;
    while (sqlite3_step(query) == SQLITE_ROW) {
        names.append(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        indexes.append(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)));
    }
    // The names are collected and the query finalized first, since SQLite refuses to drop an index
    // while a statement is still reading.
    sqlite3_finalize(query);
    for (const QByteArray& name : names) {
        if (Status status = execute(db, ("DROP INDEX " + name).constData()); !status) {
            return status;
        }
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* stored = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO tbvokt (tanggal, data, jml) VALUES (?1, ?2, ?3)", -1, &insert, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO tbstored (ID, at) VALUES (last_insert_rowid(), "
                           "CAST(strftime('%s', 'now') AS INTEGER))",
                           -1, &stored, nullptr) != SQLITE_OK) {
        sqlite3_finalize(insert);
        return Status::error(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    // Starting at SQLITE_DONE lets a count of zero pass as success. Any other result stops the
    // loop and is reported after it.
    int rc = SQLITE_DONE;
    for (qint64 k = 0; k < count && rc == SQLITE_DONE; ++k) {
        const StoredPunch punch = row(k);
        const QByteArray tanggal = punch.tanggal.toUtf8();
        const QByteArray data = punch.data.toUtf8();
        // SQLITE_STATIC makes SQLite use these buffers without copying. They outlive the step, and
        // both parameters are bound again before the next one.
        sqlite3_bind_text(insert, 1, tanggal.constData(), static_cast<int>(tanggal.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, jml);
        rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc == SQLITE_DONE) {
            rc = sqlite3_step(stored);
            sqlite3_reset(stored);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(stored);
    if (rc != SQLITE_DONE) {
        return Status::error(QStringLiteral("filling %1: %2").arg(storeFile, QString::fromUtf8(sqlite3_errstr(rc))));
    }
    for (const QByteArray& index : indexes) {
        if (Status status = execute(db, index.constData()); !status) {
            return status;
        }
    }
    // The checkpoint has to follow the COMMIT, as it cannot run inside an open write transaction.
    for (const char* sql : {"COMMIT", "PRAGMA wal_checkpoint(TRUNCATE)"}) {
        if (Status status = execute(db, sql); !status) {
            return status;
        }
    }
    return Status::ok();
}

namespace {

// The name "download-10000" gives "download-10000-", twelve hex digits and ".mdb". Neither the row
// count nor jml is part of the key, so a caller that varies them must vary the name too.
QString cachePath(const QString& name, const QString& digest) {
    return QDir(benchDataDir()).filePath(QStringLiteral("%1-%2.mdb").arg(name, digest));
}

}  // namespace

StatusOr<QString> cachedStore(const QString& name, int jml, const std::function<std::vector<StoredPunch>()>& rows) {
    StatusOr<QString> digest = schemaDigest();
    if (!digest) {
        return digest.status();
    }
    if (QFile::exists(cachePath(name, *digest))) {
        return cachePath(name, *digest);
    }
    // The rows are made only when the cache is missing.
    const std::vector<StoredPunch> made = rows();
    // The overload repeats the digest and existence checks; the digest is remembered by then, so
    // this costs little.
    return cachedStore(name, jml, static_cast<qint64>(made.size()),
                       [&made](qint64 k) { return made[static_cast<size_t>(k)]; });
}

StatusOr<QString> cachedStore(const QString& name, int jml, qint64 count, const std::function<StoredPunch(qint64)>& row,
                              const std::function<Status(const QString& storeFile)>& more) {
    StatusOr<QString> digest = schemaDigest();
    if (!digest) {
        return digest.status();
    }
    const QString cached = cachePath(name, *digest);
    if (QFile::exists(cached)) {
        return cached;
    }
    const std::unique_ptr<QTemporaryDir> scratch = makeWorkFolder();
    if (Status status = Store::createStoreFile(scratch->path()); !status) {
        return status;
    }
    if (Status status = addPunches(storeFileIn(scratch->path()), count, row, jml); !status) {
        return status;
    }
    // Runs after addPunches has closed its connection. Only the main database file is renamed
    // below, so whatever `more` adds must have reached that file, not just a WAL beside it.
    if (more) {
        if (Status status = more(storeFileIn(scratch->path())); !status) {
            return status;
        }
    }
    // A rename on the same file system: an interrupted preparation never leaves half a cache.
    if (!QFile::rename(storeFileIn(scratch->path()), cached)) {
        return Status::error(QStringLiteral("cannot keep the prepared store as %1").arg(cached));
    }
    return cached;
}

Status copyStoreInto(const QString& cachedFile, const QString& folder) {
    const QString target = storeFileIn(folder);
    // QFile::copy does not overwrite, so an earlier store has to go first. The result is ignored
    // because having nothing to remove is normal.
    QFile::remove(target);
    if (!QFile::copy(cachedFile, target)) {
        return Status::error(QStringLiteral("cannot copy %1 to %2").arg(cachedFile, target));
    }
    return Status::ok();
}

StatusOr<qint64> countRows(const QString& folder, const char* countSql) {
    StatusOr<SqliteHandle> db = openFile(storeFileIn(folder));
    if (!db) {
        return db.status();
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db->get(), countSql, -1, &query, nullptr) != SQLITE_OK) {
        return Status::error(QString::fromUtf8(sqlite3_errmsg(db->get())));
    }
    // -1 means the statement gave no row, which keeps it apart from a real count of 0.
    const qint64 count = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
    sqlite3_finalize(query);
    return count;
}

}  // namespace station::bench
