// One station with several terminals, all played by one terminal-sim on loopback addresses of their own, uploading
// to a healthy reference-server:
//
//   BM_SitesPunchLine   1, 2, 4 and 8 terminals, each punched 5 times a second for 20 s (the terminals' punches
//                       spread over each 200 ms); every punch timed from the moment it was asked of the simulator
//                       to its activity line on the station's service log, as on the punch road. The goal holds
//                       the p99 of 8 terminals against that of 1.
//   BM_SitesBackFills   4 terminals each holding 25,000 entries the store does not hold, so that the four
//                       back-fills of the first link ups read and store at once; from the load of the first log to
//                       the last back-fill's line a punch every 25 ms, the terminals in turn, timed to its line.
//   BM_SitesIdle        1, 4 and 8 terminals with empty logs, linked and left alone for 30 s: the station's CPU
//                       time over that while and its resident memory at its end, and what each terminal beyond the
//                       first adds.

#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "child_process.h"
#include "loopback.h"
#include "road_rig.h"
#include "sim_log_file.h"
#include "status_words.h"
#include "synthetic_office.h"

#include <QFile>

#include <unistd.h>

#include <map>
#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kStraggle = 15s;

// A station and its terminals, from the spawn of everything to the links made.
struct Fleet {
    std::unique_ptr<QTemporaryDir> work;
    QString folder;
    QStringList addresses;
    std::unique_ptr<BenchProcess> terminals;
    std::unique_ptr<RoadServer> server;
    std::unique_ptr<BenchProcess> station;
    Clock::time_point spawned;

    // The punch asked of the terminal; false when the simulator no longer takes commands.
    bool punch(int terminal, RoadPunch& p) const {
        p.asked = Clock::now();
        return terminals->writeInput(
            QStringLiteral("@%1 punch %2 %3\n")
                .arg(addresses[terminal], p.enroll, p.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .toUtf8());
    }
};

// `logs` holds each terminal's stored log, or none.
StatusOr<std::unique_ptr<Fleet>> startFleet(int count, const std::vector<std::vector<AttendanceLogEntry>>& logs = {}) {
    auto fleet = std::make_unique<Fleet>();
    fleet->work = makeWorkFolder();
    fleet->folder = fleet->work->filePath(QStringLiteral("station"));
    QStringList simArguments{QStringLiteral("--port"), QString::number(kTerminalPort)};
    for (int i = 0; i < count; ++i) {
        fleet->addresses.append(testing::uniqueLoopbackAddress());
        const QString log = fleet->work->filePath(QStringLiteral("terminal-%1.log").arg(i + 1));
        QFile file(log);
        const QByteArray text =
            i < static_cast<int>(logs.size()) ? terminalLogText(logs[static_cast<size_t>(i)]) : QByteArray();
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return Status::error(QStringLiteral("cannot write %1").arg(log));
        }
        simArguments << QStringLiteral("--listen") << fleet->addresses.last() << QStringLiteral("--log") << log;
    }
    fleet->terminals = std::make_unique<BenchProcess>(programPath(QStringLiteral("terminal-sim")), simArguments,
                                                      BenchProcess::Options{{}, true, false});
    for (const QString& address : fleet->addresses) {
        const QString listening =
            count > 1 ? QStringLiteral("@%1 listening ").arg(address) : QStringLiteral("listening ");
        if (!fleet->terminals->waitForLine(listening, 30s)) {
            return Status::error(
                QStringLiteral("terminal-sim did not start: %1").arg(fleet->terminals->standardError()));
        }
    }
    fleet->server = std::make_unique<RoadServer>(fleet->work->path(), testing::uniqueLoopbackAddress());
    if (Status up = fleet->server->start(); !up) {
        return up;
    }
    QStringList init{QStringLiteral("init"),
                     QStringLiteral("--dir"),
                     fleet->folder,
                     QStringLiteral("--unit"),
                     kBenchUnitId,
                     QStringLiteral("--server"),
                     fleet->server->host(),
                     QStringLiteral("--user"),
                     fleet->server->credentials().userName};
    for (const QString& address : fleet->addresses) {
        init << QStringLiteral("--terminal") << address;
    }
    const testing::ProgramRun made = testing::runProgram(QStringLiteral("station-setup"), init,
                                                         fleet->server->credentials().password.toUtf8() + '\n', 30s);
    if (made.exitCode != 0) {
        return Status::error(QStringLiteral("station-setup init failed: %1").arg(made.err));
    }
    fleet->spawned = Clock::now();
    fleet->station = startStation(fleet->folder);
    for (const QString& address : fleet->addresses) {
        const QString armed = count > 1 ? QStringLiteral("@%1 op arm 1 1").arg(address) : QStringLiteral("op arm 1 1");
        if (!fleet->terminals->waitForLine(armed, 60s)) {
            return Status::error(QStringLiteral("the station did not connect to %1: %2")
                                     .arg(address, fleet->station->standardError().right(2000)));
        }
    }
    return fleet;
}

// Waits for every punch's line, or until the stragglers' time is up; the milliseconds from asked to line, an
// unseen punch counting with the time it was waited for.
std::vector<double> lineTimes(std::vector<RoadPunch>& punches, BenchProcess& station, int& unseen) {
    const Clock::time_point lastAsked = punches.back().asked;
    for (;;) {
        notePunches(punches, station, nullptr, nullptr);
        const bool all =
            std::all_of(punches.begin(), punches.end(), [](const RoadPunch& p) { return p.line.has_value(); });
        if (all || Clock::now() > lastAsked + kStraggle) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const Clock::time_point horizon = Clock::now();
    std::vector<double> ms;
    unseen = 0;
    for (const RoadPunch& p : punches) {
        ms.push_back(1000 * secondsBetween(p.asked, p.line.value_or(horizon)));
        unseen += p.line ? 0 : 1;
    }
    return ms;
}

void BM_SitesPunchLine(benchmark::State& state) {
    constexpr auto kPeriod = 200ms;  // 5 punches a second on each terminal
    constexpr auto kObservation = 20s;
    for (auto _ : state) {
        int punchNumber = 0;
        for (const int count : {1, 2, 4, 8}) {
            StatusOr<std::unique_ptr<Fleet>> started = startFleet(count);
            if (!started) {
                failRun(state, describeStatus(started.status()));
                return;
            }
            Fleet& fleet = **started;
            std::this_thread::sleep_for(2s);  // the back-fills of the empty logs over
            std::vector<RoadPunch> punches;
            const Clock::time_point start = Clock::now();
            for (int round = 0; Clock::now() - start < kObservation; ++round) {
                for (int terminal = 0; terminal < count; ++terminal) {
                    std::this_thread::sleep_until(start + kPeriod * round + kPeriod * terminal / count);
                    RoadPunch p = roadPunch(punchNumber++);
                    if (!fleet.punch(terminal, p)) {
                        failRun(state, QStringLiteral("terminal-sim stopped taking commands"));
                        return;
                    }
                    punches.push_back(p);
                }
            }
            int unseen = 0;
            std::vector<double> ms = lineTimes(punches, *fleet.station, unseen);
            (void)fleet.station->stop(10s);
            const std::string n = std::to_string(count);
            state.counters["punches_" + n] = static_cast<double>(ms.size());
            state.counters["unseen_" + n] = unseen;
            state.counters["line_p50_ms_" + n] = percentile(ms, 0.50);
            state.counters["line_p99_ms_" + n] = percentile(ms, 0.99);
        }
        state.counters["p99_ratio_8_to_1"] = state.counters["line_p99_ms_8"] / state.counters["line_p99_ms_1"];
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_SitesPunchLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SitesBackFills(benchmark::State& state) {
    constexpr int kTerminals = 4;
    constexpr int kEntries = 25000;
    constexpr auto kPunchEvery = 25ms;
    const QString backFillLine = QStringLiteral(" yang belum tersimpan sudah diambil.");
    for (auto _ : state) {
        const std::vector<AttendanceLogEntry> office = officeLog(kTerminals * kEntries);
        std::vector<std::vector<AttendanceLogEntry>> logs;
        for (int i = 0; i < kTerminals; ++i) {
            logs.emplace_back(office.begin() + i * kEntries, office.begin() + (i + 1) * kEntries);
        }
        StatusOr<std::unique_ptr<Fleet>> started = startFleet(kTerminals, logs);
        if (!started) {
            failRun(state, describeStatus(started.status()));
            return;
        }
        Fleet& fleet = **started;
        const std::optional<BenchProcess::Line> load = fleet.terminals->waitForLine(QStringLiteral(" op load "), 0ms);
        std::vector<RoadPunch> punches;
        std::optional<Clock::time_point> lastBackFill;
        const Clock::time_point start = Clock::now();
        for (int i = 0;; ++i) {
            int ended = 0;
            for (const BenchProcess::Line& line : fleet.station->lines()) {
                if (line.text.contains(backFillLine)) {
                    ++ended;
                    lastBackFill = line.arrived;
                }
            }
            if (ended == kTerminals) {
                break;
            }
            if (Clock::now() - start > 120s) {
                failRun(state, QStringLiteral("the back-fills did not end within two minutes (%1 of %2)")
                                   .arg(ended)
                                   .arg(kTerminals));
                return;
            }
            RoadPunch p = roadPunch(i);
            if (!fleet.punch(i % kTerminals, p)) {
                failRun(state, QStringLiteral("terminal-sim stopped taking commands"));
                return;
            }
            punches.push_back(p);
            std::this_thread::sleep_until(start + kPunchEvery * (i + 1));
        }
        std::erase_if(punches, [&](const RoadPunch& p) { return p.asked >= *lastBackFill; });
        if (punches.empty()) {
            failRun(state, QStringLiteral("no punch was made during the back-fills"));
            return;
        }
        int unseen = 0;
        std::vector<double> ms = lineTimes(punches, *fleet.station, unseen);
        (void)fleet.station->stop(10s);
        state.counters["punches"] = static_cast<double>(ms.size());
        state.counters["unseen"] = unseen;
        state.counters["line_p50_ms"] = percentile(ms, 0.50);
        state.counters["line_p99_ms"] = percentile(ms, 0.99);
        state.counters["line_max_ms"] = ms.back();
        state.counters["back_fills_seconds"] = secondsBetween(load ? load->arrived : fleet.spawned, *lastBackFill);
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_SitesBackFills)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The process's user and system time so far, in seconds, and its resident set in KiB, from /proc.
std::optional<std::pair<double, qint64>> cpuAndResident(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // After the command's closing parenthesis: state is the 3rd field, utime the 14th, stime the 15th.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return std::nullopt;
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double cpu = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    qint64 rss = -1;
    for (const QByteArray& entry : status.readAll().split('\n')) {
        if (entry.startsWith("VmRSS:")) {
            rss = entry.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return std::pair{cpu, rss};
}

void BM_SitesIdle(benchmark::State& state) {
    constexpr auto kIdle = 30s;
    for (auto _ : state) {
        std::map<int, std::pair<double, double>> figures;  // terminals -> CPU %, RSS MiB
        for (const int count : {1, 4, 8}) {
            StatusOr<std::unique_ptr<Fleet>> started = startFleet(count);
            if (!started) {
                failRun(state, describeStatus(started.status()));
                return;
            }
            Fleet& fleet = **started;
            std::this_thread::sleep_for(5s);  // the start's own work and the back-fills of the empty logs over
            const pid_t pid = fleet.station->pid();
            const auto before = cpuAndResident(pid);
            const Clock::time_point from = Clock::now();
            std::this_thread::sleep_for(kIdle);
            const auto after = cpuAndResident(pid);
            const double seconds = secondsBetween(from, Clock::now());
            (void)fleet.station->stop(10s);
            if (!before || !after) {
                failRun(state, QStringLiteral("cannot read the station's /proc entries"));
                return;
            }
            const double cpuPercent = 100 * (after->first - before->first) / seconds;
            const double rssMib = static_cast<double>(after->second) / 1024;
            figures[count] = {cpuPercent, rssMib};
            const std::string n = std::to_string(count);
            state.counters["cpu_percent_" + n] = cpuPercent;
            state.counters["rss_mib_" + n] = rssMib;
        }
        state.counters["cpu_percent_per_terminal"] = (figures[8].first - figures[1].first) / 7;
        state.counters["rss_mib_per_terminal"] = (figures[8].second - figures[1].second) / 7;
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_SitesIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
