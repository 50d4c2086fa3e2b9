// Start-up: from the spawn of attendance-station (offscreen, on a folder made with station-setup) to its first
// service-log line of the monitor, "monitor: terminal ... answers". The monitor's load writes it once the terminal (a
// terminal-sim on a loopback address of its own) has answered the first ping; the main window is shown right after, so
// the figure is the start-up up to the window's show() call.

#include "bench_process.h"
#include "bench_support.h"
#include "loopback.h"
#include "status_words.h"
#include "synthetic_office.h"
#include "terminal_types.h"

#include <QRandomGenerator>

namespace station::bench {
namespace {

// The service log's line of the monitor's first check: "monitor: terminal 127.1.2.3 answers".
const QString kFirstLine = QStringLiteral("monitor: terminal ");

struct StartupStation {
    std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    QString folder = work->filePath(QStringLiteral("station"));
    QString terminalAddress = testing::uniqueLoopbackAddress();
    std::unique_ptr<BenchProcess> terminal;
    QString error;

    StartupStation() {
        terminal =
            std::make_unique<BenchProcess>(programPath(QStringLiteral("terminal-sim")),
                                           QStringList{QStringLiteral("--listen"), terminalAddress,
                                                       QStringLiteral("--port"), QString::number(kTerminalPort)});
        if (!terminal->waitForLine(QStringLiteral("listening "), std::chrono::seconds(10))) {
            error = QStringLiteral("terminal-sim did not start: %1").arg(terminal->standardError());
            return;
        }
        const Status made =
            initBenchStation(folder, kBenchUnitId, QStringLiteral("127.0.0.1:1"), terminalAddress,
                             {QStringLiteral("bench"), QString::number(QRandomGenerator::system()->generate64(), 36)});
        if (!made) {
            error = describeStatus(made);
        }
    }
};

void BM_Startup(benchmark::State& state) {
    static StartupStation station;
    if (!station.error.isEmpty()) {
        failRun(state, station.error);
        return;
    }
    for (auto _ : state) {
        BenchProcess process(programPath(QStringLiteral("attendance-station")),
                             {QStringLiteral("--dir"), station.folder}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        const std::optional<BenchProcess::Line> first = process.waitForLine(kFirstLine, std::chrono::seconds(20));
        if (!first || !first->text.endsWith(QStringLiteral(" answers"))) {
            failRun(state, QStringLiteral("the station's first line was \"%1\" (%2)")
                               .arg(first ? first->text : QString(), process.standardError()));
            break;
        }
        const double seconds = secondsBetween(process.spawnedAt(), first->arrived);
        // A clean stop releases the folder's lock for the next repetition.
        if (const int exitCode = process.stop(); exitCode != 0) {
            failRun(state, QStringLiteral("the station ended with %1: %2").arg(exitCode).arg(process.standardError()));
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["startup_ms"] = 1000 * seconds;
    }
}
BENCHMARK(BM_Startup)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
