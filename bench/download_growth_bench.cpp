// Download growth: `station-setup download` of a terminal-sim's whole log into an empty store, 10^5 and 10^6 new
// entries side by side in each repetition, timed from the spawn of station-setup to its exit, as an operator at
// the command line sees it. Each size has a terminal-sim of its own, loaded once: a download without --clear
// leaves the terminal's log as it was for the next repetition. The peak resident memory of the larger download
// is reported beside its time, since its page cache is part of what buys the speed.
//
// With STATION_BENCH_BEFORE_BIN naming the bin folder of an earlier build (say the commit before a change, built in
// a scratch worktree), each repetition also runs that build's station-setup, init and download, on the same
// terminals right after the current one, so that the two are compared in one run.

#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "status_words.h"
#include "synthetic_office.h"
#include "terminal_types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace station::bench {
namespace {

constexpr qint64 kLogSizes[] = {100'000, 1'000'000};

// The high-water mark of the resident memory of a running process, from /proc/PID/status, once it runs the named
// program (before its exec the spawned child shares the spawner's memory); 0 when unknown. The kernel's
// ru_maxrss of a spawned child is no use here: it starts from the spawner's own peak.
double residentPeakMib(pid_t pid, const QByteArray& name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = status.readAll();
    if (!text.startsWith("Name:\t" + name + '\n')) {
        return 0;
    }
    const qsizetype at = text.indexOf("\nVmHWM:");
    if (at < 0) {
        return 0;
    }
    const QByteArray kib = text.mid(at + 8, text.indexOf('\n', at + 1) - at - 8).trimmed();
    return kib.left(kib.indexOf(' ')).toDouble() / 1024.0;
}

// A program run to its end: its exit code (-1 when a signal ended it), how long it ran and its peak memory.
struct FinishedRun {
    int exitCode = -1;
    double seconds = 0;
    double peakRssMib = 0;
    QString errorOutput;
};

// Runs one of our programs with standard input from `inputFile` (or /dev/null), output discarded and standard
// error kept in `errorFile`. A thread beside it samples its memory every few milliseconds.
StatusOr<FinishedRun> runToEnd(const QString& program, const QStringList& arguments, const QString& inputFile,
                               const QString& errorFile) {
    const std::string path = QFile::encodeName(program).toStdString();
    std::vector<std::string> texts{path};
    for (const QString& argument : arguments) {
        texts.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const QByteArray input = inputFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(inputFile);
    const QByteArray errors = QFile::encodeName(errorFile);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return Status::error(QStringLiteral("cannot start %1: %2").arg(program, QString::fromUtf8(std::strerror(rc))));
    }
    std::atomic<bool> ended = false;
    double peakMib = 0;
    const QByteArray name = QFileInfo(program).fileName().toLocal8Bit().left(15);  // the kernel's task name
    std::thread sampler([&] {
        while (!ended) {
            peakMib = std::max(peakMib, residentPeakMib(pid, name));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    FinishedRun run;
    run.seconds = secondsBetween(start, Clock::now());
    ended = true;
    sampler.join();
    run.exitCode = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakRssMib = peakMib;
    QFile errorText(errorFile);
    if (errorText.open(QIODevice::ReadOnly)) {
        run.errorOutput = QString::fromUtf8(errorText.readAll().right(2000));
    }
    return run;
}

// One terminal-sim holding `entries` office punches, and what a download from it needs.
struct GrowthTerminal {
    qint64 entries = 0;
    std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    QString address = testing::uniqueLoopbackAddress();
    std::unique_ptr<BenchProcess> sim;
    QString error;

    explicit GrowthTerminal(qint64 count) : entries(count) {
        sim = startTerminalSimWithLog(work->path(), address, terminalLogText(officeLog(count)),
                                      std::chrono::seconds(60), error);
    }

    // A fresh station folder with an empty store (outside the time), then the download into it by the
    // station-setup in `bin`: the run, or why it failed.
    StatusOr<FinishedRun> download(const QString& setup) {
        const std::unique_ptr<QTemporaryDir> station = makeWorkFolder();
        const QString folder = station->filePath(QStringLiteral("station"));
        const QString password = station->filePath(QStringLiteral("password"));
        const QByteArray passwordLine = "bench-password\n";
        QFile passwordFile(password);
        if (!passwordFile.open(QIODevice::WriteOnly) || passwordFile.write(passwordLine) != passwordLine.size()) {
            return Status::error(QStringLiteral("cannot write %1").arg(password));
        }
        passwordFile.close();
        const QString errors = station->filePath(QStringLiteral("errors.txt"));
        StatusOr<FinishedRun> init =
            runToEnd(setup,
                     {QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"), kBenchUnitId,
                      QStringLiteral("--server"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--terminal"), address,
                      QStringLiteral("--user"), QStringLiteral("bench")},
                     password, errors);
        if (!init || init->exitCode != 0) {
            return Status::error(QStringLiteral("station-setup init failed: %1")
                                     .arg(init ? init->errorOutput : describeStatus(init.status())));
        }
        StatusOr<FinishedRun> run =
            runToEnd(setup, {QStringLiteral("download"), QStringLiteral("--dir"), folder}, {}, errors);
        if (!run) {
            return run.status();
        }
        if (run->exitCode != 0) {
            return Status::error(
                QStringLiteral("station-setup download ended with %1: %2").arg(run->exitCode).arg(run->errorOutput));
        }
        StatusOr<qint64> stored = countRows(folder, "SELECT count(*) FROM tbvokt");
        if (!stored || *stored != entries) {
            return Status::error(QStringLiteral("the download stored %1 of %2 entries")
                                     .arg(stored ? QString::number(*stored) : describeStatus(stored.status()))
                                     .arg(entries));
        }
        return run;
    }
};

void BM_DownloadGrowth(benchmark::State& state) {
    std::vector<std::unique_ptr<GrowthTerminal>> terminals;
    for (qint64 entries : kLogSizes) {
        terminals.push_back(std::make_unique<GrowthTerminal>(entries));
        if (!terminals.back()->error.isEmpty()) {
            failRun(state, terminals.back()->error);
            return;
        }
    }
    const QString current = programPath(QStringLiteral("station-setup"));
    const QString beforeBin = qEnvironmentVariable("STATION_BENCH_BEFORE_BIN");
    const QString before = beforeBin.isEmpty() ? QString() : QDir(beforeBin).filePath(QStringLiteral("station-setup"));
    if (!before.isEmpty() && !QFileInfo(before).isExecutable()) {
        failRun(state, QStringLiteral("STATION_BENCH_BEFORE_BIN holds no station-setup: %1").arg(before));
        return;
    }
    for (auto _ : state) {
        std::map<qint64, FinishedRun> runs;
        for (const std::unique_ptr<GrowthTerminal>& terminal : terminals) {
            StatusOr<FinishedRun> run = terminal->download(current);
            if (!run) {
                failRun(state, describeStatus(run.status()));
                break;
            }
            runs[terminal->entries] = *run;
            state.counters[QStringLiteral("seconds_%1").arg(terminal->entries).toStdString()] = run->seconds;
            if (before.isEmpty()) {
                continue;
            }
            StatusOr<FinishedRun> earlier = terminal->download(before);
            if (!earlier) {
                failRun(state, QStringLiteral("the earlier build: %1").arg(describeStatus(earlier.status())));
                break;
            }
            state.counters[QStringLiteral("before_seconds_%1").arg(terminal->entries).toStdString()] = earlier->seconds;
            state.counters[QStringLiteral("vs_before_%1").arg(terminal->entries).toStdString()] =
                run->seconds / earlier->seconds;
        }
        if (state.error_occurred()) {
            break;
        }
        state.SetIterationTime(runs[100'000].seconds + runs[1'000'000].seconds);
        state.counters["ratio_1000000_to_100000"] = runs[1'000'000].seconds / runs[100'000].seconds;
        state.counters["peak_rss_mib_1000000"] = runs[1'000'000].peakRssMib;
    }
}
BENCHMARK(BM_DownloadGrowth)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
