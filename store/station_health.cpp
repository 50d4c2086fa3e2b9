#include "station_health.h"

#include "attendance_record.h"
#include "codec.h"
#include "sqlite_db.h"
#include "store.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace station {
namespace {

// The enroll number and the time of a stored form; none when it is no punch record the upload would read or
// holds no real date and time.
std::optional<PunchSummary> readPunch(const QString& data) {
    const std::variant<RecordedPunch, RecordFault> record = readStoredForm(data);
    const RecordedPunch* read = std::get_if<RecordedPunch>(&record);
    if (!read || !read->punch.at.isReal()) {
        return std::nullopt;
    }
    return PunchSummary{read->punch.enrollNumber, read->punch.at.toLocalDateTime(), QDateTime()};
}

// Errors of a step name no file; those of prepare already do.
Status naming(const SqliteDb& db, Status status) {
    return status.orInFile(FileRole::Database, db.path());
}

StatusOr<qint64> countRows(SqliteDb& db, const char* sql, const QStringList& values = {}) {
    StatusOr<SqliteStatement> query = db.prepare(sql);
    if (!query) {
        return query.status();
    }
    for (int i = 0; i < values.size(); ++i) {
        query->bind(i + 1, values[i]);
    }
    const qint64 count = query->step() ? query->integer(0) : 0;
    if (!query->status()) {
        return naming(db, query->status());
    }
    return count;
}

StatusOr<bool> hasTable(SqliteDb& db, const char* name) {
    StatusOr<qint64> count = countRows(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                       {QString::fromLatin1(name)});
    if (!count) {
        return count.status();
    }
    return *count > 0;
}

// One pass over the pending rows, through the partial index on them: counted, and the first stored among those the
// upload would send (the rows it never sends count as unreadable, and are told apart).
Status readPending(SqliteDb& db, StationHealth& health) {
    StatusOr<bool> stored = hasTable(db, "tbstored");
    if (!stored) {
        return stored.status();
    }
    StatusOr<SqliteStatement> query =
        db.prepare(*stored ? "SELECT v.data, s.at, s.at IS NULL FROM tbvokt v LEFT JOIN tbstored s ON s.ID = v.ID "
                             "WHERE v.jml = 0 ORDER BY v.ID"
                           : "SELECT data, 0, 1 FROM tbvokt WHERE jml = 0 ORDER BY ID");
    if (!query) {
        return query.status();
    }
    std::optional<qint64> oldestAt;
    while (query->step()) {
        ++health.pendingRows;
        std::optional<PunchSummary> punch = readPunch(query->text(0));
        if (!punch) {
            ++health.unreadablePendingRows;
            continue;
        }
        if (query->integer(2) != 0) {
            ++health.pendingWithoutStoredTime;
            continue;
        }
        // In ID order: of rows stored in the same second, the first one stays.
        const qint64 at = query->integer(1);
        if (!oldestAt || at < *oldestAt) {
            oldestAt = at;
            punch->storedAt = QDateTime::fromSecsSinceEpoch(at);
            health.oldestPending = std::move(punch);
        }
    }
    return naming(db, query->status());
}

Status readNewestAccepted(SqliteDb& db, StationHealth& health) {
    StatusOr<SqliteStatement> query = db.prepare("SELECT data FROM tbvokt WHERE jml = 1 ORDER BY ID DESC LIMIT 1");
    if (!query) {
        return query.status();
    }
    if (query->step()) {
        health.newestAccepted = readPunch(query->text(0));
    }
    return naming(db, query->status());
}

// The total of rows, from the count the store keeps when it is there; and when the newest row was stored.
Status readTotals(SqliteDb& db, StationHealth& health) {
    StatusOr<bool> totals = hasTable(db, "tbtotals");
    if (!totals) {
        return totals.status();
    }
    StatusOr<qint64> stored =
        countRows(db, *totals ? "SELECT coalesce(max(stored), 0) FROM tbtotals" : "SELECT count(*) FROM tbvokt");
    if (!stored) {
        return stored.status();
    }
    health.storedRows = *stored;
    StatusOr<bool> storedTimes = hasTable(db, "tbstored");
    if (!storedTimes) {
        return storedTimes.status();
    }
    if (!*storedTimes) {
        return Status::ok();
    }
    StatusOr<SqliteStatement> query = db.prepare("SELECT at FROM tbstored ORDER BY ID DESC LIMIT 1");
    if (!query) {
        return query.status();
    }
    if (query->step()) {
        health.lastStoredAt = QDateTime::fromSecsSinceEpoch(query->integer(0));
    }
    return naming(db, query->status());
}

Status readAll(SqliteDb& db, QDate today, StationHealth& health) {
    StatusOr<qint64> roster = countRows(db, "SELECT count(*) FROM tbpegawai");
    if (!roster) {
        return roster.status();
    }
    health.rosterSize = *roster;
    // The live capture writes tanggal without leading zeros, the download with them.
    const QStringList todayForms = {QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day()),
                                    today.toString(QStringLiteral("yyyy-MM-dd"))};
    StatusOr<qint64> todayCount = countRows(db, "SELECT count(*) FROM tbvokt WHERE tanggal IN (?1, ?2)", todayForms);
    if (!todayCount) {
        return todayCount.status();
    }
    health.punchesToday = *todayCount;
    if (Status status = readPending(db, health); !status) {
        return status;
    }
    if (Status status = readTotals(db, health); !status) {
        return status;
    }
    return readNewestAccepted(db, health);
}

StatusOr<StationHealth> readOnce(const QString& path, QDate today) {
    StatusOr<std::unique_ptr<SqliteDb>> db = SqliteDb::open(path, SqliteDb::Mode::ReadOnly);
    if (!db) {
        return db.status();
    }
    if (Status status = (*db)->exec("BEGIN"); !status) {
        return naming(**db, status);
    }
    StationHealth health;
    Status status = readAll(**db, today, health);
    (void)(*db)->exec("COMMIT");
    if (!status) {
        return status;
    }
    return health;
}

// When the main file changes, its modification time or size does.
std::optional<std::pair<timespec, off_t>> fileStamp(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return std::pair{info.st_mtim, info.st_size};
}

bool sameStamp(const std::optional<std::pair<timespec, off_t>>& a, const std::optional<std::pair<timespec, off_t>>& b) {
    return a && b && a->first.tv_sec == b->first.tv_sec && a->first.tv_nsec == b->first.tv_nsec &&
           a->second == b->second;
}

}  // namespace

StatusOr<StationHealth> readStationHealth(const QString& folder, QDate today) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kStoreFile));
    // Without a -wal file the main file is read as it stands, with no lock (see SqliteDb::Mode::ReadOnly). A
    // writer that opened, committed and closed meanwhile has written its checkpoint into it: then the reading may
    // be torn, and is done again.
    StatusOr<StationHealth> health = Status::failed();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto before = fileStamp(path);
        health = readOnce(path, today);
        if (sameStamp(before, fileStamp(path))) {
            break;
        }
    }
    return health;
}

}  // namespace station
