// A server that refuses every upload: the real station with rows waiting, its reference-server answering each
// request with 401 (the station's password is not the server's) or with 503. Four stations run side by side, one
// for each refusal with backlogs of 120 and 10,000 rows, each with its own terminal-sim and server. A punch is
// made on every terminal every 5 s, to show whether punches add requests. The figure is the number of requests
// the server got in the minute after the first one (which the start's upload sends); Timer4 ticks four times in a
// minute, and the station is to send at most one request a tick.

#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "road_rig.h"
#include "status_words.h"

#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 60s;
constexpr auto kPunchEvery = 5s;

struct Case {
    const char* name;
    int backlog;
    int status;  // 401 or 503
};
constexpr Case kCases[] = {
    {"401_120", 120, 401}, {"503_120", 120, 503}, {"401_10000", 10000, 401}, {"503_10000", 10000, 503}};

struct RefusedStation {
    const Case* what = nullptr;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<BenchProcess> terminal;
    std::unique_ptr<RoadServer> server;
    std::unique_ptr<BenchProcess> station;
    std::optional<Clock::time_point> first;
};

Status prepare(RefusedStation& s) {
    s.work = makeWorkFolder();
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    StatusOr<std::unique_ptr<BenchProcess>> terminal = startTerminal(terminalAddress);
    if (!terminal) {
        return terminal.status();
    }
    s.terminal = std::move(terminal).value();
    s.server = std::make_unique<RoadServer>(s.work->path(), testing::uniqueLoopbackAddress());
    QStringList more;
    if (s.what->status != 401) {
        more << QStringLiteral("--status") << QString::number(s.what->status);
    }
    if (Status up = s.server->start(0, more); !up) {
        return up;
    }
    ServerCredentials credentials = s.server->credentials();
    if (s.what->status == 401) {
        credentials.password += QStringLiteral("-not-this-one");
    }
    const QString folder = s.work->filePath(QStringLiteral("station"));
    if (Status made = makeRoadStation(folder, terminalAddress, s.server->host(), credentials, s.what->backlog); !made) {
        return made;
    }
    s.station = startStation(folder);
    return Status::ok();
}

bool isUpload(const BenchProcess::Line& line) {
    return line.text.startsWith(QStringLiteral("POST "));
}

void BM_RefusingServer(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<RefusedStation> stations(std::size(kCases));
        for (size_t i = 0; i < stations.size(); ++i) {
            stations[i].what = &kCases[i];
            if (Status ready = prepare(stations[i]); !ready) {
                failRun(state, describeStatus(ready));
                break;
            }
        }
        if (state.error_occurred()) {
            break;
        }
        // Each window opens at its station's first request.
        for (RefusedStation& s : stations) {
            const std::optional<BenchProcess::Line> first =
                s.server->process()->waitForLine(QStringLiteral("POST "), 60s);
            if (!first) {
                failRun(state,
                        QStringLiteral("station %1 sent nothing in a minute").arg(QString::fromLatin1(s.what->name)));
                break;
            }
            s.first = first->arrived;
        }
        if (state.error_occurred()) {
            break;
        }
        Clock::time_point lastOpened = Clock::now();
        for (const RefusedStation& s : stations) {
            lastOpened = std::max(lastOpened, *s.first);
        }
        int n = 0;
        for (const Clock::time_point end = lastOpened + kWindow; Clock::now() < end; ++n) {
            for (RefusedStation& s : stations) {
                RoadPunch p = roadPunch(n);
                (void)askPunch(*s.terminal, p);
            }
            std::this_thread::sleep_until(std::min(end, lastOpened + kPunchEvery * (n + 1)));
        }
        for (RefusedStation& s : stations) {
            int requests = 0;
            int refusedWithStatus = 0;
            // Between two requests of the minute: a tick's run each, or more than one a tick when it is short.
            double smallestGap = 0;
            std::optional<Clock::time_point> previous;
            for (const BenchProcess::Line& line : s.server->process()->lines()) {
                if (!isUpload(line) || line.arrived <= *s.first || line.arrived > *s.first + kWindow) {
                    continue;
                }
                ++requests;
                refusedWithStatus += line.text.contains(QStringLiteral(" %1").arg(s.what->status)) ? 1 : 0;
                if (previous) {
                    const double gap = secondsBetween(*previous, line.arrived);
                    smallestGap = smallestGap == 0 ? gap : std::min(smallestGap, gap);
                }
                previous = line.arrived;
            }
            const std::string name = s.what->name;
            state.counters["requests_per_min_" + name] = requests;
            state.counters["smallest_gap_s_" + name] = smallestGap;
            state.counters["first_request_s_" + name] = secondsBetween(s.station->spawnedAt(), *s.first);
            state.counters["wrong_status_" + name] = requests - refusedWithStatus;
            (void)s.station->stop(10s);
        }
        state.counters["punches_per_terminal"] = n;
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_RefusingServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
