#pragma once

#include "credentials.h"
#include "log_box.h"
#include "program_path.h"
#include "status.h"

#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace station::bench {

using Clock = std::chrono::steady_clock;

inline double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One of our programs: the bench binary lands in the build's bin folder beside them.
using testing::programPath;

// Where prepared stores are cached between runs: STATION_BENCH_DATA, else <tree>/bench-data.
QString benchDataDir();

// A scratch folder under benchDataDir(), so that every file a workload writes sits on the build's file system;
// removed when the object goes.
std::unique_ptr<QTemporaryDir> makeWorkFolder();

// This process's resident set and its peak so far, in KiB, from /proc/self/status; -1 when unreadable.
qint64 residentKib();
qint64 peakResidentKib();

// The value below which the given share of the samples lie (nearest rank); the samples get sorted.
double percentile(std::vector<double>& samples, double share);

// An activity log that only counts, for workloads whose log lines are not what is measured.
class CountingLog : public ActivityLog {
public:
    void appendLogLine(const QString& text, bool) override {
        ++lines;
        lastLine = text;
    }
    void focusActivityLog() override {}

    int lines = 0;
    QString lastLine;
};

// A station folder made the way an installer makes one, by station-setup init (the password on its standard
// input, as it asks for it).
Status initBenchStation(const QString& folder, const QString& unitId, const QString& serverHost,
                        const QString& terminalAddress, const ServerCredentials& credentials);

// Ends the workload with an error that scripts/bench reports as a failed run.
void failRun(benchmark::State& state, const QString& why);

}  // namespace station::bench
