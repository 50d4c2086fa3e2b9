// The delivery against servers that refuse, and against a server a fleet shares. Each station here is the
// station's own upload beside its window (BackgroundUpload with the real transport, its store, Timer4 every 15 s at
// a phase of its own, a punch stored now and then), in this process, against servers on loopback.
//
// Refusing servers: eight stations side by side, each against a server of its own answering every upload 401,
// 503, 200 "false", or reading it and resetting the connection, with 10 or 10,000 rows waiting and a punch every
// 5 s; the requests of the two minutes after each station's first, minute by minute.
//
// One refused row: the drain of 10,000 rows, one of them refused for itself (404) by the server, against the same
// drain with none refused, in each repetition.
//
// A fleet: 50 stations against one reference-server (32 workers), a punch every 10 s on each; the server goes away
// for 60 s (stopped, its port refusing connections), or hangs for 60 s (SIGSTOP: connections it had stay open,
// new ones queue and then time out), and comes back. From its return: the requests a second in the first 10 s,
// the time until every waiting punch is accepted, the rows the server got twice, and after the hang the time until
// each station saw the return.

#include "background_upload.h"
#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "fake_indicators.h"
#include "loopback.h"
#include "road_rig.h"
#include "scripted_http_server.h"
#include "status_words.h"
#include "store.h"
#include "synthetic_office.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <map>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kBacklog = 10000;

std::vector<StoredPunch> backlogRows() {
    return officeBacklogRows(kBacklog);
}

void pump(std::chrono::milliseconds duration) {
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

template <typename Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// One station's delivery: its folder with its store, the upload beside the window, Timer4 at a phase of its own.
class LiveDelivery {
public:
    // `rows`: a cached store to start from, or none for an empty one.
    static StatusOr<std::unique_ptr<LiveDelivery>> make(int index, const QString& serverHost,
                                                        const ServerCredentials& credentials,
                                                        const std::optional<QString>& rows) {
        auto delivery = std::unique_ptr<LiveDelivery>(new LiveDelivery(index));
        const QString folder = delivery->m_folder->path();
        if (Status made = rows ? copyStoreInto(*rows, folder) : Store::createStoreFile(folder); !made) {
            return made;
        }
        delivery->m_indicators.showServer(true);
        delivery->m_upload =
            std::make_unique<BackgroundUpload>(folder, Settings{kBenchUnitId, serverHost, QStringLiteral("127.0.0.1")},
                                               credentials, delivery->m_indicators, delivery->m_log);
        LiveDelivery* self = delivery.get();
        QObject::connect(self->m_upload.get(), &BackgroundUpload::runFinished,
                         [self](const UploadRunResult& result) { self->finished(result); });
        QObject::connect(&self->m_tick, &QTimer::timeout, [self] {
            self->m_tick.setInterval(15000);
            self->m_upload->onTick();
        });
        // A phase of its own, as the stations of a fleet start at their own times.
        self->m_tick.start(static_cast<int>(QRandomGenerator::global()->bounded(15000)));
        self->m_upload->requestRun();  // the rows waiting at the start
        return delivery;
    }

    ~LiveDelivery() {
        m_tick.stop();
        if (m_upload) {
            m_upload->stop();
        }
    }

    // A punch stored, as the capture stores it, and its run asked for.
    Status punch() {
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(m_folder->path());
        if (!store) {
            return store.status();
        }
        const QDateTime at = QDateTime(QDate(2026, 2, 2), QTime(7, 0)).addSecs(m_punches++);
        const Punch punch{QStringLiteral("8%1").arg(m_index, 3, 10, QChar(u'0')),
                          {at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute(),
                           at.time().second()},
                          kBenchUnitId};
        if (Status stored = (*store)->insertPunch(*buildRealtimePunch(punch)); !stored) {
            return stored;
        }
        ++m_stored;
        m_upload->requestRun();
        return Status::ok();
    }

    int stored() const { return m_stored; }
    qint64 pendingLeft() const { return m_pendingLeft; }
    // When a run first accepted a punch after the moment; none while none has.
    std::optional<Clock::time_point> firstAcceptedAfter(Clock::time_point moment) const {
        for (const auto& [at, accepted] : m_acceptedRuns) {
            if (at >= moment && accepted > 0) {
                return at;
            }
        }
        return std::nullopt;
    }
    // Punches stored since the last run's end: the run did not know them.
    bool drained() const { return m_pendingLeft == 0 && m_storedAtLastRun == m_stored; }

private:
    explicit LiveDelivery(int index) : m_index(index), m_folder(makeWorkFolder()) {}

    void finished(const UploadRunResult& result) {
        m_pendingLeft = result.pendingLeft;
        m_storedAtLastRun = m_stored;
        m_acceptedRuns.emplace_back(Clock::now(), result.accepted);
    }

    int m_index;
    std::unique_ptr<QTemporaryDir> m_folder;
    testing::FakeIndicators m_indicators;
    CountingLog m_log;
    std::unique_ptr<BackgroundUpload> m_upload;
    QTimer m_tick;
    int m_punches = 0;
    int m_stored = 0;
    int m_storedAtLastRun = -1;
    qint64 m_pendingLeft = -1;
    std::vector<std::pair<Clock::time_point, int>> m_acceptedRuns;
};

bool isUpload(const BenchProcess::Line& line) {
    return line.text.startsWith(QStringLiteral("POST "));
}

// ---- Refusing servers

struct RefusalCase {
    const char* name;
    QStringList serverOptions;  // reference-server's; none: a server that resets after reading
    bool reset;
    int backlog;
};

const RefusalCase kRefusals[] = {
    {"401_10", {QStringLiteral("--status"), QStringLiteral("401")}, false, 10},
    {"503_10", {QStringLiteral("--status"), QStringLiteral("503")}, false, 10},
    {"false_10", {QStringLiteral("--accept-reply"), QStringLiteral("false")}, false, 10},
    {"reset_10", {}, true, 10},
    {"401_10000", {QStringLiteral("--status"), QStringLiteral("401")}, false, kBacklog},
    {"503_10000", {QStringLiteral("--status"), QStringLiteral("503")}, false, kBacklog},
    {"false_10000", {QStringLiteral("--accept-reply"), QStringLiteral("false")}, false, kBacklog},
    {"reset_10000", {}, true, kBacklog},
};

constexpr auto kMinute = 60s;

void BM_DeliveryRefusals(benchmark::State& state) {
    StatusOr<QString> large = cachedStore(QStringLiteral("upload-backlog"), 0, backlogRows);
    StatusOr<QString> small = cachedStore(QStringLiteral("delivery-backlog-10"), 0, [] {
        std::vector<StoredPunch> rows = backlogRows();
        rows.resize(10);
        return rows;
    });
    if (!large || !small) {
        failRun(state, describeStatus(!large ? large.status() : small.status()));
        return;
    }
    for (auto _ : state) {
        const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
        struct Running {
            const RefusalCase* what;
            std::unique_ptr<RoadServer> server;
            std::unique_ptr<testing::ScriptedHttpServer> resetting;
            std::unique_ptr<LiveDelivery> station;
            std::optional<Clock::time_point> first;
        };
        std::vector<Running> running(std::size(kRefusals));
        for (size_t i = 0; i < running.size() && !state.error_occurred(); ++i) {
            Running& r = running[i];
            r.what = &kRefusals[i];
            QString host;
            ServerCredentials credentials{QStringLiteral("bench"), QStringLiteral("sandi")};
            if (r.what->reset) {
                r.resetting = std::make_unique<testing::ScriptedHttpServer>(testing::uniqueLoopbackAddress());
                r.resetting->setBehaviour(testing::ScriptedHttpServer::Behaviour::ResetAfterReceive);
                host = r.resetting->hostPort();
            } else {
                const QString folder = work->filePath(QString::number(i));
                QDir().mkpath(folder);
                r.server = std::make_unique<RoadServer>(folder, testing::uniqueLoopbackAddress());
                if (Status up = r.server->start(0, r.what->serverOptions); !up) {
                    failRun(state, describeStatus(up));
                    break;
                }
                host = r.server->host();
                credentials = r.server->credentials();
            }
            StatusOr<std::unique_ptr<LiveDelivery>> made = LiveDelivery::make(
                static_cast<int>(i), host, credentials, r.what->backlog == kBacklog ? *large : *small);
            if (!made) {
                failRun(state, describeStatus(made.status()));
                break;
            }
            r.station = std::move(made).value();
        }
        if (state.error_occurred()) {
            break;
        }
        // The times of each server's upload requests.
        const auto requestTimes = [](Running& r) {
            std::vector<Clock::time_point> times;
            if (r.resetting) {
                for (const auto& at : r.resetting->arrivals()) {
                    times.push_back(at);
                }
            } else {
                for (const BenchProcess::Line& line : r.server->process()->lines()) {
                    if (isUpload(line)) {
                        times.push_back(line.arrived);
                    }
                }
            }
            return times;
        };
        // Two minutes from each station's first request, a punch every 5 s on each.
        const Clock::time_point start = Clock::now();
        Clock::time_point nextPunch = start;
        for (;;) {
            bool allDone = true;
            for (Running& r : running) {
                if (!r.first) {
                    const std::vector<Clock::time_point> times = requestTimes(r);
                    if (!times.empty()) {
                        r.first = times.front();
                    }
                }
                allDone = allDone && r.first && Clock::now() > *r.first + 2 * kMinute;
            }
            if (allDone || Clock::now() > start + 4 * kMinute) {
                break;
            }
            if (Clock::now() >= nextPunch) {
                for (Running& r : running) {
                    (void)r.station->punch();
                }
                nextPunch += 5s;
            }
            pump(50ms);
        }
        for (Running& r : running) {
            if (!r.first) {
                failRun(state, QStringLiteral("station %1 sent nothing").arg(QString::fromLatin1(r.what->name)));
                break;
            }
            int firstMinute = 0;
            int secondMinute = 0;
            for (const Clock::time_point at : requestTimes(r)) {
                firstMinute += at >= *r.first && at < *r.first + kMinute ? 1 : 0;
                secondMinute += at >= *r.first + kMinute && at < *r.first + 2 * kMinute ? 1 : 0;
            }
            const std::string name = r.what->name;
            state.counters["first_minute_" + name] = firstMinute;
            state.counters["second_minute_" + name] = secondMinute;
            if (r.resetting) {
                std::map<QByteArray, int> times;
                int most = 0;
                for (const QByteArray& body : r.resetting->bodies()) {
                    most = std::max(most, ++times[body]);
                }
                state.counters["most_for_one_punch_" + name] = most;
            }
        }
        state.counters["punches_per_station"] = running.front().station->stored();
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_DeliveryRefusals)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- One refused row among 10,000

// The drain of a tick's run to its end, on a fresh copy of the backlog and one row of another employee; the seconds
// until only that row (refused), or none, is left.
StatusOr<double> drain(const QString& cachedStore, RoadServer& server, bool refuseOne) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    if (Status status = copyStoreInto(cachedStore, folder->path()); !status) {
        return status;
    }
    {
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder->path());
        if (!store) {
            return store.status();
        }
        // The row the server does not know: an employee of its own, beside the backlog.
        const StoredPunch unknown = *buildRealtimePunch({QStringLiteral("99999"), {2026, 1, 5, 7, 0, 0}, kBenchUnitId});
        if (Status stored = (*store)->insertPunch(unknown); !stored) {
            return stored;
        }
    }
    testing::FakeIndicators indicators;
    indicators.showServer(true);
    CountingLog log;
    BackgroundUpload upload(folder->path(), Settings{kBenchUnitId, server.host(), QStringLiteral("127.0.0.1")},
                            server.credentials(), indicators, log);
    std::optional<UploadRunResult> result;
    QObject::connect(&upload, &BackgroundUpload::runFinished, [&result](const UploadRunResult& r) { result = r; });
    const Clock::time_point start = Clock::now();
    upload.onTick();
    if (!pumpUntil([&] { return result.has_value(); }, 120s)) {
        return Status::error(QStringLiteral("the drain did not end"));
    }
    const double seconds = secondsBetween(start, Clock::now());
    if (result->pendingLeft != (refuseOne ? 1 : 0)) {
        return Status::error(QStringLiteral("%1 rows left after the drain").arg(result->pendingLeft));
    }
    return seconds;
}

void BM_DeliveryOneRefused(benchmark::State& state) {
    StatusOr<QString> cached = cachedStore(QStringLiteral("upload-backlog"), 0, backlogRows);
    if (!cached) {
        failRun(state, describeStatus(cached.status()));
        return;
    }
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    RoadServer refusing(work->filePath(QStringLiteral("refusing")), testing::uniqueLoopbackAddress());
    RoadServer taking(work->filePath(QStringLiteral("taking")), testing::uniqueLoopbackAddress());
    QDir().mkpath(work->filePath(QStringLiteral("refusing")));
    QDir().mkpath(work->filePath(QStringLiteral("taking")));
    if (Status up = refusing.start(0, {QStringLiteral("--refuse-finger"), QStringLiteral("99999")}); !up) {
        failRun(state, describeStatus(up));
        return;
    }
    if (Status up = taking.start(); !up) {
        failRun(state, describeStatus(up));
        return;
    }
    for (auto _ : state) {
        const StatusOr<double> withRefused = drain(*cached, refusing, true);
        const StatusOr<double> without = drain(*cached, taking, false);
        if (!withRefused || !without) {
            failRun(state, describeStatus(!withRefused ? withRefused.status() : without.status()));
            break;
        }
        state.SetIterationTime(*withRefused);
        state.counters["drain_one_refused_s"] = *withRefused;
        state.counters["drain_none_refused_s"] = *without;
        state.counters["one_refused_vs_none"] = *withRefused / *without;
    }
}
BENCHMARK(BM_DeliveryOneRefused)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- A fleet against one server

constexpr int kFleet = 50;
constexpr auto kAway = 60s;

// The bodies the server took more than once.
int takenTwice(const QString& recordsFile) {
    QFile file(recordsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    std::map<QString, int> seen;
    int twice = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            twice += ++seen[QJsonDocument::fromJson(line).object().value(QStringLiteral("body")).toString()] == 2;
        }
    }
    return twice;
}

// `hang`: the server hangs instead of going away.
void BM_DeliveryFleet(benchmark::State& state, bool hang) {
    for (auto _ : state) {
        const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
        RoadServer server(work->path(), testing::uniqueLoopbackAddress());
        if (Status up = server.start(0, {}, true); !up) {
            failRun(state, describeStatus(up));
            break;
        }
        std::vector<std::unique_ptr<LiveDelivery>> fleet;
        for (int i = 0; i < kFleet; ++i) {
            StatusOr<std::unique_ptr<LiveDelivery>> made =
                LiveDelivery::make(i, server.host(), server.credentials(), std::nullopt);
            if (!made) {
                failRun(state, describeStatus(made.status()));
                break;
            }
            fleet.push_back(std::move(made).value());
        }
        if (state.error_occurred()) {
            break;
        }
        // A punch every 10 s on each station, at a phase of its own; 20 s of that before the fault.
        std::vector<Clock::time_point> nextPunch;
        for (int i = 0; i < kFleet; ++i) {
            nextPunch.push_back(Clock::now() + std::chrono::milliseconds(i * 10000 / kFleet));
        }
        const auto punchWhileUntil = [&](Clock::time_point until) {
            while (Clock::now() < until) {
                for (int i = 0; i < kFleet; ++i) {
                    if (Clock::now() >= nextPunch[i]) {
                        (void)fleet[i]->punch();
                        nextPunch[i] += 10s;
                    }
                }
                pump(20ms);
            }
        };
        punchWhileUntil(Clock::now() + 20s);

        Clock::time_point back;
        const size_t linesBefore = server.process()->lineCount();
        if (hang) {
            ::kill(server.process()->pid(), SIGSTOP);
            punchWhileUntil(Clock::now() + kAway);
            back = Clock::now();
            ::kill(server.process()->pid(), SIGCONT);
        } else {
            const quint16 port = server.port();
            (void)server.stop();
            punchWhileUntil(Clock::now() + kAway);
            if (Status up = server.start(port, {}, true); !up) {
                failRun(state, describeStatus(up));
                break;
            }
            back = server.listeningSince();
        }
        // Which stations had punches waiting when it came back.
        std::vector<bool> waiting;
        for (const auto& station : fleet) {
            waiting.push_back(!station->drained());
        }
        const bool allIn = pumpUntil(
            [&] { return std::all_of(fleet.begin(), fleet.end(), [](const auto& s) { return s->drained(); }); }, 90s);
        const double allAccepted = secondsBetween(back, Clock::now());
        int firstTenSeconds = 0;
        for (const BenchProcess::Line& line : server.process()->lines(hang ? linesBefore : 0)) {
            firstTenSeconds += isUpload(line) && line.arrived >= back && line.arrived < back + 10s ? 1 : 0;
        }
        double slowestNotice = 0;
        int unseen = 0;
        for (int i = 0; i < kFleet; ++i) {
            if (!waiting[i]) {
                continue;
            }
            if (const std::optional<Clock::time_point> seen = fleet[i]->firstAcceptedAfter(back)) {
                slowestNotice = std::max(slowestNotice, secondsBetween(back, *seen));
            } else {
                ++unseen;
            }
        }
        int punches = 0;
        for (const auto& station : fleet) {
            punches += station->stored();
        }
        fleet.clear();  // their uploads stop before the server goes
        state.counters["requests_per_s_first_10s"] = firstTenSeconds / 10.0;
        state.counters["all_accepted_s"] = allIn ? allAccepted : -1;
        state.counters["sent_twice"] = takenTwice(server.recordsFile());
        state.counters["stations_waiting"] = static_cast<double>(std::count(waiting.begin(), waiting.end(), true));
        state.counters["slowest_notice_s"] = slowestNotice;
        state.counters["unseen"] = unseen;
        state.counters["punches"] = punches;
        state.SetIterationTime(allIn ? allAccepted : 90);
    }
}
BENCHMARK_CAPTURE(BM_DeliveryFleet, outage, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeliveryFleet, hang, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
