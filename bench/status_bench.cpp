// What a monitoring job costs a station: station-setup status's reading of stores of 10^6 and 10^7 accepted rows
// (about 250 and 2,500 days of an office of 2,000), with a few pending punches of a new day at the end.
//
// Status read: readStationHealth, the figures status judges, in this process, the stores taking turns; the bytes it
// reads (rchar of /proc/self/io) beside the time. Status command: station-setup status --json on the 10^7 store,
// spawn to exit. Reference: today's count as it was read before its index, a scan of tbvokt, on the 10^7 store.

#include "bench_store.h"
#include "bench_support.h"
#include "settings.h"
#include "station_health.h"
#include "status_words.h"
#include "store.h"
#include "synthetic_office.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace station::bench {
namespace {

constexpr std::array<qint64, 2> kStoreRows = {1'000'000, 10'000'000};
constexpr int kPending = 20;
constexpr int kReads = 50;  // per store and repetition
constexpr int kCommands = 10;

// The day of the store's last punches, which the pending ones belong to: "today" for the reading.
QDate lastDay(qint64 rows) {
    const Punch last = officePunch(rows + kPending - 1);
    return QDate(last.at.year, last.at.month, last.at.day);
}

StatusOr<QString> statusStore(qint64 rows) {
    return cachedStore(
        QStringLiteral("status-%1").arg(rows), 1, rows, [](qint64 k) { return *buildRealtimePunch(officePunch(k)); },
        [rows](const QString& file) {
            std::vector<StoredPunch> pending;
            for (qint64 k = rows; k < rows + kPending; ++k) {
                pending.push_back(*buildRealtimePunch(officePunch(k)));
            }
            return addPunches(file, pending, 0);
        });
}

// A station folder whose database is the cached store itself, moved in for the run and back after it: status only
// reads it, and takes a database with one name only, so a hard link would not do.
class BorrowedStore {
public:
    BorrowedStore(QString cached, const QString& folder)
        : m_cached(std::move(cached)), m_target(QDir(folder).filePath(QString::fromLatin1(kStoreFile))) {}
    ~BorrowedStore() {
        if (m_moved) {
            (void)::rename(QFile::encodeName(m_target).constData(), QFile::encodeName(m_cached).constData());
        }
    }
    BorrowedStore(const BorrowedStore&) = delete;
    BorrowedStore& operator=(const BorrowedStore&) = delete;

    Status take() {
        m_moved = ::rename(QFile::encodeName(m_cached).constData(), QFile::encodeName(m_target).constData()) == 0;
        return m_moved ? Status::ok() : copyStoreInto(m_cached, QFileInfo(m_target).absolutePath());
    }

private:
    QString m_cached;
    QString m_target;
    bool m_moved = false;
};

qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

// Today's count by a scan of tbvokt, as status read it before the tanggal index.
StatusOr<qint64> countTodayByScan(const QString& folder, QDate today) {
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kStoreFile)));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return Status::error(QStringLiteral("cannot open %1").arg(folder));
    }
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM tbvokt NOT INDEXED WHERE tanggal IN (?1, ?2)", -1, &query, nullptr);
    const QByteArray unpadded =
        QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day()).toUtf8();
    const QByteArray padded = today.toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
    sqlite3_bind_text(query, 1, unpadded.constData(), -1, SQLITE_STATIC);
    sqlite3_bind_text(query, 2, padded.constData(), -1, SQLITE_STATIC);
    const qint64 count = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return count;
}

void BM_StatusGrowth(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    std::array<QString, kStoreRows.size()> folders;
    std::vector<std::unique_ptr<BorrowedStore>> borrowed;
    for (size_t s = 0; s < kStoreRows.size(); ++s) {
        StatusOr<QString> cached = statusStore(kStoreRows[s]);
        folders[s] = work->filePath(QStringLiteral("station-%1").arg(kStoreRows[s]));
        if (!cached) {
            failRun(state, describeStatus(cached.status()));
            return;
        }
        if (!QDir().mkpath(folders[s])) {
            failRun(state, QStringLiteral("cannot make %1").arg(folders[s]));
            return;
        }
        borrowed.push_back(std::make_unique<BorrowedStore>(*cached, folders[s]));
        Status status = borrowed.back()->take();
        for (const auto& [file, value] :
             {std::pair{kUnitIdFile, kBenchUnitId}, std::pair{kServerHostFile, QStringLiteral("127.0.0.1:1")},
              std::pair{kTerminalIpFile, QStringLiteral("127.0.0.1")}}) {
            if (status) {
                status = writeSettingFile(folders[s], QString::fromLatin1(file), value);
            }
        }
        if (!status) {
            failRun(state, describeStatus(status));
            return;
        }
    }

    std::array<std::vector<double>, kStoreRows.size()> ms;
    std::array<qint64, kStoreRows.size()> bytes{};
    std::vector<double> commandMs;
    std::vector<double> scanMs;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kReads && !state.error_occurred(); ++i) {
            for (size_t s = 0; s < kStoreRows.size(); ++s) {
                const qint64 before = bytesRead();
                const Clock::time_point start = Clock::now();
                const StatusOr<StationHealth> health = readStationHealth(folders[s], lastDay(kStoreRows[s]));
                const double seconds = secondsBetween(start, Clock::now());
                bytes[s] = bytesRead() - before;
                // Every pending row is read, and the last day holds one punch of each of its 20 employees here.
                if (!health || health->pendingRows != kPending || health->punchesToday < kPending ||
                    !health->oldestPending) {
                    failRun(state, health ? QStringLiteral("store of %1 rows: %2 pending, %3 today")
                                                .arg(kStoreRows[s])
                                                .arg(health->pendingRows)
                                                .arg(health->punchesToday)
                                          : describeStatus(health.status()));
                    break;
                }
                ms[s].push_back(1000 * seconds);
                total += seconds;
            }
        }
        for (int i = 0; i < kCommands && !state.error_occurred(); ++i) {
            QProcess status;
            const Clock::time_point start = Clock::now();
            status.start(programPath(QStringLiteral("station-setup")),
                         {QStringLiteral("status"), QStringLiteral("--dir"), folders.back(), QStringLiteral("--json")});
            if (!status.waitForFinished(60000) || status.exitStatus() != QProcess::NormalExit ||
                status.exitCode() == 3) {
                failRun(state,
                        QStringLiteral("station-setup status: %1")
                            .arg(QString::fromUtf8(status.readAllStandardError() + status.readAllStandardOutput())));
                break;
            }
            commandMs.push_back(1000 * secondsBetween(start, Clock::now()));
        }
        for (int i = 0; i < 3 && !state.error_occurred(); ++i) {
            const Clock::time_point start = Clock::now();
            if (!countTodayByScan(folders.back(), lastDay(kStoreRows.back()))) {
                failRun(state, QStringLiteral("the reference scan failed"));
                break;
            }
            scanMs.push_back(1000 * secondsBetween(start, Clock::now()));
        }
        state.SetIterationTime(total);
    }
    if (state.error_occurred()) {
        return;
    }
    for (size_t s = 0; s < kStoreRows.size(); ++s) {
        state.counters[QStringLiteral("read_p50_ms_%1").arg(kStoreRows[s]).toStdString()] = percentile(ms[s], 0.5);
        state.counters[QStringLiteral("read_p99_ms_%1").arg(kStoreRows[s]).toStdString()] = percentile(ms[s], 0.99);
        state.counters[QStringLiteral("read_kib_%1").arg(kStoreRows[s]).toStdString()] =
            static_cast<double>(bytes[s]) / 1024;
    }
    state.counters["command_ms_10000000"] = percentile(commandMs, 0.5);
    state.counters["scan_ms_10000000"] = percentile(scanMs, 0.5);
}
BENCHMARK(BM_StatusGrowth)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
