// Activity log: 1,000,000 punch lines appended to the station's LogBoxWidget (shown offscreen at the main window's
// size, kept to its default bound), the cost of its last 1,000 appends against the first 1,000 appends of a fresh
// box, and the resident memory along the way. The two windows are taken side by side, one append to each in
// turn, so that a busy machine slows both alike. Run it in a process of its own: memory that other workloads freed
// would hide growth.

#include "attendance_capture.h"
#include "bench_support.h"
#include "log_box_widget.h"
#include "synthetic_office.h"

#include <QCoreApplication>

namespace station::bench {
namespace {

constexpr int kAppends = 1'000'000;
constexpr int kWindow = 1000;     // appends timed at each end
constexpr int kEventTurn = 1000;  // appends between two turns of the event loop, where the boxes repaint
const QSize kBoxSize(673, 313);   // the activity log's size in the main window

std::vector<QString> punchLines() {
    std::vector<QString> lines;
    const QList<RosterEntry> roster = officeRoster(kOfficeEmployees);
    for (qint64 k = 0; k < kWindow; ++k) {
        const Punch record = officePunch(k * 7);
        const RosterEntry& employee = roster[static_cast<qsizetype>(record.enrollNumber.toInt() - kFirstEnrollNumber)];
        lines.push_back(buildPunchLine(EmployeeName{employee.nip, employee.nama}, toEvent(record)));
    }
    return lines;
}

double mib(qint64 kib) {
    return static_cast<double>(kib) / 1024.0;
}

// A log box as the main window shows it.
std::unique_ptr<LogBoxWidget> shownBox() {
    auto box = std::make_unique<LogBoxWidget>(QString());
    box->resize(kBoxSize);
    box->show();
    QCoreApplication::processEvents();
    return box;
}

// Seconds of one append.
double timedAppend(LogBoxWidget& box, const QString& line) {
    const Clock::time_point start = Clock::now();
    box.appendLogLine(line, true);
    return secondsBetween(start, Clock::now());
}

void BM_ActivityLog(benchmark::State& state) {
    const std::vector<QString> lines = punchLines();
    {
        // Fonts, glyph caches and the first layout are paid once per process, not by the first measured appends.
        const std::unique_ptr<LogBoxWidget> warmUp = shownBox();
        for (const QString& line : lines) {
            warmUp->appendLogLine(line, true);
        }
        QCoreApplication::processEvents();
    }

    for (auto _ : state) {
        // Made now, so that its own small footprint is in every memory sample.
        const std::unique_ptr<LogBoxWidget> fresh = shownBox();
        const std::unique_ptr<LogBoxWidget> box = shownBox();

        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kAppends - kWindow; i += kEventTurn) {
            for (int j = i; j < i + kEventTurn; ++j) {
                box->appendLogLine(lines[static_cast<size_t>(j % kWindow)], true);
            }
            QCoreApplication::processEvents();
            const int appended = i + kEventTurn;
            if (appended == 10'000 || appended == 100'000) {
                state.counters[QStringLiteral("rss_%1_lines_mib").arg(appended).toStdString()] = mib(residentKib());
            }
        }
        double firstSeconds = 0;
        double lastSeconds = 0;
        for (int j = 0; j < kWindow; ++j) {
            const QString& line = lines[static_cast<size_t>(j)];
            firstSeconds += timedAppend(*fresh, line);
            lastSeconds += timedAppend(*box, line);
        }
        QCoreApplication::processEvents();
        state.counters["rss_1000000_lines_mib"] = mib(residentKib());
        state.SetIterationTime(secondsBetween(start, Clock::now()));

        // The bound box keeps its newest lines: at least the bound, at most a tenth more.
        const int kept = box->blockCount();
        if (kept < LogBoxWidget::kDefaultMaximumLines || kept > LogBoxWidget::kDefaultMaximumLines * 11 / 10 ||
            fresh->blockCount() != kWindow) {
            failRun(state,
                    QStringLiteral("the boxes hold %1 and %2 lines").arg(box->blockCount()).arg(fresh->blockCount()));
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
