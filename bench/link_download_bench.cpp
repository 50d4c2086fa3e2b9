// The terminal's log through the station's own path, from a terminal-sim holding 100,000 office punches:
//
// Download path: the operator's download (LogDownload over TerminalLink, each chunk stored by DownloadedEntries
// on this, the window's, thread) into an empty store, from the connect to the closing message; beside it in every
// repetition the download as it went before the link: the driver on the calling thread, the whole log read and
// stored in one go, in commits of 100,000 rows growing to 400,000 (the product's Store and StoreBatch, driven as
// the download drove them then).
//
// Back-fill of a held log: BackFill after a link up, into a store that holds every entry of the log already, so
// that nothing may be stored; beside it, the same entries given to DownloadedEntries straight, with no terminal,
// into a copy of the same store: what the duplicate checks alone cost.

#include "attendance_record.h"
#include "back_fill.h"
#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "downloaded_entries.h"
#include "log_download.h"
#include "loopback.h"
#include "recording_progress.h"
#include "scripted_prompt.h"
#include "status_words.h"
#include "store.h"
#include "store_batch.h"
#include "synthetic_office.h"
#include "tcp_terminal.h"
#include "terminal_factory.h"
#include "terminal_link.h"

#include <QCoreApplication>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kLogEntries = 100000;
// The commits of the download before the link: 100,000 rows, then as many as are committed, at most 400,000.
constexpr int kFormerCommitRows = 100000;
constexpr int kFormerLargestCommitRows = 400000;

const std::vector<AttendanceLogEntry>& logEntries() {
    static const std::vector<AttendanceLogEntry> entries = officeLog(kLogEntries);
    return entries;
}

// One terminal-sim holding the log for the whole run; neither workload changes its log.
struct LogTerminal {
    std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    QString address = testing::uniqueLoopbackAddress();
    std::unique_ptr<BenchProcess> sim;
    QString error;

    LogTerminal() { sim = startTerminalSimWithLog(work->path(), address, terminalLogText(logEntries()), 30s, error); }
};

LogTerminal& logTerminal() {
    static LogTerminal terminal;
    return terminal;
}

Settings settingsFor(const LogTerminal& terminal) {
    return {kBenchUnitId, QStringLiteral("127.0.0.1:1"), terminal.address};
}

TerminalLink::Factory tcpFactory() {
    return [](const StopSignal& stop) { return makeTcpTerminal(&stop); };
}

// Runs this thread's event loop until `done` holds or the time is up; false when it did not come.
template <typename Done>
bool runEventsUntil(Done done, std::chrono::milliseconds timeout = 120s) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// A fresh station folder with a copy of the cached store.
StatusOr<std::unique_ptr<QTemporaryDir>> folderWith(const QString& cachedFile) {
    std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    if (Status status = copyStoreInto(cachedFile, folder->path()); !status) {
        return status;
    }
    return folder;
}

Status expectRows(const QString& folder, qint64 rows) {
    StatusOr<qint64> stored = countRows(folder, "SELECT count(*) FROM tbvokt");
    if (!stored || *stored != rows) {
        return Status::error(QStringLiteral("the store holds %1 rows, not %2")
                                 .arg(stored ? QString::number(*stored) : describeStatus(stored.status()))
                                 .arg(rows));
    }
    return Status::ok();
}

// The operator's download over the link, from the connect to its end; its seconds.
StatusOr<double> downloadThroughLink(const LogTerminal& terminal, const QString& folder) {
    const Settings settings = settingsFor(terminal);
    TerminalLink link(tcpFactory());
    testing::ScriptedPrompt prompt({true});
    testing::RecordingProgress progress;
    CountingLog log;
    LogAccess access(link);
    LogDownload download(folder, settings, access, prompt, progress, log);
    bool ended = false;
    bool done = false;
    QString failure;
    QObject::connect(&download, &LogDownload::finished, [&](bool complete) {
        done = complete;
        ended = true;
    });
    QObject::connect(&link, &TerminalLink::connected, [&](const TerminalStatus& status) {
        if (!status) {
            failure = QStringLiteral("cannot connect to terminal-sim");
            ended = true;
            return;
        }
        download.downloadLog();
    });

    const Clock::time_point start = Clock::now();
    link.connectTerminal(terminal.address);
    const bool came = runEventsUntil([&] { return ended; });
    const double seconds = secondsBetween(start, Clock::now());
    link.stop();
    if (!came || !done) {
        return Status::error(failure.isEmpty() ? QStringLiteral("the download did not end complete: %1")
                                                     .arg(prompt.shown.isEmpty() ? QString() : prompt.shown.last().text)
                                               : failure);
    }
    return seconds;
}

// The download as it went before the link: one thread reads the whole log and stores it in one go.
StatusOr<double> downloadInOneGo(const LogTerminal& terminal, const QString& folder) {
    const Settings settings = settingsFor(terminal);
    const Clock::time_point start = Clock::now();
    const std::unique_ptr<TerminalControl> driver = makeTcpTerminal();
    if (const TerminalStatus connected = driver->connectTerminal(terminal.address, kTerminalPort); !connected) {
        return Status::error(QStringLiteral("cannot connect to terminal-sim"));
    }
    {
        StatusOr<std::unique_ptr<Store>> opened = Store::openStore(folder);
        if (!opened) {
            return opened.status();
        }
        Store& store = **opened;
        if (Status cleared = store.clearScratch(); !cleared) {
            return cleared;
        }
        if (const TerminalStatus loaded = driver->loadAttendanceLog(kTerminalNumber); !loaded) {
            return Status::error(QStringLiteral("terminal-sim did not load its log"));
        }
        StoreBatch batch(store, kFormerCommitRows, kFormerLargestCommitRows);
        AttendanceLogEntry entry;
        EntryRead last;
        while ((last = driver->nextAttendanceEntry(kTerminalNumber, entry)).next == NextEntry::Entry) {
            const std::optional<StoredPunch> row = buildDownloadPunch({entry.enrollNumber, entry.at, settings.unitId});
            if (!row) {
                return Status::error(QStringLiteral("an entry the store cannot hold"));
            }
            if (Status begun = batch.begin(); !begun) {
                return begun;
            }
            StatusOr<bool> present = store.containsStoredForm(row->data);
            if (!present) {
                return present.status();
            }
            if (*present) {
                continue;
            }
            Status written = store.insertPunch(*row);
            if (written) {
                written = batch.rowWritten();
            }
            if (!written) {
                return written;
            }
        }
        if (last.next != NextEntry::EndOfLog) {
            return Status::error(QStringLiteral("the read broke off"));
        }
        if (Status committed = batch.commit(); !committed) {
            return committed;
        }
    }  // the batch folds the log back into the file, and the store closes, as the download's did
    const double seconds = secondsBetween(start, Clock::now());
    (void)driver->disconnectTerminal();
    return seconds;
}

StatusOr<QString> emptyStore() {
    return cachedStore(QStringLiteral("empty"), 0, [] { return std::vector<StoredPunch>{}; });
}

// Every entry of the terminal's log already stored, as a download stores it (accepted, so that nothing uploads).
StatusOr<QString> heldStore() {
    return cachedStore(QStringLiteral("log-held-%1").arg(kLogEntries), 1, [] {
        std::vector<StoredPunch> rows;
        rows.reserve(kLogEntries);
        for (qint64 k = 0; k < kLogEntries; ++k) {
            rows.push_back(*buildDownloadPunch(officePunch(k)));
        }
        return rows;
    });
}

void BM_DownloadPath(benchmark::State& state) {
    LogTerminal& terminal = logTerminal();
    if (!terminal.error.isEmpty()) {
        failRun(state, terminal.error);
        return;
    }
    StatusOr<QString> empty = emptyStore();
    if (!empty) {
        failRun(state, describeStatus(empty.status()));
        return;
    }
    for (auto _ : state) {
        StatusOr<std::unique_ptr<QTemporaryDir>> linked = folderWith(*empty);
        StatusOr<std::unique_ptr<QTemporaryDir>> former = folderWith(*empty);
        if (!linked || !former) {
            failRun(state, describeStatus((linked ? former : linked).status()));
            break;
        }
        const StatusOr<double> throughLink = downloadThroughLink(terminal, (*linked)->path());
        const StatusOr<double> inOneGo = downloadInOneGo(terminal, (*former)->path());
        Status checked = !throughLink ? throughLink.status() : !inOneGo ? inOneGo.status() : Status::ok();
        if (checked) {
            checked = expectRows((*linked)->path(), kLogEntries);
        }
        if (checked) {
            checked = expectRows((*former)->path(), kLogEntries);
        }
        if (!checked) {
            failRun(state, describeStatus(checked));
            break;
        }
        state.SetIterationTime(*throughLink);
        state.counters["link_seconds"] = *throughLink;
        state.counters["one_go_seconds"] = *inOneGo;
        state.counters["link_vs_one_go"] = *throughLink / *inOneGo;
    }
}
BENCHMARK(BM_DownloadPath)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A back-fill after a link up, from the link up to its end: its seconds and what it stored.
StatusOr<std::pair<double, int>> backFillOnce(const LogTerminal& terminal, const QString& folder) {
    const Settings settings = settingsFor(terminal);
    TerminalLink link(tcpFactory());
    CountingLog log;
    LogAccess access(link);
    BackFill backFill(folder, settings, access, log);
    std::optional<TerminalStatus> connected;
    std::optional<int> stored;
    QObject::connect(&link, &TerminalLink::connected, [&](const TerminalStatus& status) { connected = status; });
    QObject::connect(&backFill, &BackFill::finished,
                     [&](const DownloadOutcome& outcome) { stored = outcome.entriesStored; });
    link.connectTerminal(terminal.address);
    if (!runEventsUntil([&] { return connected.has_value(); }, 10s) || !*connected) {
        return Status::error(QStringLiteral("cannot connect to terminal-sim"));
    }
    const Clock::time_point start = Clock::now();
    backFill.onLinkUp();
    const bool came = runEventsUntil([&] { return stored.has_value(); });
    const double seconds = secondsBetween(start, Clock::now());
    link.stop();
    if (!came) {
        return Status::error(QStringLiteral("the back-fill did not end"));
    }
    return std::pair(seconds, *stored);
}

// The same entries through DownloadedEntries alone, in the link's chunks.
StatusOr<double> dedupOnly(const QString& folder) {
    const std::vector<AttendanceLogEntry>& entries = logEntries();
    const int chunk = TerminalLink::Bounds{}.entriesPerChunk;
    const Clock::time_point start = Clock::now();
    DownloadedEntries stored(folder, kBenchUnitId);
    if (Status opened = stored.open(false); !opened) {
        return opened;
    }
    for (size_t i = 0; i < entries.size(); i += static_cast<size_t>(chunk)) {
        const size_t end = std::min(entries.size(), i + static_cast<size_t>(chunk));
        stored.store(QList<AttendanceLogEntry>(entries.begin() + static_cast<std::ptrdiff_t>(i),
                                               entries.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    stored.finish(true, false, TerminalStatus::ok());
    const double seconds = secondsBetween(start, Clock::now());
    if (!stored.outcome().complete() || stored.outcome().entriesStored != 0) {
        return Status::error(QStringLiteral("the duplicate checks stored %1 entries (%2)")
                                 .arg(stored.outcome().entriesStored)
                                 .arg(describeStatus(stored.outcome().storeStatus)));
    }
    return seconds;
}

// Five back-fills, each beside the duplicate checks alone, in one run: the medians, and the most any back-fill
// stored, which must be none.
void BM_BackFillHeld(benchmark::State& state) {
    LogTerminal& terminal = logTerminal();
    if (!terminal.error.isEmpty()) {
        failRun(state, terminal.error);
        return;
    }
    StatusOr<QString> held = heldStore();
    if (!held) {
        failRun(state, describeStatus(held.status()));
        return;
    }
    constexpr int kRepeats = 5;
    for (auto _ : state) {
        std::vector<double> backFillSeconds;
        std::vector<double> aloneSeconds;
        std::vector<double> ratios;
        int mostStored = 0;
        qint64 mostAdded = 0;
        double total = 0;
        for (int repeat = 0; repeat < kRepeats && !state.error_occurred(); ++repeat) {
            StatusOr<std::unique_ptr<QTemporaryDir>> filled = folderWith(*held);
            StatusOr<std::unique_ptr<QTemporaryDir>> checked = folderWith(*held);
            if (!filled || !checked) {
                failRun(state, describeStatus((filled ? checked : filled).status()));
                break;
            }
            const StatusOr<std::pair<double, int>> backFill = backFillOnce(terminal, (*filled)->path());
            const StatusOr<double> alone = dedupOnly((*checked)->path());
            const StatusOr<qint64> rows = countRows((*filled)->path(), "SELECT count(*) FROM tbvokt");
            if (!backFill || !alone || !rows) {
                failRun(state, describeStatus(!backFill ? backFill.status() : !alone ? alone.status() : rows.status()));
                break;
            }
            backFillSeconds.push_back(backFill->first);
            aloneSeconds.push_back(*alone);
            ratios.push_back(backFill->first / *alone);
            mostStored = std::max(mostStored, backFill->second);
            mostAdded = std::max(mostAdded, *rows - kLogEntries);
            total += backFill->first;
        }
        if (state.error_occurred()) {
            break;
        }
        state.SetIterationTime(total);
        state.counters["back_fill_seconds"] = percentile(backFillSeconds, 0.5);
        state.counters["dedup_only_seconds"] = percentile(aloneSeconds, 0.5);
        state.counters["back_fill_vs_dedup_only"] = percentile(ratios, 0.5);
        state.counters["most_stored"] = mostStored;
        state.counters["most_rows_added"] = static_cast<double>(mostAdded);
    }
}
BENCHMARK(BM_BackFillHeld)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
