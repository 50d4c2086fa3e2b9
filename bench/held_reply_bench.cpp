// A punch while the terminal holds a reply back: terminal-sim answers every log fetch 2.8 s late with one entry (a
// slow terminal, inside the station's 3 s bound), and while a fetch of the link's read is held, punches are asked of
// it at several points of the wait. Each is timed from the moment it is asked of the simulator (the terminal sends
// it at once, so this bounds the path from the terminal's send from above) to the moment the TerminalLink's
// attendanceEvent reaches this thread, the station's window thread. A driver that delivered events only after the
// reply it waits for would show some 0.3 to 2.5 s here.

#include "bench_support.h"
#include "loopback.h"
#include "road_rig.h"
#include "status_words.h"
#include "synthetic_office.h"
#include "terminal_factory.h"
#include "terminal_link.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kHeldFetchMs = 2800;
constexpr int kLogEntries = 12;  // one entry a fetch: more holds than the workload waits through
constexpr int kHolds = 6;
// Where in each held fetch a punch is asked: early, midway and near its end.
constexpr std::chrono::milliseconds kPunchOffsets[] = {300ms, 1400ms, 2500ms};

// Runs this thread's event loop until the condition holds or the time is up. The loop sleeps until an event comes
// (a queued signal wakes it at once) or a short tick passes, so that the figure is not the spin's own.
bool spinUntil(const std::function<bool()>& condition, Clock::duration timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(2);
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BM_PunchDuringHeldReply(benchmark::State& state) {
    for (auto _ : state) {
        const QString address = testing::uniqueLoopbackAddress();
        StatusOr<std::unique_ptr<BenchProcess>> started = startTerminal(address, officeLog(kLogEntries));
        if (!started) {
            failRun(state, describeStatus(started.status()));
            break;
        }
        BenchProcess& terminal = **started;
        QHash<QString, Clock::time_point> received;
        TerminalLink link([](const StopSignal& stop) { return makeTcpTerminal(&stop); });
        QObject::connect(&link, &TerminalLink::attendanceEvent,
                         [&received](const AttendanceEvent& e) { received.insert(e.enrollNumber, Clock::now()); });
        bool connected = false;
        QObject::connect(&link, &TerminalLink::connected,
                         [&connected](const TerminalStatus& s) { connected = s.isOk(); });
        bool readEnded = false;
        std::unique_ptr<LogRead> read = link.newLogRead();
        QObject::connect(read.get(), &LogRead::chunkReady, [&read] {
            while (read->hasChunk()) {
                (void)read->takeChunk();
            }
        });
        QObject::connect(read.get(), &LogRead::finished, [&readEnded](const LogReadResult&) { readEnded = true; });
        link.connectTerminal(address);
        if (!spinUntil([&] { return connected; }, 10s) ||
            !terminal.writeInput(QByteArrayLiteral("slow-fetch ") + QByteArray::number(kHeldFetchMs) + " 1\n")) {
            failRun(state, QStringLiteral("the link did not come up on terminal-sim"));
            break;
        }
        const size_t before = terminal.lineCount();
        read->start();

        std::vector<double> latencyMs;
        int unseen = 0;
        int punchNumber = 0;
        size_t scanned = before;
        for (int hold = 0; hold < kHolds && !state.error_occurred(); ++hold) {
            // The fetch is held from the line that says so.
            std::optional<BenchProcess::Line> held;
            if (!spinUntil(
                    [&] {
                        held = terminal.waitForLine(QStringLiteral(" held "), 0ms, scanned);
                        return held.has_value();
                    },
                    10s)) {
                failRun(state, QStringLiteral("terminal-sim held no fetch"));
                break;
            }
            scanned = terminal.lineCount();
            for (std::chrono::milliseconds offset : kPunchOffsets) {
                spinUntil([&] { return Clock::now() >= held->arrived + offset; }, 5s);
                const QString enroll = QStringLiteral("9%1").arg(++punchNumber, 3, 10, QLatin1Char('0'));
                const Clock::time_point asked = Clock::now();
                if (!terminal.writeInput(QStringLiteral("punch %1\n").arg(enroll).toUtf8())) {
                    failRun(state, QStringLiteral("terminal-sim stopped taking commands"));
                    break;
                }
                if (spinUntil([&] { return received.contains(enroll); }, 5s)) {
                    latencyMs.push_back(1000 * secondsBetween(asked, received.value(enroll)));
                } else {
                    ++unseen;
                    latencyMs.push_back(5000);
                }
            }
        }
        link.cancelReads();
        spinUntil([&] { return readEnded; }, 5s);
        link.stop();
        (void)terminal.stop(5s);
        if (state.error_occurred()) {
            break;
        }
        state.counters["punches"] = static_cast<double>(latencyMs.size());
        state.counters["unseen"] = unseen;
        state.counters["line_p50_ms"] = percentile(latencyMs, 0.50);
        state.counters["line_max_ms"] = latencyMs.back();  // sorted by percentile
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_PunchDuringHeldReply)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
