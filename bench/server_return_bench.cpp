// The server comes back: the real station uploads to a reference-server that is stopped (its port then refuses
// connections) while punches are made on terminal-sim, and started again on the same address and port at a chosen
// phase of Timer4, the 15 s upload tick. Each return is timed from the server's "listening" line to the moment the
// last of the waiting punches is in its records, that is, accepted. Several returns, each at another phase, in one
// station's run; the worst of them is the figure.
//
// The phase is nominal: Timer4 starts with Timer3 (5 s), whose first tick is the station's first connect to the
// terminal ("op connect" on the simulator), so Timer4 ticks 10 s after that and every 15 s on. Qt's coarse timers
// may move a tick by up to 5% of its interval.

#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "road_rig.h"
#include "status_words.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

// Seconds after a tick; each 6.5 s after the one before (mod 15), so that a return comes about every 6.5 s while
// every return still finds the server away for at least kAway.
constexpr double kPhases[] = {0.5, 7, 13.5, 5, 11.5, 3};
constexpr auto kUploadTick = 15s;
constexpr int kWaiting = 3;
constexpr auto kPunchEvery = 200ms;
constexpr auto kAway = 3s;
constexpr auto kGiveUp = 30s;

struct ReturnFigures {
    std::vector<double> recoveryMs;  // in the order of kPhases
    int unseen = 0;
};

StatusOr<ReturnFigures> runReturns() {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString folder = work->filePath(QStringLiteral("station"));
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    StatusOr<std::unique_ptr<BenchProcess>> started = startTerminal(terminalAddress);
    if (!started) {
        return started.status();
    }
    BenchProcess& terminal = **started;
    RoadServer server(work->path(), testing::uniqueLoopbackAddress());
    if (Status up = server.start(0, {}, true); !up) {
        return up;
    }
    const quint16 port = server.port();
    if (Status made = makeRoadStation(folder, terminalAddress, server.host(), server.credentials()); !made) {
        return made;
    }
    const std::unique_ptr<BenchProcess> station = startStation(folder);
    const std::optional<BenchProcess::Line> connect = terminal.waitForLine(QStringLiteral("op connect"), 30s);
    if (!connect) {
        return Status::error(QStringLiteral("the station did not connect to the terminal: %1")
                                 .arg(station->standardError().right(2000)));
    }
    const Clock::time_point firstTick = connect->arrived + 10s;
    RecordWatcher records(server.recordsFile());

    // One punch through while the server is there, so that the upload has its connection open as it would.
    int next = 0;
    std::vector<RoadPunch> warm{roadPunch(next++)};
    if (!askPunch(terminal, warm.front())) {
        return Status::error(QStringLiteral("terminal-sim stopped taking commands"));
    }
    for (const Clock::time_point until = Clock::now() + 20s; !warm.front().accepted && Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        notePunches(warm, *station, nullptr, &records);
    }
    if (!warm.front().accepted) {
        return Status::error(QStringLiteral("the healthy server never got the first punch"));
    }

    ReturnFigures figures;
    for (const double phase : kPhases) {
        (void)server.stop();  // SIGTERM ends it, and its port refuses connections from then on
        const Clock::time_point away = Clock::now();
        std::vector<RoadPunch> waiting;
        for (int i = 0; i < kWaiting; ++i) {
            waiting.push_back(roadPunch(next++));
            if (!askPunch(terminal, waiting.back())) {
                return Status::error(QStringLiteral("terminal-sim stopped taking commands"));
            }
            std::this_thread::sleep_for(kPunchEvery);
        }
        // The first moment, after the server has been away long enough, at this phase of the tick.
        const double earliest = secondsBetween(firstTick, away + kAway);
        const double cycle = std::chrono::duration<double>(kUploadTick).count();
        const double at = (std::ceil((earliest - phase) / cycle)) * cycle + phase;
        std::this_thread::sleep_until(firstTick +
                                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
        if (Status up = server.start(port, {}, true); !up) {
            return up;
        }
        const Clock::time_point back = server.listeningSince();
        for (const Clock::time_point until = back + kGiveUp; Clock::now() < until;) {
            notePunches(waiting, *station, nullptr, &records);
            if (std::all_of(waiting.begin(), waiting.end(), [](const RoadPunch& p) { return p.accepted; })) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        Clock::time_point last = back;
        for (const RoadPunch& p : waiting) {
            figures.unseen += p.accepted ? 0 : 1;
            last = std::max(last, p.accepted.value_or(back + kGiveUp));
        }
        figures.recoveryMs.push_back(1000 * secondsBetween(back, last));
    }
    (void)station->stop(10s);
    return figures;
}

void BM_ServerReturn(benchmark::State& state) {
    for (auto _ : state) {
        StatusOr<ReturnFigures> figures = runReturns();
        if (!figures) {
            failRun(state, describeStatus(figures.status()));
            break;
        }
        for (size_t i = 0; i < figures->recoveryMs.size(); ++i) {
            state.counters[QStringLiteral("recovery_ms_at_%1_s").arg(kPhases[i]).toStdString()] =
                figures->recoveryMs[i];
        }
        std::vector<double> sorted = figures->recoveryMs;
        state.counters["recovery_worst_ms"] = *std::max_element(sorted.begin(), sorted.end());
        state.counters["recovery_p50_ms"] = percentile(sorted, 0.5);
        state.counters["returns"] = static_cast<double>(sorted.size());
        state.counters["unseen"] = figures->unseen;
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_ServerReturn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
