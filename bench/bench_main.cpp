// station_bench: the station's hot paths as Google Benchmark workloads; --benchmark_filter picks them.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <csignal>

int main(int argc, char** argv) {
    // The stations the benchmarks start keep their summary and metrics out of the user's runtime folder.
    qunsetenv("XDG_RUNTIME_DIR");
    // The activity-log workload needs widgets, and nothing may need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
