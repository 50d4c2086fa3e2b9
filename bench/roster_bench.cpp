// Roster refresh: the whole RosterRefresh::refreshRoster handler for 10,000 employees (the operator's Yes, the
// reply read as XML, the roster replaced in one transaction), with the reply served from memory, so that only the
// station's own work is timed. Every measured refresh replaces a full roster, as a station's refresh does.

#include "bench_store.h"
#include "bench_support.h"
#include "event_loop.h"
#include "fake_indicators.h"
#include "fake_transport.h"
#include "recording_progress.h"
#include "roster_refresh.h"
#include "scripted_prompt.h"
#include "status_words.h"
#include "store.h"
#include "synthetic_office.h"

#include <QDir>

namespace station::bench {
namespace {

constexpr int kEmployees = 10000;
const QString kRefreshed = QStringLiteral("Data Pegawai Sudah Diperrbaharui");

// One refresh; the message the operator was shown last.
QString refresh(const QString& stationFolder, const QByteArray& document) {
    const Settings settings{kBenchUnitId, QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    const ServerCredentials credentials{QStringLiteral("bench"), QStringLiteral("not-checked")};
    // The reply from memory, on the requests' own thread, as a server's would come.
    ServerRequests requests(settings, credentials, [&document](const StopSignal&) {
        auto transport = std::make_unique<testing::FakeTransport>();
        transport->always(QStringLiteral("/ravo-api/index.php/FP_pegawai"), testing::FakeTransport::reply(document));
        return transport;
    });
    testing::FakeIndicators indicators;
    indicators.showServer(true);
    testing::ScriptedPrompt prompt({true});
    testing::RecordingProgress progress;
    CountingLog log;
    RosterRefresh refresh(stationFolder, requests, indicators, prompt, progress, log);
    bool finished = false;
    QObject::connect(&refresh, &RosterRefresh::finished, [&finished] { finished = true; });
    refresh.refreshRoster();
    (void)testing::spinUntil([&finished] { return finished; }, std::chrono::seconds(60));
    return prompt.shown.isEmpty() ? QString() : prompt.shown.last().text;
}

void BM_RosterRefresh(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    if (Status status = Store::createStoreFile(folder->path()); !status) {
        failRun(state, describeStatus(status));
        return;
    }
    const QByteArray document = rosterDocument(officeRoster(kEmployees));
    if (const QString shown = refresh(folder->path(), document); shown != kRefreshed) {
        failRun(state, QStringLiteral("the first refresh said: %1").arg(shown));
        return;
    }
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const QString shown = refresh(folder->path(), document);
        const double seconds = secondsBetween(start, Clock::now());
        StatusOr<qint64> employees = countRows(folder->path(), "SELECT count(*) FROM tbpegawai");
        if (shown != kRefreshed || !employees || *employees != kEmployees) {
            failRun(state,
                    QStringLiteral("refresh said \"%1\", roster holds %2").arg(shown).arg(employees ? *employees : -1));
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["reply_bytes"] = static_cast<double>(document.size());
    }
}
BENCHMARK(BM_RosterRefresh)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A reply of a million empty items, 7 MB: no roster, so it must be refused and the old roster kept, cheaply. The
// reader stops at its item bound instead of building every entry.
void BM_RosterGarbage(benchmark::State& state) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    if (Status status = Store::createStoreFile(folder->path()); !status) {
        failRun(state, describeStatus(status));
        return;
    }
    const QByteArray kept = rosterDocument(officeRoster(100));
    const QByteArray garbage = "<xml>" + QByteArray("<item/>").repeated(1000000) + "</xml>";
    if (const QString shown = refresh(folder->path(), kept); shown != kRefreshed) {
        failRun(state, QStringLiteral("the first refresh said: %1").arg(shown));
        return;
    }
    for (auto _ : state) {
        const qint64 residentBefore = residentKib();
        const Clock::time_point start = Clock::now();
        const QString shown = refresh(folder->path(), garbage);
        const double seconds = secondsBetween(start, Clock::now());
        StatusOr<qint64> employees = countRows(folder->path(), "SELECT count(*) FROM tbpegawai");
        if (shown == kRefreshed || !employees || *employees != 100) {
            failRun(state,
                    QStringLiteral("refresh said \"%1\", roster holds %2").arg(shown).arg(employees ? *employees : -1));
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["reply_bytes"] = static_cast<double>(garbage.size());
        // The process's peak, which a refresh above the resident size before it can only have raised.
        state.counters["peak_above_start_mib"] = static_cast<double>(peakResidentKib() - residentBefore) / 1024.0;
    }
}
BENCHMARK(BM_RosterGarbage)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
