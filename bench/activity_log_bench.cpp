// Activity log: 1,000,000 punch lines appended to the station's LogBoxWidget (shown offscreen at the main window's
// size, kept to its default bound), the cost of the first 1,000 appends against the last 1,000, and the resident
// memory along the way. The cost is the UI thread's CPU time, which other work on a busy machine does not inflate:
// the two windows are minutes apart. Run it in a process of its own: memory that other workloads freed would hide
// growth.

#include "attendance_capture.h"
#include "bench_support.h"
#include "log_box_widget.h"
#include "synthetic_office.h"

#include <QCoreApplication>

#include <ctime>

namespace station::bench {
namespace {

constexpr int kAppends = 1'000'000;
constexpr int kWindow = 1000;     // appends timed at each end
constexpr int kEventTurn = 1000;  // appends between two turns of the event loop, where the box repaints
const QSize kBoxSize(673, 313);   // the activity log's size in the main window

std::vector<QString> punchLines() {
    std::vector<QString> lines;
    const QList<RosterEntry> roster = officeRoster(kOfficeEmployees);
    for (qint64 k = 0; k < kWindow; ++k) {
        const AttendanceRecord record = officePunch(k * 7);
        const RosterEntry& employee = roster[static_cast<qsizetype>(record.enrollNumber.toInt() - kFirstEnrollNumber)];
        lines.push_back(buildPunchLine(EmployeeName{employee.nip, employee.nama}, toEvent(record)));
    }
    return lines;
}

double mib(qint64 kib) {
    return static_cast<double>(kib) / 1024.0;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_ActivityLog(benchmark::State& state) {
    const std::vector<QString> lines = punchLines();
    {
        // Fonts, glyph caches and the first layout are paid once per process, not by the first measured appends.
        LogBoxWidget warmUp{QString()};
        warmUp.resize(kBoxSize);
        warmUp.show();
        for (const QString& line : lines) {
            warmUp.appendLogLine(line, true);
        }
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    for (auto _ : state) {
        LogBoxWidget box{QString()};
        box.resize(kBoxSize);
        box.show();
        QCoreApplication::processEvents();

        double firstSeconds = 0;
        double lastSeconds = 0;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kAppends; i += kEventTurn) {
            const double turnStart = threadCpuSeconds();
            for (int j = i; j < i + kEventTurn; ++j) {
                box.appendLogLine(lines[static_cast<size_t>(j % kWindow)], true);
            }
            const double turnSeconds = threadCpuSeconds() - turnStart;
            if (i < kWindow) {
                firstSeconds += turnSeconds;
            } else if (i >= kAppends - kWindow) {
                lastSeconds += turnSeconds;
            }
            QCoreApplication::processEvents();
            const int appended = i + kEventTurn;
            if (appended == 10'000 || appended == 100'000 || appended == kAppends) {
                state.counters[QStringLiteral("rss_%1_lines_mib").arg(appended).toStdString()] = mib(residentKib());
            }
        }
        state.SetIterationTime(secondsBetween(start, Clock::now()));
        if (box.blockCount() != LogBoxWidget::kDefaultMaximumLines) {
            failRun(state, QStringLiteral("the box holds %1 lines").arg(box.blockCount()));
            break;
        }
        state.counters["first_1000_ms"] = 1000 * firstSeconds;
        state.counters["last_1000_ms"] = 1000 * lastSeconds;
        state.counters["peak_rss_mib"] = mib(peakResidentKib());
    }
}
BENCHMARK(BM_ActivityLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
