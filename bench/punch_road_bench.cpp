// The road of a punch through the real station while its peers misbehave: terminal-sim makes a punch every 250 ms,
// and each punch is timed from the moment it was asked of the simulator to its line on the station's service log
// (punch -> activity line) and to its row committed in tbvokt (punch -> committed row, read by polling the
// database). The same workload runs with everything healthy and under four faults:
//
//   server_hangs            the server accepts connections and never answers
//   slow_server_backlog     the server answers each POST after 9 s, with 300 rows pending at the start
//   silent_name_service     the server is given by name and the name server never answers (in a private network
//                           namespace whose resolv.conf points at a UDP listener on loopback that drops every
//                           query; needs root and unshare, skipped with the reason otherwise)
//   stdout_stalled          the station's standard output is a pipe nobody reads
//
// A punch never seen within the observation counts with the time it was waited for, so such a figure is a lower
// bound (the "unseen" counters say how many). With standard output stalled no line can be seen: the line comes
// right before the insert in the same handler, so the row's figure bounds it.

#include "attendance_record.h"
#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "credentials.h"
#include "loopback.h"
#include "silent_listener.h"
#include "silent_name_service.h"
#include "synthetic_office.h"
#include "terminal_control.h"
#include "text.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

enum class Fault { None, ServerHangs, SlowServerBacklog, SilentNameService, StdoutStalled };

constexpr auto kPunchEvery = 250ms;
// Long enough to take in the upload ticks at 15, 30 and 45 s and the server checks every 10 s.
constexpr auto kObservation = 50s;
// After the last punch, how long a punch may still come before it counts as unseen.
constexpr auto kStraggle = 15s;
constexpr int kBacklogRows = 300;
constexpr char kNamespaceMark[] = "STATION_BENCH_NETNS";
// The name the station is given for its server in the silent name service case; never answered.
constexpr char kServerName[] = "presensi.bench.invalid";

QString stamp(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Date and time as the punch line shows them: no leading zeros.
QString shownStamp(const QDateTime& at) {
    const QDate d = at.date();
    const QTime t = at.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

struct Punch {
    QString enroll;
    QDateTime at;
    QString storedData;  // trimmed
    Clock::time_point asked;
    std::optional<Clock::time_point> line;
    std::optional<Clock::time_point> row;
};

// Polls tbvokt for new rows, noting when each stored form first appeared.
class RowWatcher {
public:
    explicit RowWatcher(const QString& storeFile) {
        if (sqlite3_open_v2(QFile::encodeName(storeFile).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK ||
            sqlite3_prepare_v2(m_db, "SELECT ID, data FROM tbvokt WHERE ID > ?1 ORDER BY ID", -1, &m_query, nullptr) !=
                SQLITE_OK) {
            return;
        }
        sqlite3_busy_timeout(m_db, 50);
        m_thread = std::thread([this] { run(); });
    }
    ~RowWatcher() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        sqlite3_finalize(m_query);
        sqlite3_close_v2(m_db);
    }
    RowWatcher(const RowWatcher&) = delete;
    RowWatcher& operator=(const RowWatcher&) = delete;

    bool ok() const { return m_query != nullptr; }
    std::optional<Clock::time_point> seen(const QString& data) {
        std::lock_guard lock(m_mutex);
        const auto it = m_seen.constFind(data);
        return it == m_seen.constEnd() ? std::nullopt : std::optional(*it);
    }

private:
    void run() {
        qint64 last = 0;
        while (!m_stop) {
            sqlite3_bind_int64(m_query, 1, last);
            while (sqlite3_step(m_query) == SQLITE_ROW) {
                last = sqlite3_column_int64(m_query, 0);
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_query, 1));
                const QString data = trimSpaces(QString::fromUtf8(text != nullptr ? text : ""));
                std::lock_guard lock(m_mutex);
                m_seen.insert(data, Clock::now());
            }
            sqlite3_reset(m_query);
            std::this_thread::sleep_for(5ms);
        }
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_query = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    QHash<QString, Clock::time_point> m_seen;
};

struct RoadFigures {
    double lineP50 = 0, lineP99 = 0, rowP50 = 0, rowP99 = 0;
    int lineUnseen = 0, rowUnseen = 0, punches = 0;
    double stopMs = 0;
    int exitCode = -1;
};

// One station with its terminal and server, the fault in place from the start.
StatusOr<RoadFigures> runRoad(Fault fault) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString folder = work->filePath(QStringLiteral("station"));
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    const QString serverAddress = testing::uniqueLoopbackAddress();

    std::unique_ptr<testing::SilentNameServer> nameServer;
    if (fault == Fault::SilentNameService) {
        nameServer = std::make_unique<testing::SilentNameServer>();
        if (!nameServer->error().isEmpty()) {
            return Status::error(nameServer->error());
        }
    }

    BenchProcess terminal(
        programPath(QStringLiteral("terminal-sim")),
        {QStringLiteral("--listen"), terminalAddress, QStringLiteral("--port"), QString::number(kTerminalPort)},
        BenchProcess::Options{{}, true, false});
    if (!terminal.waitForLine(QStringLiteral("listening "), 10s)) {
        return Status::error(QStringLiteral("terminal-sim did not start: %1").arg(terminal.standardError()));
    }

    // The server, with a password for this run only.
    const ServerCredentials credentials{QStringLiteral("bench"),
                                        QString::number(QRandomGenerator::system()->generate64(), 36)};
    std::unique_ptr<testing::SilentListener> hanging;
    std::unique_ptr<BenchProcess> server;
    QString serverHost;
    if (fault == Fault::ServerHangs) {
        hanging = std::make_unique<testing::SilentListener>(serverAddress);
        serverHost = hanging->hostPort();
    } else {
        const QString passwordFile = work->filePath(QStringLiteral("password"));
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            file.write((credentials.userName + u':' + credentials.password).toUtf8()) < 0) {
            return Status::error(QStringLiteral("cannot write %1").arg(passwordFile));
        }
        file.close();
        QStringList arguments{QStringLiteral("--listen"),        serverAddress,
                              QStringLiteral("--port"),          QStringLiteral("0"),
                              QStringLiteral("--password-file"), passwordFile};
        if (fault == Fault::SlowServerBacklog) {
            arguments << QStringLiteral("--delay-ms") << QStringLiteral("9000");
        }
        server = std::make_unique<BenchProcess>(programPath(QStringLiteral("reference-server")), arguments);
        const std::optional<BenchProcess::Line> listening = server->waitForLine(QStringLiteral("listening "), 10s);
        if (!listening) {
            return Status::error(QStringLiteral("reference-server did not start: %1").arg(server->standardError()));
        }
        serverHost = listening->text.mid(QStringLiteral("listening ").size()).trimmed();
        if (fault == Fault::SilentNameService) {
            serverHost = QString::fromLatin1(kServerName) + serverHost.mid(serverHost.lastIndexOf(u':'));
        }
    }

    if (Status made = initBenchStation(folder, kBenchUnitId, serverHost, terminalAddress, credentials); !made) {
        return made;
    }
    if (fault == Fault::SlowServerBacklog) {
        std::vector<StoredPunch> rows;
        for (int k = 0; k < kBacklogRows; ++k) {
            rows.push_back(
                *buildRealtimePunch({QString::number(2000 + k), 2025, 12, 1, 7, k / 60, k % 60, kBenchUnitId}));
        }
        if (Status added = addPunches(storeFileIn(folder), rows, 0); !added) {
            return added;
        }
    }

    BenchProcess station(
        programPath(QStringLiteral("attendance-station")), {QStringLiteral("--dir"), folder},
        BenchProcess::Options{{QStringLiteral("QT_QPA_PLATFORM=offscreen")}, false, fault == Fault::StdoutStalled});
    if (!terminal.waitForLine(QStringLiteral("op arm 1 1"), 30s)) {
        return Status::error(
            QStringLiteral("the station did not connect to the terminal: %1").arg(station.standardError().right(2000)));
    }
    RowWatcher rows(storeFileIn(folder));
    if (!rows.ok()) {
        return Status::error(QStringLiteral("cannot watch the station's database"));
    }

    // The punches, each a second apart in the terminal's time so that every record is distinct.
    std::vector<Punch> punches;
    const QDateTime first(QDate(2026, 1, 5), QTime(8, 0, 0));
    const Clock::time_point start = Clock::now();
    for (int i = 0; Clock::now() - start < kObservation; ++i) {
        Punch p;
        p.enroll = QString::number(kFirstEnrollNumber + i % 50);
        p.at = first.addSecs(i);
        const QDate d = p.at.date();
        const QTime t = p.at.time();
        p.storedData = trimSpaces(
            buildRealtimePunch({p.enroll, d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), kBenchUnitId})
                ->data);
        p.asked = Clock::now();
        if (!terminal.writeInput((QStringLiteral("punch %1 %2\n").arg(p.enroll, stamp(p.at))).toUtf8())) {
            return Status::error(QStringLiteral("terminal-sim stopped taking commands"));
        }
        punches.push_back(p);
        std::this_thread::sleep_until(start + kPunchEvery * (i + 1));
    }

    // What came, until every punch was seen or the stragglers' time is up.
    const Clock::time_point lastAsked = punches.back().asked;
    for (;;) {
        bool all = true;
        QHash<QString, Clock::time_point> lineTimes;
        for (const BenchProcess::Line& line : station.lines()) {
            const qsizetype gap = line.text.lastIndexOf(QStringLiteral("     "));
            if (gap > 0 && line.text.contains(QStringLiteral(" activity: "))) {
                lineTimes.insert(line.text.mid(gap + 5), line.arrived);
            }
        }
        for (Punch& p : punches) {
            if (!p.line) {
                if (auto it = lineTimes.constFind(shownStamp(p.at)); it != lineTimes.constEnd()) {
                    p.line = *it;
                }
            }
            if (!p.row) {
                p.row = rows.seen(p.storedData);
            }
            all = all && p.row && (p.line || fault == Fault::StdoutStalled);
        }
        if (all || Clock::now() > lastAsked + kStraggle) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }

    RoadFigures figures;
    const Clock::time_point stopAsked = Clock::now();
    figures.exitCode = station.stop(10s);
    figures.stopMs = 1000 * secondsBetween(stopAsked, Clock::now());

    const Clock::time_point horizon = stopAsked;
    std::vector<double> lineMs;
    std::vector<double> rowMs;
    for (const Punch& p : punches) {
        // Unseen: the time it was waited for, a lower bound.
        const Clock::time_point line =
            fault == Fault::StdoutStalled ? p.row.value_or(horizon) : p.line.value_or(horizon);
        lineMs.push_back(1000 * secondsBetween(p.asked, line));
        rowMs.push_back(1000 * secondsBetween(p.asked, p.row.value_or(horizon)));
        figures.lineUnseen += (fault == Fault::StdoutStalled ? p.row : p.line) ? 0 : 1;
        figures.rowUnseen += p.row ? 0 : 1;
    }
    figures.punches = static_cast<int>(punches.size());
    figures.lineP50 = percentile(lineMs, 0.50);
    figures.lineP99 = percentile(lineMs, 0.99);
    figures.rowP50 = percentile(rowMs, 0.50);
    figures.rowP99 = percentile(rowMs, 0.99);
    if (nameServer && nameServer->queries() == 0) {
        return Status::error(QStringLiteral("the silent name server got no query: the case did not happen"));
    }
    return figures;
}

void report(benchmark::State& state, const RoadFigures& f) {
    state.counters["line_p50_ms"] = f.lineP50;
    state.counters["line_p99_ms"] = f.lineP99;
    state.counters["row_p50_ms"] = f.rowP50;
    state.counters["row_p99_ms"] = f.rowP99;
    state.counters["line_unseen"] = f.lineUnseen;
    state.counters["row_unseen"] = f.rowUnseen;
    state.counters["punches"] = f.punches;
    state.counters["stop_ms"] = f.stopMs;
    state.counters["exit_code"] = f.exitCode;
}

// Runs this very benchmark again inside a private network and mount namespace whose resolv.conf names the silent
// name server, and takes its counters. The reason it cannot, or empty.
QString runInPrivateNamespace(benchmark::State& state, const char* name) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString json = work->filePath(QStringLiteral("inner.json"));
    QProcess inner;
    if (const QString why = testing::startInSilentNamespace(
            inner, work->path(), kNamespaceMark,
            {QStringLiteral("--benchmark_filter=^%1(/|$)").arg(QString::fromLatin1(name)),
             QStringLiteral("--benchmark_out=%1").arg(json), QStringLiteral("--benchmark_out_format=json")});
        !why.isEmpty()) {
        return why;
    }
    if (!inner.waitForFinished(300000) || inner.exitStatus() != QProcess::NormalExit || inner.exitCode() != 0) {
        return QStringLiteral("the run in a private namespace failed: %1")
            .arg(QString::fromLocal8Bit(inner.readAllStandardError()).right(1000));
    }
    QFile out(json);
    if (!out.open(QIODevice::ReadOnly)) {
        return QStringLiteral("the run in a private namespace left no result");
    }
    const QJsonArray benchmarks =
        QJsonDocument::fromJson(out.readAll()).object().value(QStringLiteral("benchmarks")).toArray();
    if (benchmarks.isEmpty()) {
        return QStringLiteral("the run in a private namespace reported nothing");
    }
    const QJsonObject result = benchmarks.first().toObject();
    if (result.value(QStringLiteral("error_occurred")).toBool()) {
        return result.value(QStringLiteral("error_message")).toString();
    }
    for (const char* counter : {"line_p50_ms", "line_p99_ms", "row_p50_ms", "row_p99_ms", "line_unseen", "row_unseen",
                                "punches", "stop_ms", "exit_code"}) {
        state.counters[counter] = result.value(QString::fromLatin1(counter)).toDouble();
    }
    return QString();
}

void BM_PunchRoad(benchmark::State& state, const char* name, Fault fault) {
    for (auto _ : state) {
        if (fault == Fault::SilentNameService && qEnvironmentVariableIsEmpty(kNamespaceMark)) {
            if (const QString why = runInPrivateNamespace(state, name); !why.isEmpty()) {
                // Reported as skipped, with the reason, not as a failure of the station.
                state.counters["skipped"] = 1;
                state.SetLabel(("skipped: " + why).toStdString());
            }
            state.SetIterationTime(1);
            continue;
        }
        if (fault == Fault::SilentNameService) {
            if (const QString why = testing::silentNamespaceProblem(); !why.isEmpty()) {
                failRun(state, QStringLiteral("refusing to simulate a silent name service here: %1").arg(why));
                break;
            }
        }
        StatusOr<RoadFigures> figures = runRoad(fault);
        if (!figures) {
            failRun(state, figures.status().message());
            break;
        }
        report(state, *figures);
        state.SetIterationTime(std::chrono::duration<double>(kObservation).count());
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    const std::pair<const char*, Fault> cases[] = {
        {"BM_PunchRoad/healthy", Fault::None},
        {"BM_PunchRoad/server_hangs", Fault::ServerHangs},
        {"BM_PunchRoad/slow_server_backlog", Fault::SlowServerBacklog},
        {"BM_PunchRoad/silent_name_service", Fault::SilentNameService},
        {"BM_PunchRoad/stdout_stalled", Fault::StdoutStalled},
    };
    for (const auto& [name, fault] : cases) {
        benchmark::RegisterBenchmark(name, BM_PunchRoad, name, fault)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace station::bench
