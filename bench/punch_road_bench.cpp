// The road of a punch through the real station while its peers misbehave: terminal-sim makes a punch every 250 ms,
// and each punch is timed from the moment it was asked of the simulator to its line on the station's service log
// (punch -> activity line) and to its row committed in tbvokt (punch -> committed row, read by polling the
// database), and with a healthy server also to its upload accepted by the server (punch -> accepted, read from
// the server's records; the punches made before the station's first upload, while its server indicator has not
// yet shown the server, are counted apart). The same workload runs with everything healthy and under four faults:
//
//   server_hangs            the server accepts connections and never answers
//   slow_server_backlog     the server answers each POST after 9 s, with 300 rows pending at the start
//   silent_name_service     the server is given by name and the name server never answers (in a private network
//                           namespace whose resolv.conf points at a UDP listener on loopback that drops every
//                           query; needs root and unshare, skipped with the reason otherwise)
//   stdout_stalled          the station's standard output is a pipe nobody reads
//
// A punch never seen within the observation counts with the time it was waited for, so such a figure is a lower
// bound (the "unseen" counters say how many). With standard output stalled no line can be seen: the line comes
// right before the insert in the same handler, so the row's figure bounds it.

#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "road_rig.h"
#include "silent_listener.h"
#include "silent_name_service.h"
#include "status_words.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

enum class Fault { None, ServerHangs, SlowServerBacklog, SilentNameService, StdoutStalled };

constexpr auto kPunchEvery = 250ms;
// Long enough to take in the upload ticks at 15, 30 and 45 s and the server checks every 10 s.
constexpr auto kObservation = 50s;
// After the last punch, how long a punch may still come before it counts as unseen.
constexpr auto kStraggle = 15s;
constexpr int kBacklogRows = 300;
constexpr char kNamespaceMark[] = "STATION_BENCH_NETNS";
// The name the station is given for its server in the silent name service case; never answered.
constexpr char kServerName[] = "presensi.bench.invalid";

struct RoadFigures {
    double lineP50 = 0, lineP99 = 0, rowP50 = 0, rowP99 = 0;
    int lineUnseen = 0, rowUnseen = 0, punches = 0;
    // Acceptance of the punches made once the server indicator first showed the server (from the first upload
    // on), and the longest wait of those made before: until the monitor's first server check the station does
    // not know the server answers, and holds its rows.
    double acceptedP50 = 0, acceptedP99 = 0, acceptedEarliestMaxMs = 0;
    int acceptedUnseen = 0, acceptedEarly = 0;
    double stopMs = 0;
    int exitCode = -1;
};

// One station with its terminal and server, the fault in place from the start.
StatusOr<RoadFigures> runRoad(Fault fault) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString folder = work->filePath(QStringLiteral("station"));
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    const QString serverAddress = testing::uniqueLoopbackAddress();

    std::unique_ptr<testing::SilentNameServer> nameServer;
    if (fault == Fault::SilentNameService) {
        nameServer = std::make_unique<testing::SilentNameServer>();
        if (!nameServer->error().isEmpty()) {
            return Status::error(nameServer->error());
        }
    }

    StatusOr<std::unique_ptr<BenchProcess>> started = startTerminal(terminalAddress);
    if (!started) {
        return started.status();
    }
    BenchProcess& terminal = **started;

    RoadServer server(work->path(), serverAddress);
    std::unique_ptr<testing::SilentListener> hanging;
    QString serverHost;
    if (fault == Fault::ServerHangs) {
        hanging = std::make_unique<testing::SilentListener>(serverAddress);
        serverHost = hanging->hostPort();
    } else {
        QStringList more;
        if (fault == Fault::SlowServerBacklog) {
            more << QStringLiteral("--delay-ms") << QStringLiteral("9000");
        }
        if (Status up = server.start(0, more, fault == Fault::None); !up) {
            return up;
        }
        serverHost = server.host();
        if (fault == Fault::SilentNameService) {
            serverHost = QString::fromLatin1(kServerName) + u':' + QString::number(server.port());
        }
    }
    if (Status made = makeRoadStation(folder, terminalAddress, serverHost, server.credentials(),
                                      fault == Fault::SlowServerBacklog ? kBacklogRows : 0);
        !made) {
        return made;
    }

    const std::unique_ptr<BenchProcess> station = startStation(folder, fault == Fault::StdoutStalled);
    if (!terminal.waitForLine(QStringLiteral("op arm 1 1"), 30s)) {
        return Status::error(QStringLiteral("the station did not connect to the terminal: %1")
                                 .arg(station->standardError().right(2000)));
    }
    RowWatcher rows(storeFileIn(folder));
    if (!rows.ok()) {
        return Status::error(QStringLiteral("cannot watch the station's database"));
    }
    std::unique_ptr<RecordWatcher> records;
    if (fault == Fault::None) {
        records = std::make_unique<RecordWatcher>(server.recordsFile());
    }

    std::vector<RoadPunch> punches;
    const Clock::time_point start = Clock::now();
    for (int i = 0; Clock::now() - start < kObservation; ++i) {
        RoadPunch p = roadPunch(i);
        if (!askPunch(terminal, p)) {
            return Status::error(QStringLiteral("terminal-sim stopped taking commands"));
        }
        punches.push_back(p);
        std::this_thread::sleep_until(start + kPunchEvery * (i + 1));
    }

    // What came, until every punch was seen or the stragglers' time is up.
    const Clock::time_point lastAsked = punches.back().asked;
    for (;;) {
        notePunches(punches, *station, &rows, records.get());
        bool all = true;
        for (const RoadPunch& p : punches) {
            all = all && p.row && (p.line || fault == Fault::StdoutStalled) && (p.accepted || !records);
        }
        if (all || Clock::now() > lastAsked + kStraggle) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }

    RoadFigures figures;
    const Clock::time_point stopAsked = Clock::now();
    figures.exitCode = station->stop(10s);
    figures.stopMs = 1000 * secondsBetween(stopAsked, Clock::now());

    const Clock::time_point horizon = stopAsked;
    std::vector<double> lineMs;
    std::vector<double> rowMs;
    std::vector<double> acceptedMs;
    const std::optional<BenchProcess::Line> firstUpload =
        records ? server.process()->waitForLine(QStringLiteral("POST "), 0ms) : std::nullopt;
    for (const RoadPunch& p : punches) {
        // Unseen: the time it was waited for, a lower bound.
        const Clock::time_point line =
            fault == Fault::StdoutStalled ? p.row.value_or(horizon) : p.line.value_or(horizon);
        lineMs.push_back(1000 * secondsBetween(p.asked, line));
        rowMs.push_back(1000 * secondsBetween(p.asked, p.row.value_or(horizon)));
        const double acceptedAfter = 1000 * secondsBetween(p.asked, p.accepted.value_or(horizon));
        if (firstUpload && p.asked < firstUpload->arrived) {
            ++figures.acceptedEarly;
            figures.acceptedEarliestMaxMs = std::max(figures.acceptedEarliestMaxMs, acceptedAfter);
        } else {
            acceptedMs.push_back(acceptedAfter);
        }
        figures.lineUnseen += (fault == Fault::StdoutStalled ? p.row : p.line) ? 0 : 1;
        figures.rowUnseen += p.row ? 0 : 1;
        figures.acceptedUnseen += p.accepted ? 0 : 1;
    }
    figures.punches = static_cast<int>(punches.size());
    figures.lineP50 = percentile(lineMs, 0.50);
    figures.lineP99 = percentile(lineMs, 0.99);
    figures.rowP50 = percentile(rowMs, 0.50);
    figures.rowP99 = percentile(rowMs, 0.99);
    if (records) {
        figures.acceptedP50 = percentile(acceptedMs, 0.50);
        figures.acceptedP99 = percentile(acceptedMs, 0.99);
    }
    if (nameServer && nameServer->queries() == 0) {
        return Status::error(QStringLiteral("the silent name server got no query: the case did not happen"));
    }
    return figures;
}

void report(benchmark::State& state, const RoadFigures& f, Fault fault) {
    state.counters["line_p50_ms"] = f.lineP50;
    state.counters["line_p99_ms"] = f.lineP99;
    state.counters["row_p50_ms"] = f.rowP50;
    state.counters["row_p99_ms"] = f.rowP99;
    state.counters["line_unseen"] = f.lineUnseen;
    state.counters["row_unseen"] = f.rowUnseen;
    if (fault == Fault::None) {
        state.counters["accepted_p50_ms"] = f.acceptedP50;
        state.counters["accepted_p99_ms"] = f.acceptedP99;
        state.counters["accepted_unseen"] = f.acceptedUnseen;
        state.counters["accepted_early_punches"] = f.acceptedEarly;
        state.counters["accepted_early_max_ms"] = f.acceptedEarliestMaxMs;
    }
    state.counters["punches"] = f.punches;
    state.counters["stop_ms"] = f.stopMs;
    state.counters["exit_code"] = f.exitCode;
}

// Runs this very benchmark again inside a private network and mount namespace whose resolv.conf names the silent
// name server, and takes its counters. The reason it cannot, or empty.
QString runInPrivateNamespace(benchmark::State& state, const char* name) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString json = work->filePath(QStringLiteral("inner.json"));
    QProcess inner;
    if (QString why = testing::startInSilentNamespace(
            inner, work->path(), kNamespaceMark,
            {QStringLiteral("--benchmark_filter=^%1(/|$)").arg(QString::fromLatin1(name)),
             QStringLiteral("--benchmark_out=%1").arg(json), QStringLiteral("--benchmark_out_format=json")});
        !why.isEmpty()) {
        return why;
    }
    if (!inner.waitForFinished(300000) || inner.exitStatus() != QProcess::NormalExit || inner.exitCode() != 0) {
        return QStringLiteral("the run in a private namespace failed: %1")
            .arg(QString::fromLocal8Bit(inner.readAllStandardError()).right(1000));
    }
    QFile out(json);
    if (!out.open(QIODevice::ReadOnly)) {
        return QStringLiteral("the run in a private namespace left no result");
    }
    const QJsonArray benchmarks =
        QJsonDocument::fromJson(out.readAll()).object().value(QStringLiteral("benchmarks")).toArray();
    if (benchmarks.isEmpty()) {
        return QStringLiteral("the run in a private namespace reported nothing");
    }
    const QJsonObject result = benchmarks.first().toObject();
    if (result.value(QStringLiteral("error_occurred")).toBool()) {
        return result.value(QStringLiteral("error_message")).toString();
    }
    for (const char* counter : {"line_p50_ms", "line_p99_ms", "row_p50_ms", "row_p99_ms", "line_unseen", "row_unseen",
                                "punches", "stop_ms", "exit_code"}) {
        state.counters[counter] = result.value(QString::fromLatin1(counter)).toDouble();
    }
    return QString();
}

void BM_PunchRoad(benchmark::State& state, const char* name, Fault fault) {
    for (auto _ : state) {
        if (fault == Fault::SilentNameService && qEnvironmentVariableIsEmpty(kNamespaceMark)) {
            if (const QString why = runInPrivateNamespace(state, name); !why.isEmpty()) {
                // Reported as skipped, with the reason, not as a failure of the station.
                state.counters["skipped"] = 1;
                state.SetLabel(("skipped: " + why).toStdString());
            }
            state.SetIterationTime(1);
            continue;
        }
        if (fault == Fault::SilentNameService) {
            if (const QString why = testing::silentNamespaceProblem(); !why.isEmpty()) {
                failRun(state, QStringLiteral("refusing to simulate a silent name service here: %1").arg(why));
                break;
            }
        }
        StatusOr<RoadFigures> figures = runRoad(fault);
        if (!figures) {
            failRun(state, describeStatus(figures.status()));
            break;
        }
        report(state, *figures, fault);
        state.SetIterationTime(std::chrono::duration<double>(kObservation).count());
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    const std::pair<const char*, Fault> cases[] = {
        {"BM_PunchRoad/healthy", Fault::None},
        {"BM_PunchRoad/server_hangs", Fault::ServerHangs},
        {"BM_PunchRoad/slow_server_backlog", Fault::SlowServerBacklog},
        {"BM_PunchRoad/silent_name_service", Fault::SilentNameService},
        {"BM_PunchRoad/stdout_stalled", Fault::StdoutStalled},
    };
    for (const auto& [name, fault] : cases) {
        benchmark::RegisterBenchmark(name, BM_PunchRoad, name, fault)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace station::bench
