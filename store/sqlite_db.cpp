#include "sqlite_db.h"

#include "folder_file.h"

#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace station {
namespace {

// A briefly locked file (another program reading it, a backup) is waited for instead of failing at once.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

Status sqliteStatus(int code, const char* detail) {
    const auto status = [&](Status::Kind kind, DatabaseCause cause) {
        return Status::error(kind).because(cause).withCode(code).withDetail(detail ? QString::fromUtf8(detail)
                                                                                   : QString());
    };
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return status(Status::Kind::Busy, DatabaseCause::Locked);
        case SQLITE_FULL:
            return status(Status::Kind::Full, DatabaseCause::Full);
        case SQLITE_READONLY:
            return status(Status::Kind::Refused, DatabaseCause::ReadOnly);
        case SQLITE_CANTOPEN:
            return status(Status::Kind::Unavailable, DatabaseCause::CannotOpen);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return status(Status::Kind::Corrupt, DatabaseCause::Corrupt);
        case SQLITE_IOERR:
            return status(Status::Kind::Failed, DatabaseCause::DiskError);
        default:
            return status(Status::Kind::Failed, DatabaseCause::Other);
    }
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(other.m_db), m_statement(std::exchange(other.m_statement, nullptr)), m_status(std::move(other.m_status)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
        m_status = other.m_status;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

void SqliteStatement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(m_statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, qint64 value) {
    sqlite3_bind_int64(m_statement, index, value);
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        return true;
    }
    m_status = rc == SQLITE_DONE ? Status::ok() : sqliteStatus(rc, sqlite3_errmsg(m_db));
    return false;
}

Status SqliteStatement::run() {
    while (step()) {
    }
    Status result = m_status;
    reset();
    return result;
}

void SqliteStatement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

QString SqliteStatement::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column)) : QString();
}

qint64 SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

StatusOr<std::unique_ptr<SqliteDb>> SqliteDb::open(const QString& path, Mode mode) {
    // SQLite opens the file by its name: the name is looked at first and again after the open (see folder_file.h),
    // and SQLite itself refuses a link. A database reached through a link would have its log written beside the
    // link's target, where no reader of this folder looks.
    StatusOr<std::optional<FolderFileIdentity>> before = checkFolderFile(path, FileRole::Database);
    if (!before) {
        return before.status();
    }
    if (mode == Mode::Create && !*before) {
        // Created here, owner-only, so that the log and its index, which SQLite creates with the database's
        // permissions, are owner-only too: the database holds the employees' names and numbers.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            return Status::error(kindOfSystemError(errno))
                .because(FileCause::SystemError)
                .withFile(FileRole::Database, path)
                .withSystemError(errno);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        before = checkFolderFile(path, FileRole::Database);
        if (!before) {
            return before.status();
        }
    }
    sqlite3* db = nullptr;
    const int access = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                       : mode == Mode::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                              : SQLITE_OPEN_READWRITE;
    int flags = access | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    QByteArray name = QFile::encodeName(path);
    // A read-only connection to a WAL database creates the -wal and -shm files when they are absent. They are
    // absent only when no connection has the database open, and then the main file holds every commit: it is read
    // as it stands, with no lock and no file created, so that looking never writes into the folder. A writer
    // that opens meanwhile writes into a new -wal and changes the main file only at its checkpoint, which a
    // reader sees in the file's modification time.
    if (mode == Mode::ReadOnly && !QFile::exists(path + QStringLiteral("-wal"))) {
        name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Status failure = rc == SQLITE_CANTOPEN && mode != Mode::Create && !QFile::exists(path)
                             ? Status::notFound().because(FileCause::Missing)
                             : sqliteStatus(rc, db ? sqlite3_errmsg(db) : nullptr);
        sqlite3_close(db);
        return failure.withFile(FileRole::Database, path);
    }
    // The file opened is the one looked at: a swap in between is refused, not read.
    StatusOr<std::optional<FolderFileIdentity>> after = checkFolderFile(path, FileRole::Database);
    if (!after || *after != *before) {
        sqlite3_close(db);
        return !after ? after.status()
                      : Status::unsafe().because(FileCause::Replaced).withFile(FileRole::Database, path);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<SqliteDb> result(new SqliteDb(db, path));
    if (mode == Mode::ReadOnly) {
        return result;
    }
    // A committed punch must survive a crash and a power cut: write-ahead log, synced at every commit.
    // The journal mode stays in the file; on a read-only file the pragma fails and reading still works.
    (void)result->exec("PRAGMA journal_mode=WAL");
    if (Status status = result->exec("PRAGMA synchronous=FULL"); !status) {
        return status.orInFile(FileRole::Database, path);
    }
    return result;
}

SqliteDb::~SqliteDb() {
    sqlite3_close_v2(m_db);
}

StatusOr<SqliteStatement> SqliteDb::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        return sqliteStatus(rc, sqlite3_errmsg(m_db)).withFile(FileRole::Database, m_path);
    }
    return SqliteStatement(m_db, statement);
}

Status SqliteDb::exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    Status result = rc == SQLITE_OK ? Status::ok() : sqliteStatus(rc, error);
    sqlite3_free(error);
    return result;
}

Status SqliteDb::syncLog() {
    const auto logFile = [this] {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK) {
            return static_cast<sqlite3_file*>(nullptr);
        }
        return file != nullptr && file->pMethods != nullptr ? file : nullptr;
    };
    sqlite3_file* file = logFile();
    if (file == nullptr) {
        // The connection opens the log at its first read.
        if (Status read = exec("SELECT count(*) FROM sqlite_master"); !read) {
            return read.orInFile(FileRole::Database, m_path);
        }
        file = logFile();
    }
    if (file == nullptr) {
        return Status::failed()
            .because(DatabaseCause::Other)
            .withDetail(QStringLiteral("no write-ahead log open"))
            .withFile(FileRole::Database, m_path);
    }
    const int rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    return rc == SQLITE_OK ? Status::ok() : sqliteStatus(rc, nullptr).orInFile(FileRole::Database, m_path);
}

void SqliteDb::leaveFilesAtPathOnClose() {
    (void)sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

bool SqliteDb::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

bool SqliteDb::isReadOnly() const {
    return sqlite3_db_readonly(m_db, "main") == 1;
}

}  // namespace station
