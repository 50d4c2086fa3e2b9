// The store's cost as the years of punches grow: stations whose tbvokt holds 10^4, 10^5 and 10^6 accepted rows
// and whose tbpegawai holds 10^4 employees, side by side in one run.
//
// Punch growth: the punch path (AttendanceCapture::onAttendance on its kept connection) on each store, the three
// stores taking every punch in turn, so that a busy moment of the disk meets all three alike.
// Start-up growth: attendance-station spawned on each store's folder, to its first service-log line (the monitor's
// first check of the terminal, a terminal-sim on a loopback address of its own), the three in turn.

#include "attendance_capture.h"
#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "status_words.h"
#include "store.h"
#include "synthetic_office.h"
#include "terminal_types.h"

#include <QDir>
#include <QRandomGenerator>

#include <array>

namespace station::bench {
namespace {

constexpr std::array<qint64, 3> kStoreRows = {10'000, 100'000, 1'000'000};
constexpr int kEmployees = 10'000;
constexpr int kWarmUp = 50;
constexpr int kTimed = 5000;  // per store
constexpr int kStartups = 5;
// The service log's line of the monitor's first check: "monitor: terminal 127.1.2.3 answers".
const QString kFirstLine = QStringLiteral("monitor: terminal ");

// `rows` punches of the office's past, every one accepted long ago.
StatusOr<QString> grownStore(qint64 rows) {
    return cachedStore(QStringLiteral("grown-%1").arg(rows), 1, [rows] {
        std::vector<StoredPunch> punches;
        punches.reserve(static_cast<size_t>(rows));
        for (qint64 k = 0; k < rows; ++k) {
            punches.push_back(*buildRealtimePunch(officePunch(k)));
        }
        return punches;
    });
}

// The grown store copied into the folder, with the roster of kEmployees.
Status fillFolder(const QString& folder, qint64 rows) {
    StatusOr<QString> cached = grownStore(rows);
    if (!cached) {
        return cached.status();
    }
    if (Status status = copyStoreInto(*cached, folder); !status) {
        return status;
    }
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
    return store ? (*store)->replaceRoster(officeRoster(kEmployees)) : store.status();
}

QString counterName(const char* what, qint64 rows) {
    return QStringLiteral("%1_%2").arg(QString::fromLatin1(what)).arg(rows);
}

void BM_PunchGrowth(benchmark::State& state) {
    const Settings settings{kBenchUnitId, QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    struct Station {
        std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
        CountingLog log;
        std::unique_ptr<AttendanceCapture> capture;
        std::vector<double> ms;
    };
    std::array<Station, kStoreRows.size()> stations;
    for (size_t s = 0; s < kStoreRows.size(); ++s) {
        if (Status status = fillFolder(stations[s].folder->path(), kStoreRows[s]); !status) {
            failRun(state, describeStatus(status));
            return;
        }
        stations[s].capture =
            std::make_unique<AttendanceCapture>(stations[s].folder->path(), settings, stations[s].log);
    }
    // Newer than every stored row: the punches of the days after the store's last.
    const qint64 firstNew = kStoreRows.back();
    const int perStation = kWarmUp + kTimed;

    for (auto _ : state) {
        for (Station& station : stations) {
            for (int i = 0; i < kWarmUp; ++i) {
                station.capture->onAttendance(toEvent(officePunch(firstNew + i)));
            }
        }
        for (int i = 0; i < kTimed; ++i) {
            const AttendanceEvent event = toEvent(officePunch(firstNew + kWarmUp + i));
            for (Station& station : stations) {
                const Clock::time_point start = Clock::now();
                station.capture->onAttendance(event);
                station.ms.push_back(1000 * secondsBetween(start, Clock::now()));
            }
        }
        double total = 0;
        for (Station& station : stations) {
            for (double ms : station.ms) {
                total += ms / 1000;
            }
        }
        state.SetIterationTime(total);

        // Every punch shows one line and stores one row; a failed insert would add a second line.
        for (size_t s = 0; s < kStoreRows.size(); ++s) {
            StatusOr<qint64> stored = countRows(stations[s].folder->path(), "SELECT count(*) FROM tbvokt");
            if (!stored || *stored != kStoreRows[s] + perStation || stations[s].log.lines != perStation) {
                failRun(state, QStringLiteral("store of %1 rows: %2 rows now, %3 log lines, the last: %4")
                                   .arg(kStoreRows[s])
                                   .arg(stored ? *stored : -1)
                                   .arg(stations[s].log.lines)
                                   .arg(stations[s].log.lastLine));
                break;
            }
        }
    }
    if (state.error_occurred()) {
        return;
    }
    std::array<double, kStoreRows.size()> p99{};
    for (size_t s = 0; s < kStoreRows.size(); ++s) {
        p99[s] = percentile(stations[s].ms, 0.99);
        state.counters[counterName("p50_ms", kStoreRows[s]).toStdString()] = percentile(stations[s].ms, 0.50);
        state.counters[counterName("p99_ms", kStoreRows[s]).toStdString()] = p99[s];
    }
    state.counters["p99_ratio_1000000_to_10000"] = p99.back() / p99.front();
}
// A stall of the disk meets one punch of one store, and fifty samples make the p99: the ratio is taken in each
// repetition, on fresh copies of the stores, and scripts/bench reports the median of five.
BENCHMARK(BM_PunchGrowth)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A folder made by station-setup for a terminal at the address, then given the grown store.
Status setUpStation(const QString& folder, const QString& terminalAddress, qint64 rows) {
    Status made =
        initBenchStation(folder, kBenchUnitId, QStringLiteral("127.0.0.1:1"), terminalAddress,
                         {QStringLiteral("bench"), QString::number(QRandomGenerator::system()->generate64(), 36)});
    if (!made) {
        return made;
    }
    return fillFolder(folder, rows);
}

void BM_StartupGrowth(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    BenchProcess terminal(
        programPath(QStringLiteral("terminal-sim")),
        {QStringLiteral("--listen"), terminalAddress, QStringLiteral("--port"), QString::number(kTerminalPort)});
    if (!terminal.waitForLine(QStringLiteral("listening "), std::chrono::seconds(10))) {
        failRun(state, QStringLiteral("terminal-sim did not start: %1").arg(terminal.standardError()));
        return;
    }
    std::array<QString, kStoreRows.size()> folders;
    for (size_t s = 0; s < kStoreRows.size(); ++s) {
        folders[s] = work->filePath(QStringLiteral("station-%1").arg(kStoreRows[s]));
        if (Status status = setUpStation(folders[s], terminalAddress, kStoreRows[s]); !status) {
            failRun(state, describeStatus(status));
            return;
        }
    }

    std::array<std::vector<double>, kStoreRows.size()> ms;
    for (auto _ : state) {
        double total = 0;
        for (int round = 0; round < kStartups && !state.error_occurred(); ++round) {
            for (size_t s = 0; s < kStoreRows.size(); ++s) {
                BenchProcess station(programPath(QStringLiteral("attendance-station")),
                                     {QStringLiteral("--dir"), folders[s]},
                                     {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
                const std::optional<BenchProcess::Line> first =
                    station.waitForLine(kFirstLine, std::chrono::seconds(20));
                if (!first || !first->text.endsWith(QStringLiteral(" answers"))) {
                    failRun(state, QStringLiteral("the station's first line was \"%1\" (%2)")
                                       .arg(first ? first->text : QString(), station.standardError()));
                    break;
                }
                const double seconds = secondsBetween(station.spawnedAt(), first->arrived);
                // A clean stop releases the folder's lock for the next round.
                if (const int exitCode = station.stop(); exitCode != 0) {
                    failRun(state,
                            QStringLiteral("the station ended with %1: %2").arg(exitCode).arg(station.standardError()));
                    break;
                }
                ms[s].push_back(1000 * seconds);
                total += seconds;
            }
        }
        state.SetIterationTime(total);
    }
    if (state.error_occurred()) {
        return;
    }
    std::array<double, kStoreRows.size()> median{};
    for (size_t s = 0; s < kStoreRows.size(); ++s) {
        median[s] = percentile(ms[s], 0.5);
        state.counters[counterName("startup_ms", kStoreRows[s]).toStdString()] = median[s];
    }
    state.counters["startup_ratio_1000000_to_10000"] = median.back() / median.front();
}
BENCHMARK(BM_StartupGrowth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
