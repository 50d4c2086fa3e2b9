// Punches while the terminal's log is read: the real station starts with a terminal-sim holding 100,000 entries the
// store does not hold, so that its back-fill at the first link up reads and stores them all, the longest read a
// station meets without the operator. From the moment the simulator loads its log for that read to the back-fill's
// line, a punch is asked of the simulator every 25 ms, and each is timed to its activity line and to its row, as
// on the punch road. Beside it, in every round, the same station with an empty terminal log, punched at the same
// rate: the idle figure. Both stations upload to a healthy reference-server, so that the back-filled rows go on
// their way as they would. The back-fill's time (load to its line) is reported beside the terminal's part of it
// (load to the last fetch the simulator served), which shows how far the read runs ahead of the storing.

#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "road_rig.h"
#include "status_words.h"
#include "synthetic_office.h"

#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kLogEntries = 100000;
constexpr int kRounds = 3;
constexpr auto kPunchEvery = 25ms;
constexpr int kIdlePunches = 60;
constexpr auto kStraggle = 15s;
const QString kBackFillLine = QStringLiteral("presensi dari Mesin FP yang belum tersimpan sudah diambil");

const std::vector<AttendanceLogEntry>& terminalLog() {
    static const std::vector<AttendanceLogEntry> entries = officeLog(kLogEntries);
    return entries;
}

struct ReadRun {
    std::vector<double> lineMs;
    std::vector<double> rowMs;
    int unseen = 0;
    double readSeconds = 0;  // the simulator's load to the back-fill's line
    double wireSeconds = 0;  // the simulator's load to its last fetch: the terminal's part of the read
};

// One station from its start to its stop; with `reading`, its terminal holds the log.
StatusOr<ReadRun> runOnce(bool reading, int firstPunch) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString folder = work->filePath(QStringLiteral("station"));
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    StatusOr<std::unique_ptr<BenchProcess>> started =
        startTerminal(terminalAddress, reading ? terminalLog() : std::vector<AttendanceLogEntry>{});
    if (!started) {
        return started.status();
    }
    BenchProcess& terminal = **started;
    RoadServer server(work->path(), testing::uniqueLoopbackAddress());
    if (Status up = server.start(); !up) {
        return up;
    }
    if (Status made = makeRoadStation(folder, terminalAddress, server.host(), server.credentials()); !made) {
        return made;
    }

    const size_t before = terminal.lineCount();
    const std::unique_ptr<BenchProcess> station = startStation(folder);
    // The back-fill's read begins with the load of the terminal's log, right after the first link up.
    const std::optional<BenchProcess::Line> load = terminal.waitForLine(QStringLiteral("op load "), 30s, before);
    if (!load) {
        return Status::error(QStringLiteral("the station did not read the terminal's log: %1")
                                 .arg(station->standardError().right(2000)));
    }
    RowWatcher rows(storeFileIn(folder));
    if (!rows.ok()) {
        return Status::error(QStringLiteral("cannot watch the station's database"));
    }

    std::vector<RoadPunch> punches;
    std::optional<Clock::time_point> readEnded;
    size_t scanned = 0;
    if (!reading) {
        std::this_thread::sleep_for(1s);  // the start's own work done, as the read case's would be by its end
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0;; ++i) {
        if (reading) {
            const size_t upTo = station->lineCount();
            if (std::optional<BenchProcess::Line> line = station->waitForLine(kBackFillLine, 0ms, scanned)) {
                readEnded = line->arrived;
                break;
            }
            scanned = upTo;
            if (Clock::now() - start > 60s) {
                return Status::error(QStringLiteral("the back-fill did not end within a minute"));
            }
        } else if (i == kIdlePunches) {
            break;
        }
        RoadPunch p = roadPunch(firstPunch + i);
        if (!askPunch(terminal, p)) {
            return Status::error(QStringLiteral("terminal-sim stopped taking commands"));
        }
        punches.push_back(p);
        std::this_thread::sleep_until(start + kPunchEvery * (i + 1));
    }
    // Only punches asked before the back-fill's line count as made during the read.
    if (readEnded) {
        std::erase_if(punches, [&](const RoadPunch& p) { return p.asked >= *readEnded; });
    }
    if (punches.empty()) {
        return Status::error(QStringLiteral("no punch was made during the read"));
    }

    const Clock::time_point lastAsked = punches.back().asked;
    for (;;) {
        notePunches(punches, *station, &rows, nullptr);
        const bool all =
            std::all_of(punches.begin(), punches.end(), [](const RoadPunch& p) { return p.line && p.row; });
        if (all || Clock::now() > lastAsked + kStraggle) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const Clock::time_point horizon = Clock::now();
    (void)station->stop(10s);

    ReadRun run;
    for (const RoadPunch& p : punches) {
        run.lineMs.push_back(1000 * secondsBetween(p.asked, p.line.value_or(horizon)));
        run.rowMs.push_back(1000 * secondsBetween(p.asked, p.row.value_or(horizon)));
        run.unseen += p.line && p.row ? 0 : 1;
    }
    if (readEnded) {
        run.readSeconds = secondsBetween(load->arrived, *readEnded);
        Clock::time_point lastFetch = load->arrived;
        for (const BenchProcess::Line& line : terminal.lines(before)) {
            if (line.text.startsWith(QStringLiteral("op fetch ")) && line.arrived <= *readEnded) {
                lastFetch = line.arrived;
            }
        }
        run.wireSeconds = secondsBetween(load->arrived, lastFetch);
    }
    return run;
}

// Rounds of an idle station beside a reading one, so that both meet the machine alike.
void BM_PunchDuringRead(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> idleLine, idleRow, readLine, readRow, readSeconds, wireSeconds;
        int idleUnseen = 0;
        int readUnseen = 0;
        int punchNumber = 0;
        for (int round = 0; round < kRounds && !state.error_occurred(); ++round) {
            for (const bool reading : {false, true}) {
                StatusOr<ReadRun> run = runOnce(reading, punchNumber);
                if (!run) {
                    failRun(state, describeStatus(run.status()));
                    break;
                }
                punchNumber += 10000;
                auto& lines = reading ? readLine : idleLine;
                auto& rows = reading ? readRow : idleRow;
                lines.insert(lines.end(), run->lineMs.begin(), run->lineMs.end());
                rows.insert(rows.end(), run->rowMs.begin(), run->rowMs.end());
                (reading ? readUnseen : idleUnseen) += run->unseen;
                if (reading) {
                    readSeconds.push_back(run->readSeconds);
                    wireSeconds.push_back(run->wireSeconds);
                }
            }
        }
        if (state.error_occurred()) {
            break;
        }
        state.counters["idle_punches"] = static_cast<double>(idleLine.size());
        state.counters["read_punches"] = static_cast<double>(readLine.size());
        state.counters["idle_line_p50_ms"] = percentile(idleLine, 0.50);
        state.counters["idle_line_p99_ms"] = percentile(idleLine, 0.99);
        state.counters["idle_row_p99_ms"] = percentile(idleRow, 0.99);
        state.counters["read_line_p50_ms"] = percentile(readLine, 0.50);
        state.counters["read_line_p99_ms"] = percentile(readLine, 0.99);
        state.counters["read_line_max_ms"] = readLine.back();
        state.counters["read_row_p99_ms"] = percentile(readRow, 0.99);
        state.counters["idle_unseen"] = idleUnseen;
        state.counters["read_unseen"] = readUnseen;
        state.counters["back_fill_seconds"] = percentile(readSeconds, 0.50);
        state.counters["on_wire_seconds"] = percentile(wireSeconds, 0.50);
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_PunchDuringRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
