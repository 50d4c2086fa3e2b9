// Download dedup: the terminal's whole log (20,000 entries, a quarter already in the store) into stores of
// 10^4, 10^5 and 10^6 rows through the download's storing (DownloadedEntries), and the straightforward way as the
// reference: a fresh connection and a walk over the whole table for every entry.

#include "bench_store.h"
#include "bench_support.h"
#include "downloaded_entries.h"
#include "settings.h"
#include "status_words.h"
#include "synthetic_office.h"
#include "terminal_link.h"

#include <QFile>

#include <sqlite3.h>

#include <map>
#include <string_view>

namespace station::bench {
namespace {

constexpr int kDownloadEntries = 20000;
constexpr int kAlreadyStored = kDownloadEntries / 4;  // every fourth entry
// The terminal's log holds punches newer than the store's other rows.
constexpr qint64 kFirstDownloadPunch = 4'000'000;

const QList<AttendanceLogEntry>& downloadEntries() {
    static const QList<AttendanceLogEntry> entries = [] {
        QList<AttendanceLogEntry> list;
        list.reserve(kDownloadEntries);
        for (qint64 i = 0; i < kDownloadEntries; ++i) {
            list.append(toLogEntry(officePunch(kFirstDownloadPunch + i)));
        }
        return list;
    }();
    return entries;
}

// `total` rows: older punches, with the stored quarter of the download spread evenly among them (as live capture
// stored them), so that the reference walk meets them at every depth of the table.
std::vector<StoredPunch> storeRows(qint64 total) {
    std::vector<StoredPunch> rows;
    rows.reserve(static_cast<size_t>(total));
    const qint64 stride = total / kAlreadyStored;
    qint64 older = 0;
    qint64 stored = 0;
    for (qint64 r = 0; r < total; ++r) {
        const bool storedEntry = r % stride == stride - 1 && stored < kAlreadyStored;
        const Punch record = storedEntry ? officePunch(kFirstDownloadPunch + 4 * stored++) : officePunch(older++);
        rows.push_back(*buildRealtimePunch(record));
    }
    return rows;
}

StatusOr<QString> storeOf(qint64 rows) {
    return cachedStore(QStringLiteral("download-%1").arg(rows), 1, [rows] { return storeRows(rows); });
}

Settings benchSettings() {
    return {kBenchUnitId, QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
}

constexpr qint64 kStoreSizes[] = {10'000, 100'000, 1'000'000};

// Seconds of one download into a fresh copy of the cached store, or an error.
StatusOr<double> downloadSeconds(const QString& cachedFile) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    if (Status status = copyStoreInto(cachedFile, folder->path()); !status) {
        return status;
    }
    // The download's store side as the window's thread runs it: one chunk per round trip, each chunk its own
    // transaction.
    const Settings settings = benchSettings();
    const QList<AttendanceLogEntry>& entries = downloadEntries();
    const int chunk = TerminalLink::Bounds{}.entriesPerChunk;

    const Clock::time_point start = Clock::now();
    DownloadedEntries stored(folder->path(), settings.unitId);
    (void)stored.open(true);
    for (qsizetype i = 0; i < entries.size(); i += chunk) {
        stored.store(entries.mid(i, chunk));
    }
    stored.finish(true, false, TerminalStatus::ok());
    const DownloadOutcome outcome = stored.outcome();
    const double seconds = secondsBetween(start, Clock::now());

    if (!outcome.complete() || outcome.entriesRead != kDownloadEntries ||
        outcome.entriesStored != kDownloadEntries - kAlreadyStored) {
        return Status::error(QStringLiteral("download read %1 and stored %2 entries (%3)")
                                 .arg(outcome.entriesRead)
                                 .arg(outcome.entriesStored)
                                 .arg(describeStatus(outcome.storeStatus)));
    }
    return seconds;
}

// The three store sizes one after the other in every repetition, so that their ratio is taken from neighbouring
// measurements.
void BM_DownloadDedup(benchmark::State& state) {
    std::vector<QString> cached;
    for (qint64 rows : kStoreSizes) {
        StatusOr<QString> file = storeOf(rows);
        if (!file) {
            failRun(state, describeStatus(file.status()));
            return;
        }
        cached.push_back(*file);
    }
    for (auto _ : state) {
        double total = 0;
        std::map<qint64, double> seconds;
        for (size_t i = 0; i < cached.size() && !state.error_occurred(); ++i) {
            StatusOr<double> measured = downloadSeconds(cached[i]);
            if (!measured) {
                failRun(state, describeStatus(measured.status()));
                break;
            }
            seconds[kStoreSizes[i]] = *measured;
            total += *measured;
            state.counters[QStringLiteral("seconds_%1").arg(kStoreSizes[i]).toStdString()] = *measured;
        }
        if (state.error_occurred()) {
            break;
        }
        state.SetIterationTime(total);
        state.counters["ratio_1000000_to_100000"] = seconds[1'000'000] / seconds[100'000];
    }
}
BENCHMARK(BM_DownloadDedup)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string_view trimmedSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// True when a row's data, trimmed, equals the candidate: one fresh connection and a walk from the first row.
bool straightforwardContains(const QByteArray& path, std::string_view candidate, bool& failed) {
    sqlite3* db = nullptr;
    sqlite3_stmt* scan = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT data FROM tbvokt", -1, &scan, nullptr) != SQLITE_OK) {
        failed = true;
    } else {
        int rc = SQLITE_DONE;
        while (!found && (rc = sqlite3_step(scan)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(scan, 0));
            found = trimmedSpaces({text, static_cast<size_t>(sqlite3_column_bytes(scan, 0))}) == candidate;
        }
        failed = !found && rc != SQLITE_DONE;
    }
    sqlite3_finalize(scan);
    sqlite3_close_v2(db);
    return found;
}

// One more fresh connection for the insert, durable as the product's (WAL, synced at the commit).
bool straightforwardInsert(const QByteArray& path, const StoredPunch& punch) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    const QByteArray tanggal = punch.tanggal.toUtf8();
    const QByteArray data = punch.data.toUtf8();
    bool ok = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO tbvokt (tanggal, data, jml) VALUES (?1, ?2, 0)", -1, &insert,
                                 nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(insert, 1, tanggal.constData(), static_cast<int>(tanggal.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    return ok;
}

void BM_DownloadDedupStraightforward(benchmark::State& state) {
    const qint64 rows = state.range(0);
    StatusOr<QString> cached = storeOf(rows);
    if (!cached) {
        failRun(state, describeStatus(cached.status()));
        return;
    }
    for (auto _ : state) {
        const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
        if (Status status = copyStoreInto(*cached, folder->path()); !status) {
            failRun(state, describeStatus(status));
            break;
        }
        const QByteArray path = QFile::encodeName(storeFileIn(folder->path()));
        int stored = 0;
        bool failed = false;

        const Clock::time_point start = Clock::now();
        for (const AttendanceLogEntry& entry : downloadEntries()) {
            const StoredPunch row = *buildDownloadPunch({entry.enrollNumber, entry.at, kBenchUnitId});
            const QByteArray data = row.data.toUtf8();
            if (straightforwardContains(path, trimmedSpaces({data.constData(), static_cast<size_t>(data.size())}),
                                        failed)) {
                continue;
            }
            if (failed || !straightforwardInsert(path, row)) {
                failed = true;
                break;
            }
            ++stored;
        }
        const double seconds = secondsBetween(start, Clock::now());
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;

        if (failed || stored != kDownloadEntries - kAlreadyStored) {
            failRun(state, QStringLiteral("the straightforward way stored %1 entries").arg(stored));
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DownloadDedupStraightforward)->Arg(10'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
