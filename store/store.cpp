#include "store.h"

#include "clock.h"
#include "sqlite_db.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace station {
namespace {

// How long an open waits for this process's connections to a file that was at the path before.
constexpr std::chrono::seconds kReplacedFileWait{2};

// The three tables as the station creates them. A database made elsewhere has them already, with columns of its own
// making, and gets the station's indexes and tables beside them at its open (kOwnIndexes and the rest).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tbpegawai (nip TEXT, nama TEXT, golongan TEXT, ruang TEXT, fingerid TEXT);
CREATE TABLE IF NOT EXISTS tbvokt (ID INTEGER PRIMARY KEY AUTOINCREMENT, tanggal TEXT, data TEXT,
                                   jml INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tmptableku (ID INTEGER PRIMARY KEY, data TEXT);
)sql";

// Indexes keep every operation fast on a store that has run for years: the roster lookup by fingerid, the
// duplicate test by the trimmed stored form, the pending scan by a partial index on the pending rows, today's count
// by tanggal. Without the second, a back-fill walks the whole table for every entry of the terminal's log.
constexpr const char* kOwnIndexes = R"sql(
CREATE INDEX IF NOT EXISTS tbpegawai_fingerid ON tbpegawai (fingerid);
CREATE INDEX IF NOT EXISTS tbvokt_data_trimmed ON tbvokt (trim(data));
CREATE INDEX IF NOT EXISTS tbvokt_pending ON tbvokt (ID) WHERE jml = 0;
CREATE INDEX IF NOT EXISTS tbvokt_tanggal ON tbvokt (tanggal);
)sql";

// tbstored is a table of our own beside the three: when each row of tbvokt was stored, by this machine's clock,
// since the date a punch carries is the terminal's and tells nothing of how long it has waited. Added to a
// database made before it (by an earlier version, by hand, by another program) at its first open by this version:
// the rows pending then are taken as stored at that moment. Their real time is lost, and counting from the upgrade
// never makes a row older than it is.
constexpr const char* kAddStoredTable = R"sql(
CREATE TABLE IF NOT EXISTS tbstored (ID INTEGER PRIMARY KEY, at INTEGER NOT NULL);
INSERT OR IGNORE INTO tbstored (ID, at) SELECT ID, CAST(strftime('%s', 'now') AS INTEGER) FROM tbvokt WHERE jml = 0;
)sql";
// How many rows tbvokt holds, kept by triggers in the same transaction as each insert, so that a monitoring job
// reads the totals in one step instead of counting years of rows; started from the rows there at the first open.
constexpr const char* kAddTotals = R"sql(
CREATE TABLE IF NOT EXISTS tbtotals (ID INTEGER PRIMARY KEY CHECK (ID = 1), stored INTEGER NOT NULL);
INSERT OR IGNORE INTO tbtotals (ID, stored) SELECT 1, count(*) FROM tbvokt;
CREATE TRIGGER IF NOT EXISTS tbtotals_insert AFTER INSERT ON tbvokt BEGIN
    UPDATE tbtotals SET stored = stored + 1 WHERE ID = 1;
END;
CREATE TRIGGER IF NOT EXISTS tbtotals_delete AFTER DELETE ON tbvokt BEGIN
    UPDATE tbtotals SET stored = stored - 1 WHERE ID = 1;
END;
)sql";

// Every object of our own, by name: when all are there, an open adds nothing and takes no write lock.
constexpr const char* kOwnObjects[] = {
    "tbpegawai_fingerid", "tbvokt_data_trimmed", "tbvokt_pending", "tbvokt_tanggal", "tbstored",
    "tbtotals",           "tbtotals_insert",     "tbtotals_delete"};

enum StatementId {
    kFindEmployee,
    kDeleteRoster,
    kInsertEmployee,
    kInsertPunch,
    kInsertStoredAt,
    kPunchSavepoint,
    kPunchRelease,
    kTakeBackPunch,
    kContainsStoredForm,
    kPendingRows,
    kLastRowId,
    kPendingCount,
    kMarkAccepted,
    kClearScratch,
    kStatementCount
};

constexpr const char* kStatementSql[kStatementCount] = {
    "SELECT nip, nama FROM tbpegawai WHERE fingerid = ?1 ORDER BY rowid LIMIT 1",
    "DELETE FROM tbpegawai",
    "INSERT INTO tbpegawai (nip, nama, golongan, ruang, fingerid) VALUES (?1, ?2, ?3, ?4, ?5)",
    "INSERT INTO tbvokt (tanggal, data, jml) VALUES (?1, ?2, 0)",
    "INSERT OR REPLACE INTO tbstored (ID, at) VALUES (last_insert_rowid(), ?1)",
    "SAVEPOINT punch",
    "RELEASE punch",
    "DELETE FROM tbvokt WHERE ID = last_insert_rowid()",
    "SELECT 1 FROM tbvokt WHERE trim(data) = trim(?1) LIMIT 1",
    "SELECT ID, data FROM tbvokt WHERE jml = 0 AND ID > ?1 AND ID <= ?2 ORDER BY ID LIMIT ?3",
    "SELECT coalesce(max(ID), 0) FROM tbvokt",
    "SELECT count(*) FROM tbvokt WHERE jml = 0",
    "UPDATE tbvokt SET jml = 1 WHERE ID = ?1",
    "DELETE FROM tmptableku",
};

QString storePath(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStoreFile));
}

// The one change this program makes to a database, whoever made it: indexes, tables and triggers of its own beside
// the three tables, which keep their columns. None when everything was there already.
StatusOr<std::optional<StoreUpgrade>> addOwnTables(SqliteDb& db) {
    StatusOr<SqliteStatement> query = db.prepare(
        "SELECT name FROM sqlite_master WHERE name IN ('tbpegawai_fingerid', 'tbvokt_data_trimmed', "
        "'tbvokt_pending', 'tbvokt_tanggal', 'tbstored', 'tbtotals', 'tbtotals_insert', 'tbtotals_delete')");
    if (!query) {
        return query.status();
    }
    QStringList present;
    while (query->step()) {
        present.append(query->text(0));
    }
    if (Status status = query->status(); !status) {
        return status;
    }
    query->reset();
    StoreUpgrade upgrade;
    for (const char* name : kOwnObjects) {
        if (!present.contains(QString::fromLatin1(name))) {
            upgrade.added.append(QString::fromLatin1(name));
        }
    }
    if (upgrade.added.isEmpty()) {
        return std::optional<StoreUpgrade>();
    }
    const Clock::Monotonic started = Clock::system().monotonicNow();
    if (Status status = db.exec("BEGIN IMMEDIATE"); !status) {
        return status;
    }
    Status status = db.exec(kOwnIndexes);
    if (status && !present.contains(QStringLiteral("tbstored"))) {
        status = db.exec(kAddStoredTable);
    }
    if (status) {
        status = db.exec(kAddTotals);
    }
    if (status) {
        StatusOr<SqliteStatement> rows = db.prepare("SELECT count(*) FROM tbvokt");
        status = rows ? Status::ok() : rows.status();
        if (rows && rows->step()) {
            upgrade.rows = rows->integer(0);
        }
    }
    if (status) {
        status = db.exec("COMMIT");
    }
    if (!status) {
        (void)db.exec("ROLLBACK");
        return status;
    }
    upgrade.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::system().monotonicNow() - started);
    return std::optional<StoreUpgrade>(std::move(upgrade));
}

}  // namespace

// The connections this process holds, by path and by the file each opened. A file put in the place of an open one
// shares its write-ahead log and log index by name: a connection of the old file still open would fold the new
// file's frames into the old one at its close, or a connection of the new file would read the old one's frames as
// its own pages. So a file at the path is opened only once no connection of another file there is left.
class Store::OpenFiles {
public:
    static OpenFiles& instance() {
        static OpenFiles files;
        return files;
    }

    // Counts a connection to `identity` at `path`, once every connection to another file there has closed; false
    // when one is still open after the wait.
    bool enter(const QString& path, const FileIdentity& identity) {
        std::unique_lock lock(m_mutex);
        const auto onlyThisFile = [&] {
            return std::none_of(m_open.begin(), m_open.end(),
                                [&](const Entry& e) { return e.path == path && e.identity != identity; });
        };
        if (!m_left.wait_for(lock, kReplacedFileWait, onlyThisFile)) {
            return false;
        }
        m_open.push_back({path, identity});
        return true;
    }

    void leave(const QString& path, const FileIdentity& identity) {
        {
            const std::lock_guard lock(m_mutex);
            const auto it = std::find_if(m_open.begin(), m_open.end(),
                                         [&](const Entry& e) { return e.path == path && e.identity == identity; });
            if (it != m_open.end()) {
                m_open.erase(it);
            }
        }
        m_left.notify_all();
    }

private:
    struct Entry {
        QString path;
        FileIdentity identity;
    };
    std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<Entry> m_open;  // one entry a connection; a handful at most
};

StatusOr<std::unique_ptr<Store>> Store::openStore(const QString& folder) {
    const QString path = storePath(folder);
    // Looked at before the open, never after: a file replaced in between then reads as changed at the next check
    // and is opened again, whereas an identity taken afterwards could vouch for a file this connection lacks.
    std::optional<FileIdentity> identity = identityOf(path);
    if (identity && !OpenFiles::instance().enter(path, *identity)) {
        // The connections of the file that was there let go at their next use; the punch stays in the terminal.
        return Status::busy().withFile(FileRole::Database, path);
    }
    StatusOr<std::unique_ptr<SqliteDb>> db = SqliteDb::open(path, SqliteDb::Mode::ReadWrite);
    if (!db) {
        if (identity) {
            OpenFiles::instance().leave(path, *identity);
        }
        return db.status();
    }
    std::unique_ptr<Store> store(new Store(std::move(db).value(), identity));
    // A file that cannot take our tables now (read-only, locked for long) is still opened: its punches are then
    // stored without their stored time, and the next open tries again.
    StatusOr<std::optional<StoreUpgrade>> ownTables = addOwnTables(*store->m_db);
    store->m_hasStoredTable = ownTables.isOk() || store->hasTable("tbstored");
    if (ownTables) {
        store->m_upgrade = *std::move(ownTables);
    }
    return store;
}

Status Store::createStoreFile(const QString& folder) {
    StatusOr<std::unique_ptr<SqliteDb>> db = SqliteDb::open(storePath(folder), SqliteDb::Mode::Create);
    if (!db) {
        return db.status();
    }
    Status status = (*db)->exec(kSchema);
    if (status) {
        status = addOwnTables(**db).status();
    }
    return status.orInFile(FileRole::Database, storePath(folder));
}

Store::Store(std::unique_ptr<SqliteDb> db, std::optional<FileIdentity> opened)
    : m_db(std::move(db)), m_opened(opened), m_statements(kStatementCount) {}

Store::~Store() {
    if (!isTheFileAtPath()) {
        // The log's frames go into the file they belong to through the open handles, and the log is emptied, so
        // that a log left at the path cannot be taken for the new file's. A failure keeps the frames in the log.
        (void)m_db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        m_db->leaveFilesAtPathOnClose();
    }
    // Closed before it is no longer counted: its close may still fold the log.
    m_statements.clear();
    const QString path = m_db->path();
    m_db.reset();
    if (m_opened) {
        OpenFiles::instance().leave(path, *m_opened);
    }
}

std::optional<Store::FileIdentity> Store::identityOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
}

bool Store::isTheFileAtPath() const {
    return m_opened && identityOf(m_db->path()) == m_opened;
}

bool Store::hasTable(const char* name) const {
    StatusOr<SqliteStatement> query = m_db->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!query) {
        return false;
    }
    query->bind(1, QString::fromLatin1(name));
    return query->step();
}

bool Store::isCurrent() const {
    // Write access as the kernel grants it, so that the immutable attribute counts as read-only even for root.
    return isTheFileAtPath() && !m_db->isReadOnly() &&
           ::faccessat(AT_FDCWD, QFile::encodeName(m_db->path()).constData(), W_OK, AT_EACCESS) == 0;
}

Status Store::writable() const {
    if (isCurrent()) {
        return Status::ok();
    }
    if (!isTheFileAtPath()) {
        return Status::busy().because(DatabaseCause::Locked).withFile(FileRole::Database, m_db->path());
    }
    return Status::refused().because(DatabaseCause::ReadOnly).withFile(FileRole::Database, m_db->path());
}

StatusOr<SqliteStatement*> Store::statement(int which) {
    if (!m_statements[which]) {
        StatusOr<SqliteStatement> prepared = m_db->prepare(kStatementSql[which]);
        if (!prepared) {
            return prepared.status();
        }
        m_statements[which] = std::make_unique<SqliteStatement>(std::move(prepared).value());
    }
    return m_statements[which].get();
}

StatusOr<std::optional<EmployeeName>> Store::findEmployee(const QString& enrollNumber) {
    StatusOr<SqliteStatement*> query = statement(kFindEmployee);
    if (!query) {
        return query.status();
    }
    SqliteStatement& q = **query;
    q.bind(1, enrollNumber);
    std::optional<EmployeeName> found;
    if (q.step()) {
        found = EmployeeName{q.text(0), q.text(1)};
    }
    Status status = q.status();
    q.reset();
    if (!status) {
        return status;
    }
    return found;
}

Status Store::replaceRoster(const QList<RosterEntry>& entries) {
    StatusOr<SqliteStatement*> deleteAll = statement(kDeleteRoster);
    StatusOr<SqliteStatement*> insert = statement(kInsertEmployee);
    if (!deleteAll || !insert) {
        return !deleteAll ? deleteAll.status() : insert.status();
    }
    if (Status status = beginTransaction(); !status) {
        return status;
    }
    Status status = (*deleteAll)->run();
    for (qsizetype i = 0; status && i < entries.size(); ++i) {
        const RosterEntry& e = entries[i];
        SqliteStatement& q = **insert;
        q.bind(1, e.nip);
        q.bind(2, e.nama);
        q.bind(3, e.golongan);
        q.bind(4, e.ruang);
        q.bind(5, e.finger_id);
        status = q.run();
    }
    if (status) {
        status = commitTransaction();
    }
    if (!status) {
        rollbackTransaction();
    }
    return status;
}

Status Store::insertPunch(const StoredPunch& punch) {
    StatusOr<SqliteStatement*> insert = statement(kInsertPunch);
    if (!insert) {
        return insert.status();
    }
    if (!m_hasStoredTable) {
        (*insert)->bind(1, punch.tanggal);
        (*insert)->bind(2, punch.data);
        return (*insert)->run();
    }
    StatusOr<SqliteStatement*> storedAt = statement(kInsertStoredAt);
    StatusOr<SqliteStatement*> savepoint = statement(kPunchSavepoint);
    StatusOr<SqliteStatement*> release = statement(kPunchRelease);
    StatusOr<SqliteStatement*> takeBack = statement(kTakeBackPunch);
    for (const StatusOr<SqliteStatement*>* prepared : {&storedAt, &savepoint, &release, &takeBack}) {
        if (!*prepared) {
            return prepared->status();
        }
    }
    // The row and its stored time go together. Inside a transaction (a download's chunk) a failure takes back
    // the row and leaves the transaction's other rows: by hand, since a savepoint there would copy every page the
    // two rows touch to a journal of its own, which doubles a download's writes.
    const bool outermost = !m_db->inTransaction();
    if (!outermost) {
        (*insert)->bind(1, punch.tanggal);
        (*insert)->bind(2, punch.data);
        if (Status status = (*insert)->run(); !status) {
            return status;
        }
        (*storedAt)->bind(1, Clock::system().secondsSinceEpoch());
        Status status = (*storedAt)->run();
        if (!status) {
            (void)(*takeBack)->run();
        }
        return status;
    }
    // Outside a transaction the savepoint is one synced commit, and a failed commit (a full disk) is rolled back,
    // so that no later punch lands in a transaction left open.
    if (Status status = (*savepoint)->run(); !status) {
        return status;
    }
    (*insert)->bind(1, punch.tanggal);
    (*insert)->bind(2, punch.data);
    Status status = (*insert)->run();
    if (status) {
        (*storedAt)->bind(1, Clock::system().secondsSinceEpoch());
        status = (*storedAt)->run();
    }
    if (status) {
        status = (*release)->run();
    }
    if (!status && m_db->inTransaction()) {
        rollbackTransaction();
    }
    return status;
}

StatusOr<bool> Store::containsStoredForm(const QString& data) {
    StatusOr<SqliteStatement*> query = statement(kContainsStoredForm);
    if (!query) {
        return query.status();
    }
    SqliteStatement& q = **query;
    q.bind(1, data);
    const bool found = q.step();
    Status status = q.status();
    q.reset();
    if (!status) {
        return status;
    }
    return found;
}

StatusOr<std::vector<PendingRow>> Store::pendingRows(qint64 afterId, qint64 upToId, int limit) {
    StatusOr<SqliteStatement*> query = statement(kPendingRows);
    if (!query) {
        return query.status();
    }
    SqliteStatement& q = **query;
    q.bind(1, afterId);
    q.bind(2, upToId);
    q.bind(3, static_cast<qint64>(limit));
    std::vector<PendingRow> rows;
    while (q.step()) {
        rows.push_back(PendingRow::read(q.integer(0), q.text(1)));
    }
    Status status = q.status();
    q.reset();
    if (!status) {
        return status;
    }
    return rows;
}

StatusOr<qint64> Store::singleInteger(int which) {
    StatusOr<SqliteStatement*> query = statement(which);
    if (!query) {
        return query.status();
    }
    SqliteStatement& q = **query;
    const qint64 value = q.step() ? q.integer(0) : 0;
    Status status = q.status();
    q.reset();
    if (!status) {
        return status;
    }
    return value;
}

StatusOr<qint64> Store::lastRowId() {
    return singleInteger(kLastRowId);
}

StatusOr<qint64> Store::pendingCount() {
    return singleInteger(kPendingCount);
}

Status Store::markAccepted(qint64 id) {
    StatusOr<SqliteStatement*> update = statement(kMarkAccepted);
    if (!update) {
        return update.status();
    }
    (*update)->bind(1, id);
    return (*update)->run();
}

Status Store::deferSyncs() {
    // In WAL mode a commit then writes the log without a sync; a power cut may take it back, never half of it.
    return m_db->exec("PRAGMA synchronous=NORMAL");
}

Status Store::syncLog() {
    return m_db->syncLog();
}

Status Store::clearScratch() {
    StatusOr<SqliteStatement*> clear = statement(kClearScratch);
    if (!clear) {
        return clear.status();
    }
    return (*clear)->run();
}

Status Store::beginTransaction() {
    return m_db->exec("BEGIN IMMEDIATE");
}

Status Store::commitTransaction() {
    return m_db->exec("COMMIT");
}

void Store::rollbackTransaction() {
    (void)m_db->exec("ROLLBACK");
}

Status Store::prepareForBatches() {
    // A download commit of 100,000 rows into a store of a million changes about 10,000 pages (40 MiB), most of
    // them leaves of the duplicate index, where each employee's punches grow in a place of their own. A cache that
    // holds them writes each page once per commit instead of spilling it to the log again and again; checkpoints
    // after every few commits fold a page changed by several of them into the file once.
    return m_db->exec("PRAGMA cache_size=-65536; PRAGMA wal_autocheckpoint=32768");
}

Status Store::foldLog() {
    return m_db->exec("PRAGMA wal_checkpoint(PASSIVE)");
}

}  // namespace station
