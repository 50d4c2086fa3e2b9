/*
 * Runs a child program with its output captured for a benchmark. The constructor makes the pipes,
 * spawns the child and starts a thread in drain(), which splits standard output into timestamped
 * lines, gathers standard error and wakes waitForLine(). The lines, the error text and the end
 * flag are shared between the threads under m_mutex. The destructor stops the child first, then
 * joins the thread, then closes the descriptors that are left.
 */
#include "bench_process.h"

#include "terminal_types.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace station::bench {
namespace {

// Keyed by the text before '=', so a later entry replaces an earlier one: an inherited "A=1" and
// an extra "A=2" leave only "A=2". The result comes out in name order.
std::vector<std::string> mergedEnvironment(const QStringList& extra) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        values[text.substr(0, text.find('='))] = text;
    }
    for (const QString& entry : extra) {
        const std::string text = entry.toStdString();
        values[text.substr(0, text.find('='))] = text;
    }
    std::vector<std::string> result;
    for (auto& [name, text] : values) {
        result.push_back(std::move(text));
    }
    return result;
}

}  // namespace

BenchProcess::BenchProcess(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment)
    : BenchProcess(program, arguments, Options{extraEnvironment, false, false}) {}

BenchProcess::BenchProcess(const QString& program, const QStringList& arguments, const Options& options) {
    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies that
    // dup2 makes. A child holding the write end of its own input pipe would never see that input
    // end.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // If this pipe cannot be made, the child still starts, with /dev/null as its input, and
    // writeInput() returns false.
    if (options.input && ::pipe2(in, O_CLOEXEC) != 0) {
        in[0] = in[1] = -1;
    }
    if (options.stallOutput) {
        (void)::fcntl(out[1], F_SETPIPE_SZ, 4096);
    }
    const std::string path = QFile::encodeName(program).toStdString();
    std::vector<std::string> argumentTexts{path};
    for (const QString& argument : arguments) {
        argumentTexts.push_back(argument.toStdString());
    }
    // argv and envp point into the strings of argumentTexts and environmentTexts, so those vectors
    // must stay alive and unchanged until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = mergedEnvironment(options.extraEnvironment);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[0] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    m_spawnedAt = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child has its own copies by now. The parent's write ends must be closed, or drain()
    // would never read end of file and the join in the destructor would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (in[0] >= 0) {
        ::close(in[0]);
    }
    m_input = in[1];
    if (rc != 0) {
        m_stderr = "cannot start " + path + ": " + std::strerror(rc);
        ::close(out[0]);
        ::close(err[0]);
        // No drain thread will run, so the flag is set here; waitForLine() then returns none at
        // once instead of waiting out its timeout.
        m_outputEnded = true;
        return;
    }
    m_pid = pid;
    int drained = out[0];
    // The read end stays open but unread, so the child blocks once the pipe is full instead of
    // failing with a broken pipe. drain() gets -1 in its place and follows standard error only.
    if (options.stallOutput) {
        m_stalledOutput = out[0];
        drained = -1;
    }
    m_drainer = std::thread([this, outFd = drained, errFd = err[0]] { drain(outFd, errFd); });
}

bool BenchProcess::writeInput(const QByteArray& bytes) {
    if (m_input < 0) {
        return false;
    }
    qsizetype offset = 0;
    // A pipe may take only part of the bytes, so the loop goes on from the offset reached. A call
    // interrupted by a signal is repeated.
    while (offset < bytes.size()) {
        const ssize_t n = ::write(m_input, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        offset += n;
    }
    return true;
}

std::vector<BenchProcess::Line> BenchProcess::lines(size_t from) {
    std::lock_guard lock(m_mutex);
    if (from >= m_lines.size()) {
        return {};
    }
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(from), m_lines.end()};
}

size_t BenchProcess::lineCount() {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

// The child has to go before the join, because drain() returns only once the pipes it reads have
// ended.
BenchProcess::~BenchProcess() {
    if (started()) {
        stop(std::chrono::seconds(5));
    }
    if (m_drainer.joinable()) {
        m_drainer.join();
    }
    for (int fd : {m_input, m_stalledOutput}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Text after the last newline is carried over to the next read. Reading "ab\ncd" and then "e\n"
// gives the lines "ab" and "cde", the second with the time of the second read. Lines completed by
// one read share one time, taken as poll returns.
void BenchProcess::drain(int outFd, int errFd) {
    std::string partial;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = outFd >= 0 ? 2 : 1;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const Clock::time_point now = Clock::now();
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::close(fd.fd);
                // poll skips negative descriptors, so an ended pipe drops out while the other is
                // still read.
                fd.fd = -1;
                --open;
                continue;
            }
            std::lock_guard lock(m_mutex);
            if (fd.fd == errFd) {
                m_stderr.append(buffer, static_cast<size_t>(n));
                continue;
            }
            partial.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = partial.find('\n')) != std::string::npos) {
                m_lines.push_back({QString::fromStdString(partial.substr(0, end)), now});
                partial.erase(0, end + 1);
            }
            m_arrived.notify_all();
        }
    }
    std::lock_guard lock(m_mutex);
    // Output that ends without a newline still counts as a last line. It is added under the same
    // lock that sets m_outputEnded, so a waiter that sees the flag also sees the line.
    if (!partial.empty()) {
        m_lines.push_back({QString::fromStdString(partial), Clock::now()});
    }
    m_outputEnded = true;
    m_arrived.notify_all();
}

std::optional<BenchProcess::Line> BenchProcess::waitForLine(const QString& contains, std::chrono::milliseconds timeout,
                                                            size_t from) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    // Kept across wake-ups, so each line is searched only once.
    size_t checked = from;
    for (;;) {
        for (; checked < m_lines.size(); ++checked) {
            if (m_lines[checked].text.contains(contains)) {
                return m_lines[checked];
            }
        }
        // A wake-up with unchecked lines goes round the loop again, even when the output has ended
        // meanwhile, so the last lines are searched before none is returned. On a timeout nothing
        // is left unchecked.
        if (m_outputEnded ||
            !m_arrived.wait_until(lock, deadline, [&] { return m_outputEnded || checked < m_lines.size(); })) {
            if (checked >= m_lines.size()) {
                return std::nullopt;
            }
        }
    }
}

QString BenchProcess::standardError() {
    std::lock_guard lock(m_mutex);
    return QString::fromStdString(m_stderr);
}

int BenchProcess::stop(std::chrono::milliseconds grace) {
    // The child is reaped only once and its exit code kept. Signalling again after that could hit
    // another process that was given the same PID.
    if (m_exitCode) {
        return *m_exitCode;
    }
    if (!started()) {
        return -1;
    }
    ::kill(m_pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + grace;
    int status = 0;
    pid_t done = 0;
    // waitpid returns 0 while the child still runs, so this checks every 5 ms until it exits or
    // the grace is over.
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        done = ::waitpid(m_pid, &status, 0);
    }
    // A child that exits with 3 gives 3; one ended by SIGTERM or SIGKILL has no exit code and
    // gives -1.
    m_exitCode = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *m_exitCode;
}

std::unique_ptr<BenchProcess> startTerminalSimWithLog(const QString& folder, const QString& address,
                                                      const QByteArray& logText, std::chrono::milliseconds startBound,
                                                      QString& error) {
    const QString logFile = QDir(folder).filePath(QStringLiteral("terminal-log.txt"));
    QFile file(logFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(logText) != logText.size()) {
        error = QStringLiteral("cannot write %1").arg(logFile);
        return nullptr;
    }
    // Closing flushes the buffered text to disk before the simulator is started on the file.
    file.close();
    auto sim =
        std::make_unique<BenchProcess>(programPath(QStringLiteral("terminal-sim")),
                                       QStringList{QStringLiteral("--listen"), address, QStringLiteral("--port"),
                                                   QString::number(kTerminalPort), QStringLiteral("--log"), logFile});
    // The "listening " line is the sign that it is ready. On failure the error text is taken
    // first; returning then destroys the object, which stops the child.
    if (!sim->waitForLine(QStringLiteral("listening "), startBound)) {
        error = QStringLiteral("terminal-sim did not start: %1").arg(sim->standardError());
        return nullptr;
    }
    return sim;
}

}  // namespace station::bench
