#pragma once

#include "attendance_record.h"
#include "roster_entry.h"
#include "status.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace station {

class SqliteDb;
class SqliteStatement;

inline constexpr char kStoreFile[] = "dbvokt.mdb";

struct EmployeeName {
    QString nip;
    QString nama;
};

// A pending row as the store hands it back: the punch its stored form names (with the record's texts beside it),
// or why it names none, and the stored form itself.
struct PendingRow {
    qint64 id = 0;
    QString data;  // the stored (scrambled) form
    std::variant<RecordedPunch, RecordFault> record = RecordFault::Undecodable;

    // The row of that ID and stored form, read by the record format.
    static PendingRow read(qint64 id, QString data) {
        auto record = readStoredForm(data);
        return {id, std::move(data), std::move(record)};
    }
};

// What an open added to a database that lacked the station's own indexes and tables (one made elsewhere, or by an
// earlier version): their names, how many rows tbvokt held, and how long it took. Told once, since it happens once.
struct StoreUpgrade {
    QStringList added;
    qint64 rows = 0;
    std::chrono::milliseconds took{0};
};

// A connection to the station's database: tbpegawai (roster), tbvokt (punches), tmptableku (scratch). Handlers
// that run now and then open their own with openStore and let it go when done; the live capture keeps one and
// checks isCurrent before each use.
class Store {
public:
    // A fresh connection to dbvokt.mdb in the station folder. A missing file is an error: the station never
    // creates its database, station-setup does. Whoever made it, a database that lacks one of the station's own
    // indexes, tables or triggers gets it here (beside the three tables, whose columns stay as they are); upgrade()
    // says what this open added.
    static StatusOr<std::unique_ptr<Store>> openStore(const QString& folder);
    // Creates dbvokt.mdb (owner-only) with its tables and indexes when it is absent; an existing file keeps its
    // rows and gets what it lacks of them.
    static Status createStoreFile(const QString& folder);

    // Closing folds the write-ahead log into the file. When the file at the path is no longer the one that is
    // open, the log is folded through the open handles only and nothing at the path is touched.
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // True while the file at the path is the one this connection opened (same device and inode) and both the
    // file and this connection may write it; false once it was removed, replaced or made read-only. Two system
    // calls, no database access.
    bool isCurrent() const;
    // Ok while isCurrent; else why nothing should be written through this connection: the file at the path is
    // another one (busy: open it again), or the system no longer lets this process write it (refused, read-only).
    // A connection opened after a file was made read-only may still write, through a handle SQLite kept from an
    // earlier connection of the same file, and punches must then be told as not stored, not slip into its log.
    Status writable() const;

    // What this connection's open added to the database; none when it had everything already (or could not).
    const std::optional<StoreUpgrade>& upgrade() const { return m_upgrade; }

    // The first roster row, in table order, whose fingerid equals the enroll number; none when there is no such
    // row. An empty nip or nama reads as the empty text.
    StatusOr<std::optional<EmployeeName>> findEmployee(const QString& enrollNumber);

    // Replaces the whole roster with the entries, in their order, as one transaction: a failure leaves the old
    // roster whole.
    Status replaceRoster(const QList<RosterEntry>& entries);

    // Adds a pending row (jml = 0) and, in the same transaction, its stored time (now, seconds since the epoch)
    // in tbstored under the row's ID. Outside a transaction both are durable when this returns.
    Status insertPunch(const StoredPunch& punch);

    // True when a row's data, trimmed of spaces, equals the stored form trimmed of spaces.
    StatusOr<bool> containsStoredForm(const QString& data);

    // Up to `limit` pending rows (jml = 0) with afterId < ID <= upToId, in ID order, each read as a punch.
    StatusOr<std::vector<PendingRow>> pendingRows(qint64 afterId, qint64 upToId, int limit);
    // The highest row ID in tbvokt, 0 when it is empty.
    StatusOr<qint64> lastRowId();
    // How many rows are pending (jml = 0); read from the pending rows' own index.
    StatusOr<qint64> pendingCount();
    // Durable when it returns (a synced commit): a mark undone by a power cut would send the punch again. After
    // deferSyncs, committed only: durable once a syncLog has returned after it.
    Status markAccepted(qint64 id);
    // This connection's commits are no longer synced each (their order stays): a caller that must have them
    // durable calls syncLog, on this or another connection to the file, and waits for it.
    Status deferSyncs();
    // Every commit made to the file so far, by any connection, is durable when this returns.
    Status syncLog();

    Status clearScratch();

    // Groups many writes into one commit (the download, see StoreBatch); rows of a failed transaction are not stored.
    Status beginTransaction();
    Status commitTransaction();
    void rollbackTransaction();
    // For transactions of many rows: a page cache that holds what one of them changes, and the write-ahead log
    // folded back into the file after several such commits instead of after each. Every commit stays synced.
    Status prepareForBatches();
    // Folds the write-ahead log into the file as far as no other connection holds it back; never waits.
    Status foldLog();

private:
    // Device and inode of a file; none when it cannot be looked at.
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identityOf(const QString& path);
    class OpenFiles;

    Store(std::unique_ptr<SqliteDb> db, std::optional<FileIdentity> opened);
    bool isTheFileAtPath() const;
    bool hasTable(const char* name) const;
    StatusOr<SqliteStatement*> statement(int which);
    // The one integer a statement of one row and column gives; 0 for no row.
    StatusOr<qint64> singleInteger(int which);

    std::unique_ptr<SqliteDb> m_db;
    std::optional<FileIdentity> m_opened;  // taken before the open: a file swapped meanwhile only costs a reopen
    std::vector<std::unique_ptr<SqliteStatement>> m_statements;
    bool m_hasStoredTable = false;
    std::optional<StoreUpgrade> m_upgrade;
};

}  // namespace station
