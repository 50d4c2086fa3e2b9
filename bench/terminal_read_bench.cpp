// Terminal log read: 100,000 stored entries from terminal-sim through TcpTerminal (connect, loadAttendanceLog,
// nextAttendanceEntry to the end of the log), beside the same number of bytes sent over a plain loopback TCP
// connection. The byte count is that of the protocol's frames for this read (16-byte header plus payload of every
// request and reply), computed with the protocol's own writers.

#include "bench_process.h"
#include "bench_support.h"
#include "loopback.h"
#include "synthetic_office.h"
#include "tcp_terminal.h"
#include "terminal_messages.h"
#include "terminal_protocol.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace station::bench {
namespace {

// At 2,000 punches a slot this is 50 slots, or 25 days: the last entry is enroll number 3000
// punching out on 28 January 2021.
constexpr int kLogEntries = 100000;

bool writeLogFile(const QString& path, const std::vector<AttendanceLogEntry>& entries) {
    const QByteArray text = terminalLogText(entries);
    QFile file(path);
    // The file closes on return, which flushes it, so a simulator started afterwards finds the
    // whole log.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Every byte the read puts on the wire, both ways: the greeting, the load, and one fetch per chunk.
qint64 wireBytes(const std::vector<AttendanceLogEntry>& entries) {
    using namespace protocol;
    // Default-constructed messages serve here because only their lengths count; that holds as long
    // as the length does not depend on the field values.
    qint64 bytes = kHeaderSize + (kHeaderSize + writeStatusReply(ReplyStatus::Ok).size());
    bytes += kHeaderSize + writeTerminalRequest({}).size() + kHeaderSize + writeLoadReply({}).size();
    // Rounds up, so a partly filled last chunk counts as a full fetch. With a chunk of 1,000, say,
    // 100,000 entries take 100 fetches and 100,001 take 101; an empty log takes none.
    const qint64 fetches = (static_cast<qint64>(entries.size()) + kTerminalFetchChunk - 1) / kTerminalFetchChunk;
    bytes += fetches * (kHeaderSize + writeFetchRequest({}).size() + kHeaderSize + kFetchReplyFixedSize);
    // Entries are summed one by one on top of the fixed part of each fetch reply, because
    // logEntrySize works per entry.
    for (const AttendanceLogEntry& entry : entries) {
        bytes += logEntrySize(entry);
    }
    return bytes;
}

// Seconds to move `bytes` from one loopback socket to another, connect included.
std::optional<double> plainSocketSeconds(const QString& address, qint64 bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
    // The port is still zero, so bind lets the kernel choose a free one and getsockname writes it
    // back into addr, where the client's connect below picks it up. Listening before the thread
    // starts lets that connect succeed even if accept has not run yet.
    socklen_t length = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        return std::nullopt;
    }
    std::thread sender([listener, bytes] {
        const int peer = ::accept(listener, nullptr, nullptr);
        static char block[65536] = {};
        // send may take less than it was offered, so left drops by what was really sent. A failed
        // accept leaves peer negative and skips the loop.
        for (qint64 left = bytes; peer >= 0 && left > 0;) {
            const ssize_t n = ::send(peer, block, static_cast<size_t>(std::min<qint64>(left, sizeof block)), 0);
            if (n <= 0) {
                break;
            }
            left -= n;
        }
        if (peer >= 0) {
            ::close(peer);
        }
    });

    // The listener and the sender thread are set up before the clock starts; the client's socket,
    // its connect and the whole transfer are timed.
    const Clock::time_point start = Clock::now();
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    qint64 received = 0;
    if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char buffer[65536];
        ssize_t n;
        // Stops at the expected count without waiting for the peer to close; a closed or failed
        // connection ends it early with received short of bytes.
        while (received < bytes && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
            received += n;
        }
    }
    const double seconds = secondsBetween(start, Clock::now());
    if (client >= 0) {
        ::close(client);
    }
    // The thread uses listener in accept, so it must finish before the descriptor is closed.
    sender.join();
    ::close(listener);
    // A short transfer yields no value, so the time of a partial copy is not taken for a result.
    return received == bytes ? std::optional<double>(seconds) : std::nullopt;
}

void BM_TerminalLogRead(benchmark::State& state) {
    // Declared before sim, so the folder with the log file is removed only after the simulator
    // object is gone.
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    const std::vector<AttendanceLogEntry> entries = officeLog(kLogEntries);
    const QString logFile = folder->filePath(QStringLiteral("terminal-log.txt"));
    if (!writeLogFile(logFile, entries)) {
        failRun(state, QStringLiteral("cannot write %1").arg(logFile));
        return;
    }
    const QString address = testing::uniqueLoopbackAddress();
    BenchProcess sim(programPath(QStringLiteral("terminal-sim")),
                     {QStringLiteral("--listen"), address, QStringLiteral("--port"), QString::number(kTerminalPort),
                      QStringLiteral("--log"), logFile});
    // Waiting for this line keeps the first connect from racing the simulator's start.
    if (!sim.waitForLine(QStringLiteral("listening "), std::chrono::seconds(30))) {
        failRun(state, QStringLiteral("terminal-sim did not start: %1").arg(sim.standardError()));
        return;
    }
    const qint64 bytes = wireBytes(entries);

    for (auto _ : state) {
        TcpTerminal terminal;
        AttendanceLogEntry entry;
        int read = 0;
        EntryRead last;

        const Clock::time_point start = Clock::now();
        // status holds the connect result and, if that succeeded, the load result, so the else
        // branch records whichever step failed first and read stays 0.
        if (TerminalStatus status = terminal.connectTerminal(address, kTerminalPort);
            status && (status = terminal.loadAttendanceLog(kTerminalNumber))) {
            // Both the end of the log and a failure leave this loop; last keeps which one it was
            // for the check below.
            while ((last = terminal.nextAttendanceEntry(kTerminalNumber, entry)).next == NextEntry::Entry) {
                ++read;
            }
        } else {
            last = EntryRead::failed(status);
        }
        // Read before the disconnect, so closing the session is not part of the measured time.
        const double seconds = secondsBetween(start, Clock::now());
        (void)terminal.disconnectTerminal();
        // A fast but incomplete read must not count as a result. The last comparison relies on the
        // final call, which delivers no entry, leaving entry as the previous call filled it.
        if (last.next != NextEntry::EndOfLog || read != kLogEntries || entry != entries.back()) {
            failRun(state, QStringLiteral("read %1 of %2 entries before %3")
                               .arg(read)
                               .arg(kLogEntries)
                               .arg(last.next == NextEntry::EndOfLog
                                        ? QStringLiteral("the end")
                                        : QStringLiteral("a failure: ") + describeTerminalStatus(last.status)));
            break;
        }
        // Runs right after each read, on the same address but another port, so both figures come
        // from similar machine conditions.
        const std::optional<double> plainSeconds = plainSocketSeconds(address, bytes);
        if (!plainSeconds) {
            failRun(state, QStringLiteral("the plain loopback transfer failed"));
            break;
        }
        // Only the terminal read becomes the benchmark's time; the plain transfer appears just as
        // a counter beside it.
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["plain_socket_seconds"] = *plainSeconds;
        state.counters["wire_bytes"] = static_cast<double>(bytes);
    }
}
// Manual time is needed because the loop body also runs the disconnect and the plain transfer.
// Each repetition calls the function anew, with its own folder, address and simulator, and only
// aggregates over the three are reported.
BENCHMARK(BM_TerminalLogRead)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
