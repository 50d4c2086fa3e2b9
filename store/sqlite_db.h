#pragma once

#include "status.h"

#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace station {

// A prepared SQLite statement. Values are bound as parameters; no SQL text is ever built from values.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    SqliteStatement(SqliteStatement&&) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) noexcept;
    ~SqliteStatement();

    void bind(int index, const QString& text);
    void bind(int index, qint64 value);
    // True while a row is available; false at the end or on an error (then status() says which).
    bool step();
    // Runs a statement that returns no rows.
    Status run();
    void reset();

    QString text(int column) const;  // NULL reads as the empty text
    qint64 integer(int column) const;
    Status status() const { return m_status; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement;
    Status m_status = Status::ok();
};

// One connection to the station's database file.
class SqliteDb {
public:
    // ReadOnly never writes the database or changes its journal mode, and in WAL mode does not hold up writers.
    // Create makes an absent file owner-only first (its log and index then are too).
    enum class Mode { ReadWrite, Create, ReadOnly };
    // Refuses, naming the file, a symbolic link, anything but a regular file and a file of another owner
    // (folder_file.h).
    static StatusOr<std::unique_ptr<SqliteDb>> open(const QString& path, Mode mode);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    StatusOr<SqliteStatement> prepare(const char* sql);
    Status exec(const char* sql);
    // Closing the last connection otherwise checkpoints and then deletes the write-ahead log and the shared-memory
    // file by their names. For a file that was removed or replaced while open, those names may belong to another
    // database by now, so its connection closes without touching them.
    void leaveFilesAtPathOnClose();
    // True when SQLite could open the file for reading only (it falls back to that for a file it may not write).
    bool isReadOnly() const;
    // True inside a transaction begun by BEGIN or a savepoint and not yet ended.
    bool inTransaction() const;
    // Syncs the write-ahead log through this connection's handle of it: every commit any connection made to the
    // file before the call is durable once it returns.
    Status syncLog();
    const QString& path() const { return m_path; }

private:
    SqliteDb(sqlite3* db, QString path) : m_db(db), m_path(std::move(path)) {}

    sqlite3* m_db;
    QString m_path;
};

// What an SQLite result code means for the station. The status's code is SQLite's own, its detail SQLite's words,
// and it names the database file when the failure is the file's.
enum class DatabaseCause {
    Locked,      // Busy: another connection holds the database
    Full,        // Full: the disk is full
    ReadOnly,    // Refused: the database can only be read
    CannotOpen,  // Unavailable
    Corrupt,     // Corrupt: damaged, or no database
    DiskError,   // Failed: a read or write of the disk failed
    Other,       // Failed
};

// The status of an SQLite result code other than SQLITE_OK, with SQLite's words for it when there are any.
Status sqliteStatus(int code, const char* detail);

}  // namespace station
