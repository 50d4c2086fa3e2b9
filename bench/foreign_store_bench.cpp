// A database the station did not make: the three tables alone, as another program leaves them, with 100,000
// accepted rows, and a terminal holding 3,000 entries the store does not. The real station opens it, adds its own
// indexes and tables at its start, and its back-fill at the first link up brings the 3,000 in while a punch is
// asked of the simulator every 25 ms, each timed to its activity line. Beside it, in every round, the same rows in
// a database station-setup init made: the back-fill's reference. The back-fill's time runs from the simulator's
// load of its log to the back-fill's line; the start's addition of the indexes is read from the service log.

#include "bench_store.h"
#include "bench_support.h"
#include "loopback.h"
#include "road_rig.h"
#include "status_words.h"
#include "synthetic_office.h"

#include <QFile>
#include <QRegularExpression>

#include <thread>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kStoredRows = 100000;
constexpr int kNewEntries = 3000;
constexpr int kRounds = 8;  // the back-fill lasts a fraction of a second: enough punches for a p99
constexpr auto kPunchEvery = 25ms;
constexpr auto kStraggle = 15s;
const QString kBackFillLine = QStringLiteral("presensi dari Mesin FP yang belum tersimpan sudah diambil");

// The terminal's log: entries of office punches beyond those the store holds.
const std::vector<AttendanceLogEntry>& terminalLog() {
    static const std::vector<AttendanceLogEntry> entries = [] {
        std::vector<AttendanceLogEntry> log;
        for (qint64 k = 0; k < kNewEntries; ++k) {
            log.push_back(toLogEntry(officePunch(kStoredRows + k)));
        }
        return log;
    }();
    return entries;
}

// Replaces the folder's database with the three tables alone, as another program makes them, holding the office's
// first kStoredRows punches, accepted.
Status makeForeignStore(const QString& storeFile) {
    for (const QString& part : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(storeFile + part);
    }
    QFile created(storeFile);
    if (!created.open(QIODevice::WriteOnly) ||
        !created.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return Status::error(QStringLiteral("cannot create %1").arg(storeFile));
    }
    created.close();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(storeFile).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return Status::error(QStringLiteral("cannot open %1").arg(storeFile));
    }
    const auto run = [db](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    bool ok = run("PRAGMA synchronous=OFF") &&
              run("CREATE TABLE tbpegawai (nip TEXT, nama TEXT, golongan TEXT, ruang TEXT, fingerid TEXT)") &&
              run("CREATE TABLE tbvokt (ID INTEGER PRIMARY KEY AUTOINCREMENT, tanggal TEXT, data TEXT, jml INTEGER)") &&
              run("CREATE TABLE tmptableku (ID INTEGER PRIMARY KEY, data TEXT)") && run("BEGIN");
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO tbvokt (tanggal, data, jml) VALUES (?1, ?2, 1)", -1, &insert,
                                  nullptr) == SQLITE_OK;
    for (qint64 k = 0; ok && k < kStoredRows; ++k) {
        const StoredPunch row = *buildRealtimePunch(officePunch(k));
        const QByteArray tanggal = row.tanggal.toUtf8();
        const QByteArray data = row.data.toUtf8();
        sqlite3_bind_text(insert, 1, tanggal.constData(), static_cast<int>(tanggal.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && run("COMMIT");
    sqlite3_close(db);
    return ok ? Status::ok() : Status::error(QStringLiteral("filling %1 failed").arg(storeFile));
}

struct BackFillRun {
    std::vector<double> lineMs;
    int unseen = 0;
    double backFillSeconds = 0;  // the simulator's load to the back-fill's line
    double indexSeconds = -1;    // what the start's addition of the station's indexes took, as it says
};

StatusOr<BackFillRun> runOnce(bool foreign, int firstPunch) {
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString folder = work->filePath(QStringLiteral("station"));
    const QString terminalAddress = testing::uniqueLoopbackAddress();
    StatusOr<std::unique_ptr<BenchProcess>> started = startTerminal(terminalAddress, terminalLog());
    if (!started) {
        return started.status();
    }
    BenchProcess& terminal = **started;
    RoadServer server(work->path(), testing::uniqueLoopbackAddress());
    if (Status up = server.start(); !up) {
        return up;
    }
    if (Status made = makeRoadStation(folder, terminalAddress, server.host(), server.credentials()); !made) {
        return made;
    }
    if (Status filled = foreign ? makeForeignStore(storeFileIn(folder))
                                : addPunches(
                                      storeFileIn(folder), kStoredRows,
                                      [](qint64 k) { return *buildRealtimePunch(officePunch(k)); }, 1);
        !filled) {
        return filled;
    }

    const size_t before = terminal.lineCount();
    const std::unique_ptr<BenchProcess> station = startStation(folder);
    const std::optional<BenchProcess::Line> load = terminal.waitForLine(QStringLiteral("op load "), 60s, before);
    if (!load) {
        return Status::error(QStringLiteral("the station did not read the terminal's log: %1")
                                 .arg(station->standardError().right(2000)));
    }
    std::vector<RoadPunch> punches;
    std::optional<Clock::time_point> readEnded;
    size_t scanned = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0;; ++i) {
        const size_t upTo = station->lineCount();
        if (std::optional<BenchProcess::Line> line = station->waitForLine(kBackFillLine, 0ms, scanned)) {
            readEnded = line->arrived;
            break;
        }
        scanned = upTo;
        if (Clock::now() - start > 120s) {
            return Status::error(QStringLiteral("the back-fill did not end within two minutes"));
        }
        RoadPunch p = roadPunch(firstPunch + i);
        if (!askPunch(terminal, p)) {
            return Status::error(QStringLiteral("terminal-sim stopped taking commands"));
        }
        punches.push_back(p);
        std::this_thread::sleep_until(start + kPunchEvery * (i + 1));
    }
    std::erase_if(punches, [&](const RoadPunch& p) { return p.asked >= *readEnded; });
    if (punches.empty()) {
        return Status::error(QStringLiteral("no punch was made during the back-fill"));
    }
    const Clock::time_point lastAsked = punches.back().asked;
    for (;;) {
        notePunches(punches, *station, nullptr, nullptr);
        if (std::all_of(punches.begin(), punches.end(), [](const RoadPunch& p) { return p.line.has_value(); }) ||
            Clock::now() > lastAsked + kStraggle) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const Clock::time_point horizon = Clock::now();
    BackFillRun run;
    static const QRegularExpression added(QStringLiteral("database: added .* in ([0-9.]+) s"));
    for (const BenchProcess::Line& line : station->lines()) {
        if (const QRegularExpressionMatch match = added.match(line.text); match.hasMatch()) {
            run.indexSeconds = match.captured(1).toDouble();
        }
    }
    (void)station->stop(10s);
    if (foreign && run.indexSeconds < 0) {
        return Status::error(QStringLiteral("the station did not say it added its indexes"));
    }
    for (const RoadPunch& p : punches) {
        run.lineMs.push_back(1000 * secondsBetween(p.asked, p.line.value_or(horizon)));
        run.unseen += p.line ? 0 : 1;
    }
    run.backFillSeconds = secondsBetween(load->arrived, *readEnded);
    return run;
}

void BM_ForeignStoreBackFill(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> foreignLine, ownLine, foreignSeconds, ownSeconds, indexSeconds;
        int foreignUnseen = 0;
        int punchNumber = 0;
        for (int round = 0; round < kRounds && !state.error_occurred(); ++round) {
            for (const bool foreign : {false, true}) {
                StatusOr<BackFillRun> run = runOnce(foreign, punchNumber);
                if (!run) {
                    failRun(state, describeStatus(run.status()));
                    break;
                }
                punchNumber += 10000;
                auto& lines = foreign ? foreignLine : ownLine;
                lines.insert(lines.end(), run->lineMs.begin(), run->lineMs.end());
                (foreign ? foreignSeconds : ownSeconds).push_back(run->backFillSeconds);
                if (foreign) {
                    foreignUnseen += run->unseen;
                    indexSeconds.push_back(run->indexSeconds);
                }
            }
        }
        if (state.error_occurred()) {
            break;
        }
        state.counters["foreign_punches"] = static_cast<double>(foreignLine.size());
        state.counters["foreign_line_p50_ms"] = percentile(foreignLine, 0.50);
        state.counters["foreign_line_p99_ms"] = percentile(foreignLine, 0.99);
        state.counters["foreign_unseen"] = foreignUnseen;
        state.counters["own_line_p99_ms"] = percentile(ownLine, 0.99);
        state.counters["foreign_back_fill_seconds"] = percentile(foreignSeconds, 0.50);
        state.counters["own_back_fill_seconds"] = percentile(ownSeconds, 0.50);
        state.counters["index_seconds"] = percentile(indexSeconds, 0.50);
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_ForeignStoreBackFill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
