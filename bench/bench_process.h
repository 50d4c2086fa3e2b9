#pragma once

#include "bench_support.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace station::bench {

// One of our programs run for a workload. Spawned directly (no shell), stdin from /dev/null or a pipe; a thread
// drains its standard output and error at once, so that a chatty child never blocks on a full pipe, and notes
// when each output line arrived. Stopped by its PID when the object goes.
class BenchProcess {
public:
    struct Line {
        QString text;
        Clock::time_point arrived;
    };

    struct Options {
        // "NAME=value" entries added to (or replacing those of) this process's environment.
        QStringList extraEnvironment;
        // Standard input is a pipe that writeInput feeds.
        bool input = false;
        // Standard output is a pipe of the smallest size that nobody reads: a reader that has stalled.
        bool stallOutput = false;
    };

    BenchProcess(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment = {});
    BenchProcess(const QString& program, const QStringList& arguments, const Options& options);
    ~BenchProcess();
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Taken just before the spawn.
    Clock::time_point spawnedAt() const { return m_spawnedAt; }

    // The first output line containing the text, from the line numbered `from` on (counting from 0); none when it
    // did not come in time or the program ended first.
    std::optional<Line> waitForLine(const QString& contains, std::chrono::milliseconds timeout, size_t from = 0);
    QString standardError();
    // Every output line so far, or those from the line numbered `from` on.
    std::vector<Line> lines(size_t from = 0);
    size_t lineCount();
    // To its standard input (Options::input); false when it could not be written whole.
    bool writeInput(const QByteArray& bytes);

    // SIGTERM, up to `grace` for the exit, then SIGKILL. The exit code, or -1 for a program ended by a signal.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    void drain(int outFd, int errFd);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_stalledOutput = -1;
    Clock::time_point m_spawnedAt;
    std::thread m_drainer;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Line> m_lines;
    std::string m_stderr;
    bool m_outputEnded = false;
    std::optional<int> m_exitCode;
};

// terminal-sim listening on `address`, its stored log read from `logText` (written to a file in `folder` first).
// Null, with `error` saying why, when it could not be started within `startBound`.
std::unique_ptr<BenchProcess> startTerminalSimWithLog(const QString& folder, const QString& address,
                                                      const QByteArray& logText, std::chrono::milliseconds startBound,
                                                      QString& error);

}  // namespace station::bench
