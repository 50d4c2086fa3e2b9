#pragma once

#include "attendance_record.h"
#include "roster_entry.h"
#include "status.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace station {

class SqliteDb;
class SqliteStatement;

inline constexpr char kStoreFile[] = "dbvokt.mdb";

struct EmployeeName {
    QString nip;
    QString nama;
};

struct PendingRow {
    qint64 id = 0;
    QString data;  // the stored (scrambled) form
};

// One unit of work on the station's database: tbpegawai (roster), tbvokt (punches), tmptableku (scratch).
// Every handler opens its own with openStore and lets it go when done.
class Store {
public:
    // A fresh connection to dbvokt.mdb in the station folder. A missing file is an error: the station never
    // creates its database, station-setup does.
    static StatusOr<std::unique_ptr<Store>> openStore(const QString& folder);
    // Creates dbvokt.mdb with its tables and indexes when it is absent; an existing file keeps its rows.
    static Status createStoreFile(const QString& folder);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The first roster row, in table order, whose fingerid equals the enroll number; none when there is no such
    // row. An empty nip or nama reads as the empty text.
    StatusOr<std::optional<EmployeeName>> findEmployee(const QString& enrollNumber);

    // Replaces the whole roster with the entries, in their order, as one transaction: a failure leaves the old
    // roster whole.
    Status replaceRoster(const QList<RosterEntry>& entries);

    // Adds a pending row (jml = 0). Outside a transaction it is durable when this returns.
    Status insertPunch(const StoredPunch& punch);

    // True when a row's data, trimmed of spaces, equals the stored form trimmed of spaces.
    StatusOr<bool> containsStoredForm(const QString& data);

    // Up to `limit` pending rows (jml = 0) with afterId < ID <= upToId, in ID order.
    StatusOr<std::vector<PendingRow>> pendingRows(qint64 afterId, qint64 upToId, int limit);
    // The highest row ID in tbvokt, 0 when it is empty.
    StatusOr<qint64> lastRowId();
    Status markAccepted(qint64 id);

    Status clearScratch();

    // Commits of this connection survive a crash of the program at once but are synced to the disk only at the
    // next checkpoint, so a power cut may undo the last of them. For the upload's marks: an undone mark sends a
    // punch the server already has once more, which it tolerates; a synced commit per mark would halve the
    // upload's rate. Punches themselves are always stored with a synced commit.
    Status relaxCommitSync();

    // Groups many writes into one commit (the download); rows of a failed transaction are not stored.
    Status beginTransaction();
    Status commitTransaction();
    void rollbackTransaction();

    const QString& path() const;

private:
    explicit Store(std::unique_ptr<SqliteDb> db);
    StatusOr<SqliteStatement*> statement(int which);

    std::unique_ptr<SqliteDb> m_db;
    std::vector<std::unique_ptr<SqliteStatement>> m_statements;
};

}  // namespace station
