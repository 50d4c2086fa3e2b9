// Punch path: an attendance event to its committed row through AttendanceCapture::onAttendance (the check of
// the file at the path, the roster lookup, the log line, the durable insert on the kept connection), beside a bare
// prepared insert with the same durability (WAL, synchronous=FULL, one commit each) in a file next to the store.
// The two alternate in blocks, so that both meet the same disk.
//
// Punch burst: 1,000 attendance events handled back to back, as the event loop delivers a burst from the
// terminal, beside the same 1,000 rows inserted through one kept Store connection in a second station folder.

#include "attendance_capture.h"
#include "bench_store.h"
#include "bench_support.h"
#include "status_words.h"
#include "store.h"
#include "synthetic_office.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace station::bench {
namespace {

constexpr int kPunches = 10000;
constexpr int kBlock = 1000;
constexpr int kWarmUp = 50;  // first opens of the files, not counted
constexpr int kRosterSize = 3000;

// A bare table in its own file, opened once, as fast as a durable insert gets.
class BareInsert {
public:
    explicit BareInsert(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            return;
        }
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                "CREATE TABLE IF NOT EXISTS punches (ID INTEGER PRIMARY KEY, tanggal TEXT, "
                                "data TEXT, jml INTEGER NOT NULL DEFAULT 0)"}) {
            if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                return;
            }
        }
        m_ok = sqlite3_prepare_v2(m_db, "INSERT INTO punches (tanggal, data, jml) VALUES (?1, ?2, 0)", -1, &m_insert,
                                  nullptr) == SQLITE_OK;
    }
    ~BareInsert() {
        sqlite3_finalize(m_insert);
        sqlite3_close_v2(m_db);
    }
    BareInsert(const BareInsert&) = delete;
    BareInsert& operator=(const BareInsert&) = delete;

    bool ok() const { return m_ok; }

    bool insert(const QByteArray& tanggal, const QByteArray& data) {
        sqlite3_bind_text(m_insert, 1, tanggal.constData(), static_cast<int>(tanggal.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_STATIC);
        const bool done = sqlite3_step(m_insert) == SQLITE_DONE;
        sqlite3_reset(m_insert);
        return done;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    bool m_ok = false;
};

void BM_PunchPath(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    const QString stationFolder = folder->filePath(QStringLiteral("station"));
    QDir().mkpath(stationFolder);
    if (Status status = Store::createStoreFile(stationFolder); !status) {
        failRun(state, describeStatus(status));
        return;
    }
    {
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(stationFolder);
        Status filled = store ? (*store)->replaceRoster(officeRoster(kRosterSize)) : store.status();
        if (!filled) {
            failRun(state, describeStatus(filled));
            return;
        }
    }
    BareInsert bare(folder->filePath(QStringLiteral("bare.db")));
    if (!bare.ok()) {
        failRun(state, QStringLiteral("cannot prepare the bare insert file"));
        return;
    }

    const Settings settings{kBenchUnitId, QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    CountingLog log;
    AttendanceCapture capture(stationFolder, settings, log);
    std::vector<AttendanceEvent> events;
    std::vector<std::pair<QByteArray, QByteArray>> bareRows;
    for (qint64 k = 0; k < kPunches + kWarmUp; ++k) {
        const Punch record = officePunch(k);
        events.push_back(toEvent(record));
        const StoredPunch row = *buildRealtimePunch(record);
        bareRows.emplace_back(row.tanggal.toUtf8(), row.data.toUtf8());
    }

    std::vector<double> captureMs;
    std::vector<double> bareMs;
    for (auto _ : state) {
        bool bareFailed = false;
        for (int i = 0; i < kWarmUp; ++i) {
            capture.onAttendance(events[static_cast<size_t>(kPunches) + static_cast<size_t>(i)]);
            bareFailed |= !bare.insert(bareRows[static_cast<size_t>(kPunches) + static_cast<size_t>(i)].first,
                                       bareRows[static_cast<size_t>(kPunches) + static_cast<size_t>(i)].second);
        }
        for (int block = 0; block < kPunches / kBlock; ++block) {
            for (int i = block * kBlock; i < (block + 1) * kBlock; ++i) {
                const Clock::time_point start = Clock::now();
                capture.onAttendance(events[static_cast<size_t>(i)]);
                captureMs.push_back(1000 * secondsBetween(start, Clock::now()));
            }
            for (int i = block * kBlock; i < (block + 1) * kBlock; ++i) {
                const Clock::time_point start = Clock::now();
                bareFailed |=
                    !bare.insert(bareRows[static_cast<size_t>(i)].first, bareRows[static_cast<size_t>(i)].second);
                bareMs.push_back(1000 * secondsBetween(start, Clock::now()));
            }
        }
        double total = 0;
        for (double ms : captureMs) {
            total += ms;
        }
        state.SetIterationTime(total / 1000);

        // Every punch shows one line and stores one row; a failed insert would add a second line.
        StatusOr<qint64> stored = countRows(stationFolder, "SELECT count(*) FROM tbvokt");
        if (bareFailed || !stored || *stored != kPunches + kWarmUp || log.lines != kPunches + kWarmUp) {
            failRun(state, QStringLiteral("%1 rows stored, %2 log lines, the last: %3%4")
                               .arg(stored ? *stored : -1)
                               .arg(log.lines)
                               .arg(log.lastLine, bareFailed ? QStringLiteral("; a bare insert failed") : QString()));
            break;
        }
    }
    if (state.error_occurred()) {
        return;
    }
    state.counters["capture_p50_ms"] = percentile(captureMs, 0.50);
    state.counters["capture_p99_ms"] = percentile(captureMs, 0.99);
    state.counters["bare_p50_ms"] = percentile(bareMs, 0.50);
    state.counters["bare_p99_ms"] = percentile(bareMs, 0.99);
}
BENCHMARK(BM_PunchPath)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kBurst = 1000;
constexpr int kBurstRounds = 5;

// A station folder with the schema and the roster, for the burst and its reference.
Status prepareStation(const QString& folder) {
    QDir().mkpath(folder);
    if (Status status = Store::createStoreFile(folder); !status) {
        return status;
    }
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
    return store ? (*store)->replaceRoster(officeRoster(kRosterSize)) : store.status();
}

void BM_PunchBurst(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    const QString captureFolder = folder->filePath(QStringLiteral("capture"));
    const QString referenceFolder = folder->filePath(QStringLiteral("reference"));
    for (const QString& station : {captureFolder, referenceFolder}) {
        if (Status status = prepareStation(station); !status) {
            failRun(state, describeStatus(status));
            return;
        }
    }
    StatusOr<std::unique_ptr<Store>> reference = Store::openStore(referenceFolder);
    if (!reference) {
        failRun(state, describeStatus(reference.status()));
        return;
    }

    const Settings settings{kBenchUnitId, QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    CountingLog log;
    AttendanceCapture capture(captureFolder, settings, log);
    // The station has taken punches before the burst: its connection is open, as is the reference's.
    const int total = kWarmUp + kBurstRounds * kBurst;
    std::vector<AttendanceEvent> events;
    std::vector<StoredPunch> rows;
    for (qint64 k = 0; k < total; ++k) {
        const Punch record = officePunch(k);
        events.push_back(toEvent(record));
        rows.push_back(*buildRealtimePunch(record));
    }

    std::vector<double> burstSeconds;
    std::vector<double> referenceSeconds;
    for (auto _ : state) {
        Status referenceStatus = Status::ok();
        for (int i = 0; i < kWarmUp; ++i) {
            capture.onAttendance(events[static_cast<size_t>(i)]);
            if (referenceStatus) {
                referenceStatus = (*reference)->insertPunch(rows[static_cast<size_t>(i)]);
            }
        }
        for (int round = 0; round < kBurstRounds && referenceStatus; ++round) {
            const size_t first = static_cast<size_t>(kWarmUp) + static_cast<size_t>(round) * kBurst;
            Clock::time_point start = Clock::now();
            for (size_t i = first; i < first + kBurst; ++i) {
                capture.onAttendance(events[i]);
            }
            burstSeconds.push_back(secondsBetween(start, Clock::now()));
            start = Clock::now();
            for (size_t i = first; i < first + kBurst && referenceStatus; ++i) {
                referenceStatus = (*reference)->insertPunch(rows[i]);
            }
            referenceSeconds.push_back(secondsBetween(start, Clock::now()));
        }
        double spent = 0;
        for (double seconds : burstSeconds) {
            spent += seconds;
        }
        state.SetIterationTime(spent);

        // Every punch shows one line and stores one row; a failed insert would add a second line.
        StatusOr<qint64> stored = countRows(captureFolder, "SELECT count(*) FROM tbvokt");
        if (!referenceStatus || !stored || *stored != total || log.lines != total) {
            failRun(state, QStringLiteral("%1 rows stored, %2 log lines, the last: %3; reference: %4")
                               .arg(stored ? *stored : -1)
                               .arg(log.lines)
                               .arg(log.lastLine, describeStatus(referenceStatus)));
            break;
        }
    }
    if (state.error_occurred()) {
        return;
    }
    const double burst = percentile(burstSeconds, 0.5);
    const double kept = percentile(referenceSeconds, 0.5);
    state.counters["burst_s"] = burst;
    state.counters["reference_s"] = kept;
    state.counters["burst_vs_reference"] = burst / kept;
}
BENCHMARK(BM_PunchBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
