// station-setup status beside a running station, in each trouble a monitoring job must tell apart: the real station
// with its terminal-sim and a reference-server (or nothing) at the server address, judged the way a monitoring job
// runs it. Every case reads all three views of one look: the exit status and the first line of the plain output,
// the JSON with its problems, and the node_exporter textfile.

#include "fault_rig.h"
#include "loopback.h"
#include "reporting_station.h"
#include "station_state_file.h"
#include "status_look.h"
#include "store.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <optional>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

// The station checks the server at its first server tick, 10 s after the start, and uploads only once it answers.
constexpr auto kServerAnswersTimeout = 25s;
// A state file written at most once a second; a change reaches it within that, plus a slow machine's margin.
constexpr auto kReportTimeout = 10s;
// Bounds of the looks below: short, so that each case is over within half a minute, and far enough apart from the
// moment a look is taken that a slow machine does not blur "before" into "after".
constexpr qint64 kMaxDownSeconds = 6;
constexpr qint64 kMaxPendingAgeSeconds = 4;

QString seconds(qint64 n) {
    return QString::number(n) + u's';
}

// The metrics of a node_exporter textfile: the gauge's name without "attendance_station_" to its value, with the
// labels each sample carries.
struct Metrics {
    QHash<QString, double> gauges;
    QStringList folders;
    QList<QHash<QString, QString>> labels;  // of each sample, in order
    QString text;

    bool has(const QString& name) const { return gauges.contains(name); }
    double operator[](const QString& name) const { return gauges.value(name, -1); }
};

Metrics readMetrics(const QString& path) {
    Metrics metrics;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return metrics;
    }
    metrics.text = QString::fromUtf8(file.readAll());
    const QString prefix = QStringLiteral("attendance_station_");
    for (const QString& line : metrics.text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#')) {
            continue;
        }
        const qsizetype brace = line.indexOf(u'{');
        const qsizetype space = line.lastIndexOf(u' ');
        if (!line.startsWith(prefix) || brace < 0 || space < brace) {
            metrics.gauges.insert(QStringLiteral("unreadable line: ") + line, 0);
            continue;
        }
        metrics.gauges.insert(line.mid(prefix.size(), brace - prefix.size()), line.mid(space + 1).toDouble());
        // name="value" pairs; the values written here hold no quote or comma.
        QHash<QString, QString> labels;
        static const QRegularExpression pair(QStringLiteral("(\\w+)=\"([^\"]*)\""));
        for (const QRegularExpressionMatch& match : pair.globalMatch(line.mid(brace, space - brace))) {
            labels.insert(match.captured(1), match.captured(2));
        }
        metrics.folders.append(labels.value(QStringLiteral("folder"), line.mid(brace, space - brace)));
        metrics.labels.append(labels);
    }
    return metrics;
}

// One look at a folder in its three views: `status --json --prometheus FILE`, then plain `status`, with the same
// limits.
struct StatusViews {
    StatusLook json;
    Metrics metrics;
    int plainExit = -1;
    QString firstLine;
    QString plain;

    std::string shown() const { return json.shown() + "\nplain:\n" + plain.toStdString(); }
    // A time of the JSON (the look's own, or one of the station's report), or an invalid one.
    QDateTime time(const QJsonValue& value) const {
        return readIsoTimeWithOffset(value.toString()).value_or(QDateTime());
    }
    QJsonObject station() const { return json.json.value(QStringLiteral("station")).toObject(); }
    QDateTime lookedAt() const { return time(json.json.value(QStringLiteral("time"))); }
};

StatusViews viewStatus(const QString& folder, const QString& metricsFile, const QStringList& limits = {}) {
    StatusViews views;
    QFile::remove(metricsFile);
    views.json = lookAtStation(folder, QStringList{QStringLiteral("--prometheus"), metricsFile} + limits);
    views.metrics = readMetrics(metricsFile);
    const ProgramRun plain =
        runProgram(QStringLiteral("station-setup"),
                   QStringList{QStringLiteral("status"), QStringLiteral("--dir"), folder} + limits, {}, 20s);
    views.plainExit = plain.exitCode;
    views.plain = plain.out;
    views.firstLine = plain.out.section(u'\n', 0, 0);
    // The three views of one look agree on the state, whatever the case.
    const int exitCode = views.json.exitCode;
    EXPECT_EQ(views.json.json.value(QStringLiteral("exitStatus")).toInt(-1), exitCode) << views.shown();
    EXPECT_EQ(views.plainExit, exitCode) << views.shown();
    EXPECT_EQ(views.metrics[QStringLiteral("status")], exitCode) << views.metrics.text.toStdString();
    const QString stateWord = QStringLiteral("ATTENDANCE %1 - ").arg(views.json.state());
    EXPECT_TRUE(views.json.summary().startsWith(stateWord)) << views.shown();
    EXPECT_TRUE(views.firstLine.startsWith(stateWord)) << views.shown();
    return views;
}

// Waits until the folder's state file says what the condition wants; the event loop runs meanwhile, so that the
// programs' output is read. The last report read, or none when none came in time.
std::optional<StationReport> waitForReport(const QString& folder,
                                           const std::function<bool(const StationReport&)>& wanted,
                                           std::chrono::milliseconds timeout = kReportTimeout) {
    std::optional<StationReport> last;
    const bool came = pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(folder);
            if (read && *read) {
                last = **read;
            }
            return last && wanted(*last);
        },
        timeout, 100ms);
    return came ? last : std::nullopt;
}

bool serverAnswers(const StationReport& report) {
    return report.serverReach.state == Reach::Up;
}

// Runs the event loop until the clock has passed the moment.
void pumpPast(const QDateTime& moment) {
    pumpUntil([&] { return QDateTime::currentDateTime() > moment; }, 60s, 100ms);
}

// A punch stamped by the terminal now, to the second.
Punch punchNow(const QString& enroll) {
    const QDateTime now = QDateTime::currentDateTime();
    return {enroll, now.addMSecs(-now.time().msec())};
}

// A live station and what it talks to: a reference-server with the given options, or, without, nothing listening
// at its server address.
class LiveStation {
public:
    explicit LiveStation(std::optional<QStringList> serverOptions, const ServerCredentials& credentials = {})
        : m_address(uniqueLoopbackAddress()) {
        if (serverOptions) {
            server = std::make_unique<WebServer>(m_address, m_scratch.filePath(QStringLiteral("records.jsonl")),
                                                 *serverOptions);
        }
        const QString host = server ? server->hostPort() : m_address + u':' + QString::number(freePort(m_address));
        rig = std::make_unique<StationRig>(host, QString(), QList<Punch>(), credentials);
        metricsFile = rig->scratchPath(QStringLiteral("attendance.prom"));
        // As after the first roster refresh: a station with an empty roster is a WARNING of its own.
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder());
        if (!store ||
            !(*store)->replaceRoster({{QStringLiteral("1"), QStringLiteral("A"), {}, {}, QStringLiteral("1")}})) {
            throw std::runtime_error("cannot load the roster");
        }
    }

    const QString& folder() const { return rig->folder(); }
    qint64 stationPid() { return rig->station().process().pid(); }
    StatusViews look(const QStringList& limits = {}) { return viewStatus(folder(), metricsFile, limits); }

    // Starts the station and waits until it is connected and the server check has answered (the ping; whether
    // anything listens is the upload's business).
    ::testing::AssertionResult start(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        if (::testing::AssertionResult connected = rig->startStation(environment); !connected) {
            return connected;
        }
        if (!waitForReport(folder(), serverAnswers, kServerAnswersTimeout)) {
            return ::testing::AssertionFailure() << "the state file never said the server answers";
        }
        return ::testing::AssertionSuccess();
    }

    // Makes the punch and waits until the state file tells of an upload with that outcome since it was made.
    std::optional<StationReport> punchAndWaitForUpload(const Punch& punch, UploadOutcome outcome) {
        const QDateTime before = QDateTime::currentDateTime();
        if (::testing::AssertionResult shown = rig->punchAndWaitForLine(punch); !shown) {
            ADD_FAILURE() << shown.message();
            return std::nullopt;
        }
        return waitForReport(folder(), [&](const StationReport& r) {
            return r.lastUpload.outcome == outcome && r.lastUpload.at >= before;
        });
    }

private:
    // Made first and gone last: the server's records file lies in it.
    QTemporaryDir m_scratch;
    QString m_address;

public:
    std::unique_ptr<WebServer> server;
    std::unique_ptr<StationRig> rig;
    QString metricsFile;
};

TEST(StatusOfALiveStation, ConnectedStationWhoseServerAcceptsIsOk) {
    LiveStation live(QStringList{});
    ASSERT_TRUE(live.start());
    const Punch punch = punchNow(QStringLiteral("101"));
    ASSERT_TRUE(live.punchAndWaitForUpload(punch, UploadOutcome::Accepted));
    ASSERT_TRUE(pumpUntil([&] { return live.server->recordedData().size() == 1; }, 5s));

    const StatusViews seen = live.look();
    EXPECT_EQ(seen.json.exitCode, 0) << seen.shown();
    EXPECT_EQ(seen.json.state(), QStringLiteral("OK"));
    EXPECT_TRUE(seen.json.problems().isEmpty()) << seen.shown();
    EXPECT_EQ(seen.json.json.value(QStringLiteral("pid")).toInteger(), live.stationPid());
    EXPECT_EQ(seen.json.json.value(QStringLiteral("pendingRows")).toInt(-1), 0);
    EXPECT_FALSE(seen.station().value(QStringLiteral("stale")).toBool(true));
    EXPECT_EQ(seen.station()[QStringLiteral("lastUpload")][QStringLiteral("outcome")].toString(),
              QStringLiteral("accepted"));
    EXPECT_EQ(seen.plainExit, 0);
    EXPECT_TRUE(seen.firstLine.startsWith(QStringLiteral("ATTENDANCE OK - 0 pending | pending=0;;;0 ")))
        << seen.shown();
    EXPECT_TRUE(seen.firstLine.contains(QStringLiteral(" held_back=0;;;0"))) << seen.shown();

    const Metrics& m = seen.metrics;
    EXPECT_EQ(m[QStringLiteral("status")], 0) << m.text.toStdString();
    EXPECT_EQ(m[QStringLiteral("running")], 1);
    EXPECT_EQ(m[QStringLiteral("terminal_link_up")], 1);
    EXPECT_EQ(m[QStringLiteral("server_answering")], 1);
    EXPECT_EQ(m[QStringLiteral("uploads_refused")], 0);
    EXPECT_EQ(m[QStringLiteral("pending_rows")], 0);
    EXPECT_EQ(m[QStringLiteral("held_back_rows")], 0);
    EXPECT_EQ(m[QStringLiteral("punches_today")], 1);
    const double accepted = m[QStringLiteral("last_accepted_upload_timestamp_seconds")];
    EXPECT_GE(accepted, static_cast<double>(punch.at.toSecsSinceEpoch()));
    EXPECT_LE(accepted, static_cast<double>(seen.lookedAt().toSecsSinceEpoch()));
    EXPECT_EQ(m.folders, QStringList(m.gauges.size(), live.folder())) << m.text.toStdString();
    // Every series tells which station of a fleet it is.
    const QHash<QString, QString> station{
        {QStringLiteral("unit"), kUnit},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("version"), seen.station()[QStringLiteral("version")].toString()},
        {QStringLiteral("folder"), live.folder()}};
    const QList<QHash<QString, QString>> everySeries(m.gauges.size(), station);
    // The terminal's link carries its terminal's address besides.
    QList<QHash<QString, QString>> stationLabels = m.labels;
    QStringList terminals;
    for (QHash<QString, QString>& labels : stationLabels) {
        if (labels.contains(QStringLiteral("terminal"))) {
            terminals.append(labels.take(QStringLiteral("terminal")));
        }
    }
    EXPECT_EQ(stationLabels, everySeries) << m.text.toStdString();
    EXPECT_EQ(terminals, QStringList{live.rig->sim().address()}) << m.text.toStdString();
    EXPECT_EQ(m[QStringLiteral("info")], 1);
    // The totals come from the database: the punch stored and accepted.
    EXPECT_EQ(m[QStringLiteral("punches_stored_total")], 1);
    EXPECT_EQ(m[QStringLiteral("uploads_accepted_total")], 1);
    const double lastPunch = m[QStringLiteral("last_punch_timestamp_seconds")];
    EXPECT_GE(lastPunch, static_cast<double>(punch.at.toSecsSinceEpoch()));
    EXPECT_LE(lastPunch, accepted);
    EXPECT_EQ(m[QStringLiteral("state_stale")], 0);

    // They survive the station's restart; what only the running station knows starts again.
    ASSERT_EQ(live.rig->station().stop(), 0);
    ASSERT_TRUE(live.rig->startStation());
    ASSERT_TRUE(waitForReport(live.folder(), [&](const StationReport& r) { return r.pid == live.stationPid(); }));
    const StatusViews restarted = live.look();
    EXPECT_EQ(restarted.metrics[QStringLiteral("punches_stored_total")], 1) << restarted.metrics.text.toStdString();
    EXPECT_EQ(restarted.metrics[QStringLiteral("uploads_accepted_total")], 1);
    EXPECT_EQ(restarted.metrics[QStringLiteral("last_punch_timestamp_seconds")], lastPunch);
    EXPECT_FALSE(restarted.metrics.has(QStringLiteral("last_accepted_upload_timestamp_seconds")));
}

struct Refusal {
    const char* name;
    QStringList serverOptions;
    ServerCredentials credentials;
    const char* cause;  // in the problem's text
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

class RefusingServer : public ::testing::TestWithParam<Refusal> {};

// A refusal is CRITICAL from the first refused upload, whatever --max-down: it does not heal by waiting.
TEST_P(RefusingServer, IsCriticalAtOnce) {
    const Refusal& refusal = GetParam();
    LiveStation live(refusal.serverOptions, refusal.credentials);
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.punchAndWaitForUpload(punchNow(QStringLiteral("102")), UploadOutcome::Refused));

    const StatusViews seen = live.look();
    EXPECT_EQ(seen.json.exitCode, 2) << seen.shown();
    EXPECT_EQ(seen.json.state(), QStringLiteral("CRITICAL"));
    EXPECT_TRUE(seen.json.hasProblem(QStringLiteral("the server refuses the uploads"), QStringLiteral("CRITICAL")))
        << seen.shown();
    EXPECT_TRUE(seen.json.hasProblem(QString::fromUtf8(refusal.cause), QStringLiteral("CRITICAL"))) << seen.shown();
    EXPECT_EQ(seen.station()[QStringLiteral("lastUpload")][QStringLiteral("outcome")].toString(),
              QStringLiteral("refused"));
    EXPECT_EQ(seen.json.json.value(QStringLiteral("pendingRows")).toInt(-1), 1);
    EXPECT_EQ(seen.plainExit, 2);
    EXPECT_TRUE(
        seen.firstLine.startsWith(QStringLiteral("ATTENDANCE CRITICAL - the server refuses the uploads (since ")))
        << seen.shown();
    EXPECT_TRUE(seen.firstLine.contains(QStringLiteral("; 1 pending, oldest "))) << seen.shown();

    const Metrics& m = seen.metrics;
    EXPECT_EQ(m[QStringLiteral("status")], 2) << m.text.toStdString();
    EXPECT_EQ(m[QStringLiteral("uploads_refused")], 1);
    // It answers, only not with a yes.
    EXPECT_EQ(m[QStringLiteral("server_answering")], 1);
    EXPECT_EQ(m[QStringLiteral("pending_rows")], 1);
    EXPECT_EQ(m[QStringLiteral("terminal_link_up")], 1);
    EXPECT_FALSE(m.has(QStringLiteral("last_accepted_upload_timestamp_seconds"))) << m.text.toStdString();
    EXPECT_TRUE(live.server->recordedData().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    StatusOfALiveStation, RefusingServer,
    ::testing::Values(Refusal{"Status401", {QStringLiteral("--status"), QStringLiteral("401")}, {}, "HTTP 401"},
                      Refusal{"Status503", {QStringLiteral("--status"), QStringLiteral("503")}, {}, "HTTP 503"},
                      Refusal{"WrongPassword",
                              {QStringLiteral("--user"), QStringLiteral("petugas:sandi-benar")},
                              {QStringLiteral("petugas"), QStringLiteral("sandi-salah")},
                              "HTTP 401"}),
    [](const ::testing::TestParamInfo<Refusal>& c) { return std::string(c.param.name); });

struct ServerGone {
    const char* name;
    bool answeredFirst;  // a reference-server took a punch and was then killed; else nothing ever listened
};

void PrintTo(const ServerGone& gone, std::ostream* os) {
    *os << gone.name;
}

class SilentServer : public ::testing::TestWithParam<ServerGone> {};

// Nothing answers at the server's port: not CRITICAL while the silence is shorter than --max-down, CRITICAL past
// it. The ping still answers (the host is up); the uploads get no reply.
TEST_P(SilentServer, IsCriticalOnlyPastMaxDown) {
    const bool answeredFirst = GetParam().answeredFirst;
    LiveStation live(answeredFirst ? std::optional<QStringList>(QStringList{}) : std::nullopt);
    ASSERT_TRUE(live.start());
    if (answeredFirst) {
        ASSERT_TRUE(live.punchAndWaitForUpload(punchNow(QStringLiteral("103")), UploadOutcome::Accepted));
        live.server->kill();
    }
    const std::optional<StationReport> failing =
        live.punchAndWaitForUpload(punchNow(QStringLiteral("104")), UploadOutcome::NoReply);
    ASSERT_TRUE(failing);
    const QDateTime silentSince = failing->lastUpload.since;
    const QStringList limits{QStringLiteral("--max-down"), seconds(kMaxDownSeconds)};

    const StatusViews before = live.look(limits);
    ASSERT_LE(silentSince.secsTo(before.lookedAt()), kMaxDownSeconds) << "the look came too late" << before.shown();
    EXPECT_EQ(before.json.exitCode, 0) << before.shown();
    EXPECT_FALSE(before.json.hasProblem(QStringLiteral("no reply"))) << before.shown();
    EXPECT_EQ(before.plainExit, 0);
    EXPECT_TRUE(before.firstLine.startsWith(QStringLiteral("ATTENDANCE OK - 1 pending, oldest "))) << before.shown();
    // The gauge tells the silence at once; only the verdict waits for the bound.
    EXPECT_EQ(before.metrics[QStringLiteral("server_answering")], 0) << before.metrics.text.toStdString();
    EXPECT_EQ(before.metrics[QStringLiteral("status")], 0);

    pumpPast(silentSince.addSecs(kMaxDownSeconds + 1));
    const StatusViews after = live.look(limits);
    EXPECT_EQ(after.json.exitCode, 2) << after.shown();
    EXPECT_EQ(after.json.state(), QStringLiteral("CRITICAL"));
    EXPECT_TRUE(after.json.hasProblem(QStringLiteral("the uploads have had no reply from the server for "),
                                      QStringLiteral("CRITICAL")))
        << after.shown();
    // Counted from the first upload that went unanswered; the upload tick's later tries do not restart it.
    EXPECT_TRUE(
        after.json.hasProblem(QStringLiteral("(since %1)")
                                  .arg(silentSince.toOffsetFromUtc(silentSince.offsetFromUtc()).toString(Qt::ISODate))))
        << after.shown();
    EXPECT_EQ(after.plainExit, 2);
    EXPECT_TRUE(after.firstLine.startsWith(
        QStringLiteral("ATTENDANCE CRITICAL - the uploads have had no reply from the server for ")))
        << after.shown();
    EXPECT_EQ(after.metrics[QStringLiteral("status")], 2) << after.metrics.text.toStdString();
    EXPECT_EQ(after.metrics[QStringLiteral("server_answering")], 0);
    EXPECT_EQ(after.metrics[QStringLiteral("uploads_refused")], 0);
    EXPECT_EQ(after.metrics[QStringLiteral("pending_rows")], 1);
    EXPECT_EQ(after.metrics.has(QStringLiteral("last_accepted_upload_timestamp_seconds")), answeredFirst);
}

INSTANTIATE_TEST_SUITE_P(StatusOfALiveStation, SilentServer,
                         ::testing::Values(ServerGone{"Killed", true}, ServerGone{"NothingEverListened", false}),
                         [](const ::testing::TestParamInfo<ServerGone>& c) { return std::string(c.param.name); });

struct Unplugging {
    const char* name;
    QStringList steps;  // on the simulator, with the station connected
};

void PrintTo(const Unplugging& unplugging, std::ostream* os) {
    *os << unplugging.name;
}

class UnpluggedTerminal : public ::testing::TestWithParam<Unplugging> {};

// The terminal goes and stays away while the station tries to reconnect every few seconds: the link counts as down
// from when it went, not from the last try, so it turns CRITICAL once --max-down has passed.
TEST_P(UnpluggedTerminal, IsCriticalPastMaxDown) {
    LiveStation live(QStringList{});
    ASSERT_TRUE(live.start());
    const QDateTime unplugged = QDateTime::currentDateTime();
    for (const QString& step : GetParam().steps) {
        live.rig->sim().send(step);
    }
    const std::optional<StationReport> down =
        waitForReport(live.folder(), [](const StationReport& r) { return r.terminalLink.state == Reach::Down; });
    ASSERT_TRUE(down) << "the state file never told the link down";
    const QDateTime downSince = down->terminalLink.since;
    EXPECT_GE(downSince, unplugged.addMSecs(-10));
    const QStringList limits{QStringLiteral("--max-down"), seconds(kMaxDownSeconds)};

    const StatusViews before = live.look(limits);
    ASSERT_LE(downSince.secsTo(before.lookedAt()), kMaxDownSeconds) << "the look came too late" << before.shown();
    EXPECT_EQ(before.json.exitCode, 0) << before.shown();
    EXPECT_FALSE(before.json.hasProblem(QStringLiteral("terminal link"))) << before.shown();
    EXPECT_EQ(before.metrics[QStringLiteral("terminal_link_up")], 0) << before.metrics.text.toStdString();

    // Past the bound, with at least one failed reconnect in between (every 5 s).
    pumpPast(downSince.addSecs(kMaxDownSeconds + 1));
    const StatusViews after = live.look(limits);
    EXPECT_EQ(after.json.exitCode, 2) << after.shown();
    EXPECT_EQ(after.json.state(), QStringLiteral("CRITICAL"));
    EXPECT_TRUE(
        after.json.hasProblem(QStringLiteral("the terminal link has been down for "), QStringLiteral("CRITICAL")))
        << after.shown();
    EXPECT_EQ(after.time(after.station()[QStringLiteral("terminalLink")][QStringLiteral("since")]), downSince)
        << after.shown();
    EXPECT_EQ(after.plainExit, 2);
    EXPECT_TRUE(
        after.firstLine.startsWith(QStringLiteral("ATTENDANCE CRITICAL - the terminal link has been down for ")))
        << after.shown();
    EXPECT_EQ(after.metrics[QStringLiteral("status")], 2) << after.metrics.text.toStdString();
    EXPECT_EQ(after.metrics[QStringLiteral("terminal_link_up")], 0);
    EXPECT_EQ(after.metrics[QStringLiteral("server_answering")], 1);
}

INSTANTIATE_TEST_SUITE_P(StatusOfALiveStation, UnpluggedTerminal,
                         ::testing::Values(Unplugging{"DroppedAndRefusing",
                                                      {QStringLiteral("refuse on"), QStringLiteral("drop")}},
                                           Unplugging{"SwitchedOff", {QStringLiteral("quit")}}),
                         [](const ::testing::TestParamInfo<Unplugging>& c) { return std::string(c.param.name); });

// A punch from a terminal whose clock is far out (a year past its calendar) is stored and never sent; the verdict
// warns, and the punches beside it still go up.
TEST(StatusOfALiveStation, HeldBackRowIsAWarning) {
    LiveStation live(QStringList{});
    ASSERT_TRUE(live.start());
    const Punch outOfCalendar{QStringLiteral("105"), QDateTime(QDate(2150, 6, 1), QTime(8, 0, 0))};
    live.rig->sim().send(outOfCalendar.command());
    ASSERT_TRUE(live.rig->station().waitForPunchLine(outOfCalendar, 10s))
        << live.rig->station().activity().join(u'\n').toStdString();
    ASSERT_TRUE(live.punchAndWaitForUpload(punchNow(QStringLiteral("106")), UploadOutcome::Accepted));
    ASSERT_TRUE(waitForReport(live.folder(), [](const StationReport& r) { return r.heldBackRows == 1; }));

    const StatusViews seen = live.look();
    EXPECT_EQ(seen.json.exitCode, 1) << seen.shown();
    EXPECT_EQ(seen.json.state(), QStringLiteral("WARNING"));
    EXPECT_TRUE(seen.json.hasProblem(QStringLiteral("1 pending row is held back"), QStringLiteral("WARNING")))
        << seen.shown();
    EXPECT_TRUE(seen.json.hasProblem(QStringLiteral("impossible date"), QStringLiteral("WARNING"))) << seen.shown();
    EXPECT_TRUE(seen.json.problems(QStringLiteral("CRITICAL")).isEmpty()) << seen.shown();
    EXPECT_EQ(seen.json.json.value(QStringLiteral("pendingRows")).toInt(-1), 1);
    EXPECT_EQ(seen.plainExit, 1);
    EXPECT_TRUE(seen.firstLine.startsWith(QStringLiteral("ATTENDANCE WARNING - 1 pending row is held back")))
        << seen.shown();
    EXPECT_TRUE(seen.firstLine.contains(QStringLiteral(" held_back=1;;;0"))) << seen.shown();
    const Metrics& m = seen.metrics;
    EXPECT_EQ(m[QStringLiteral("status")], 1) << m.text.toStdString();
    EXPECT_EQ(m[QStringLiteral("held_back_rows")], 1);
    EXPECT_EQ(m[QStringLiteral("pending_rows")], 1);
    EXPECT_EQ(m[QStringLiteral("uploads_refused")], 0);
    EXPECT_EQ(live.server->recordedData().size(), 1);
}

// A punch that waits for a server that never answers: once it has waited longer than --max-pending-age it is a
// WARNING, and CRITICAL with a --critical-pending-age it has passed too; the silence itself stays below the
// default --max-down, so the age alone decides.
TEST(StatusOfALiveStation, PendingPunchOlderThanItsBoundWarnsOrIsCritical) {
    LiveStation live(std::nullopt);
    ASSERT_TRUE(live.start());
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-QDateTime::currentDateTime().time().msec());
    ASSERT_TRUE(live.punchAndWaitForUpload(punchNow(QStringLiteral("107")), UploadOutcome::NoReply));
    const QStringList warn{QStringLiteral("--max-pending-age"), seconds(kMaxPendingAgeSeconds)};
    const QStringList critical =
        warn + QStringList{QStringLiteral("--critical-pending-age"), seconds(kMaxPendingAgeSeconds + 1)};

    const StatusViews young = live.look(critical);
    const QJsonObject oldestYoung = young.json.json.value(QStringLiteral("oldestPending")).toObject();
    const QDateTime storedAt = young.time(oldestYoung.value(QStringLiteral("storedAt")));
    ASSERT_GE(storedAt, before) << young.shown();
    ASSERT_LE(storedAt.secsTo(young.lookedAt()), kMaxPendingAgeSeconds) << "the look came too late" << young.shown();
    EXPECT_EQ(young.json.exitCode, 0) << young.shown();
    EXPECT_FALSE(young.json.hasProblem(QStringLiteral("a punch has waited"))) << young.shown();

    pumpPast(storedAt.addSecs(kMaxPendingAgeSeconds + 3));  // past the critical bound too
    const StatusViews warned = live.look(warn);
    EXPECT_EQ(warned.json.exitCode, 1) << warned.shown();
    EXPECT_EQ(warned.json.state(), QStringLiteral("WARNING"));
    EXPECT_TRUE(
        warned.json.hasProblem(QStringLiteral("for the server, more than %1 s (stored ").arg(kMaxPendingAgeSeconds),
                               QStringLiteral("WARNING")))
        << warned.shown();
    EXPECT_TRUE(warned.json.hasProblem(QStringLiteral("enroll number 107"), QStringLiteral("WARNING")))
        << warned.shown();
    EXPECT_EQ(warned.plainExit, 1);
    EXPECT_TRUE(warned.firstLine.startsWith(QStringLiteral("ATTENDANCE WARNING - a punch has waited ")))
        << warned.shown();
    EXPECT_TRUE(warned.firstLine.contains(QStringLiteral(";%1;;0 ").arg(kMaxPendingAgeSeconds))) << warned.shown();
    const qint64 age = warned.json.json[QStringLiteral("oldestPending")][QStringLiteral("ageSeconds")].toInteger(-1);
    EXPECT_EQ(age, storedAt.secsTo(warned.lookedAt()));
    EXPECT_EQ(warned.metrics[QStringLiteral("status")], 1) << warned.metrics.text.toStdString();
    EXPECT_EQ(warned.metrics[QStringLiteral("oldest_pending_age_seconds")], static_cast<double>(age));
    EXPECT_EQ(warned.metrics[QStringLiteral("pending_rows")], 1);
    EXPECT_EQ(warned.metrics[QStringLiteral("server_answering")], 0);

    const StatusViews criticalLook = live.look(critical);
    EXPECT_EQ(criticalLook.json.exitCode, 2) << criticalLook.shown();
    EXPECT_TRUE(criticalLook.json.hasProblem(QStringLiteral("a punch has waited "), QStringLiteral("CRITICAL")))
        << criticalLook.shown();
    EXPECT_TRUE(criticalLook.json.problems(QStringLiteral("WARNING")).isEmpty()) << criticalLook.shown();
    EXPECT_EQ(criticalLook.plainExit, 2);
    EXPECT_TRUE(criticalLook.firstLine.startsWith(QStringLiteral("ATTENDANCE CRITICAL - a punch has waited ")))
        << criticalLook.shown();
    EXPECT_TRUE(criticalLook.firstLine.contains(
        QStringLiteral(";%1;%2;0 ").arg(kMaxPendingAgeSeconds).arg(kMaxPendingAgeSeconds + 1)))
        << criticalLook.shown();
    EXPECT_EQ(criticalLook.metrics[QStringLiteral("status")], 2);
}

// Punches stamped by a terminal whose clock is wrong, a year ahead and years behind: how long they have waited
// counts from when the station stored them. Neither alarms the moment it is stored (as the one behind would by its
// date), and the one ahead ages like any other instead of staying "0 s" until its date comes.
TEST(StatusOfALiveStation, OffClockPunchesAgeFromWhenTheyWereStored) {
    LiveStation live(std::nullopt);
    ASSERT_TRUE(live.start());
    const Punch now = punchNow(QStringLiteral("108"));
    const Punch ahead{now.enroll, now.at.addYears(1)};
    const Punch behind{QStringLiteral("109"), now.at.addYears(-5)};
    const QDateTime before = now.at;
    ASSERT_TRUE(live.punchAndWaitForUpload(ahead, UploadOutcome::NoReply));
    ASSERT_TRUE(live.rig->punchAndWaitForLine(behind));
    const QStringList limits{QStringLiteral("--max-pending-age"), seconds(kMaxPendingAgeSeconds)};

    const StatusViews fresh = live.look(limits);
    const QJsonObject oldest = fresh.json.json.value(QStringLiteral("oldestPending")).toObject();
    const QDateTime storedAt = fresh.time(oldest.value(QStringLiteral("storedAt")));
    ASSERT_LE(storedAt.secsTo(fresh.lookedAt()), kMaxPendingAgeSeconds) << "the look came too late" << fresh.shown();
    EXPECT_GE(storedAt, before);
    EXPECT_EQ(oldest.value(QStringLiteral("enrollNumber")).toString(), ahead.enroll) << fresh.shown();
    EXPECT_EQ(fresh.time(oldest.value(QStringLiteral("time"))), ahead.at) << fresh.shown();
    EXPECT_EQ(fresh.json.exitCode, 0) << fresh.shown();
    EXPECT_TRUE(fresh.json.problems().isEmpty()) << fresh.shown();
    EXPECT_EQ(fresh.json.json.value(QStringLiteral("pendingRows")).toInt(-1), 2);
    EXPECT_TRUE(fresh.firstLine.startsWith(QStringLiteral("ATTENDANCE OK - 2 pending, oldest "))) << fresh.shown();
    EXPECT_LE(fresh.metrics[QStringLiteral("oldest_pending_age_seconds")], kMaxPendingAgeSeconds)
        << fresh.metrics.text.toStdString();

    pumpPast(storedAt.addSecs(kMaxPendingAgeSeconds + 2));
    const StatusViews later = live.look(limits);
    const qint64 age = later.json.json[QStringLiteral("oldestPending")][QStringLiteral("ageSeconds")].toInteger(-1);
    EXPECT_GT(age, kMaxPendingAgeSeconds) << later.shown();
    EXPECT_EQ(age, storedAt.secsTo(later.lookedAt()));
    EXPECT_EQ(later.json.exitCode, 1) << later.shown();
    EXPECT_TRUE(later.json.hasProblem(
        QStringLiteral("stamped %1 by the terminal").arg(ahead.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
        QStringLiteral("WARNING")))
        << later.shown();
    EXPECT_EQ(later.plainExit, 1);
    EXPECT_TRUE(later.firstLine.startsWith(QStringLiteral("ATTENDANCE WARNING - a punch has waited ")))
        << later.shown();
    EXPECT_EQ(later.metrics[QStringLiteral("oldest_pending_age_seconds")], static_cast<double>(age))
        << later.metrics.text.toStdString();
    EXPECT_EQ(later.metrics[QStringLiteral("status")], 1);
}

// The stand-in holds the lock where a real station ran and stopped, as a station that started and hangs before it
// writes, or that wrote and then hung: the file left behind is not taken for the running station's, and an old one
// of its own is not taken for a current one. Neither shows its figures as live.
TEST(StatusOfALiveStation, StateFileNotRenewedIsCritical) {
    LiveStation live(QStringList{});
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.punchAndWaitForUpload(punchNow(QStringLiteral("110")), UploadOutcome::Accepted));
    const qint64 stationPid = live.stationPid();
    ASSERT_EQ(live.rig->station().stop(), 0);
    // The state file's writer ends on its own thread, its timer with it: a Qt warning here aborts a station run
    // with QT_FATAL_WARNINGS, and is noise in the developer log at every stop.
    EXPECT_FALSE(live.rig->station().process().standardError().contains(QStringLiteral("Timers cannot be stopped")))
        << live.rig->station().process().standardError().toStdString();
    const std::optional<StationReport> last =
        waitForReport(live.folder(), [&](const StationReport& r) { return r.pid == stationPid; });
    ASSERT_TRUE(last);

    ReportingStation standIn(live.folder());
    const StatusViews foreign = live.look();
    EXPECT_EQ(foreign.json.exitCode, 2) << foreign.shown();
    EXPECT_TRUE(foreign.json.hasProblem(QStringLiteral("%1 is from PID %2, not from the running station (PID %3)")
                                            .arg(QString::fromLatin1(kStationStateFile))
                                            .arg(stationPid)
                                            .arg(standIn.pid()),
                                        QStringLiteral("CRITICAL")))
        << foreign.shown();
    EXPECT_TRUE(foreign.station().value(QStringLiteral("stale")).toBool(false)) << foreign.shown();
    EXPECT_EQ(foreign.plainExit, 2);
    EXPECT_TRUE(foreign.firstLine.startsWith(
        QStringLiteral("ATTENDANCE CRITICAL - %1 is from PID ").arg(QString::fromLatin1(kStationStateFile))))
        << foreign.shown();
    EXPECT_EQ(foreign.metrics[QStringLiteral("status")], 2) << foreign.metrics.text.toStdString();
    EXPECT_EQ(foreign.metrics[QStringLiteral("running")], 1);
    EXPECT_FALSE(foreign.metrics.has(QStringLiteral("terminal_link_up"))) << foreign.metrics.text.toStdString();
    EXPECT_EQ(foreign.metrics[QStringLiteral("state_stale")], 1);

    StationReport hung = *last;
    hung.pid = standIn.pid();
    hung.writtenAt = QDateTime::currentDateTime().addSecs(-(kStationStateStaleSeconds + 60));
    standIn.write(hung);
    const StatusViews stale = live.look();
    EXPECT_EQ(stale.json.exitCode, 2) << stale.shown();
    EXPECT_TRUE(stale.json.hasProblem(
        QStringLiteral("has not renewed %1 for 3 min").arg(QString::fromLatin1(kStationStateFile)),
        QStringLiteral("CRITICAL")))
        << stale.shown();
    EXPECT_TRUE(stale.json.hasProblem(QStringLiteral("it may hang"), QStringLiteral("CRITICAL"))) << stale.shown();
    EXPECT_TRUE(stale.station().value(QStringLiteral("stale")).toBool(false));
    EXPECT_EQ(stale.plainExit, 2);
    EXPECT_TRUE(stale.firstLine.startsWith(
        QStringLiteral("ATTENDANCE CRITICAL - the station (PID %1) has not renewed ").arg(standIn.pid())))
        << stale.shown();
    EXPECT_EQ(stale.metrics[QStringLiteral("status")], 2) << stale.metrics.text.toStdString();
    // Its own file, stale: every series stays, with when it was written, so that a fleet's rules see it hang.
    EXPECT_EQ(stale.metrics[QStringLiteral("state_stale")], 1);
    EXPECT_EQ(stale.metrics[QStringLiteral("terminal_link_up")], hung.terminalLink.state == Reach::Up ? 1 : 0);
    EXPECT_EQ(stale.metrics[QStringLiteral("state_written_timestamp_seconds")],
              static_cast<double>(hung.writtenAt.toSecsSinceEpoch()));
    EXPECT_EQ(stale.metrics[QStringLiteral("last_accepted_upload_timestamp_seconds")],
              static_cast<double>(hung.lastAcceptedAt.toSecsSinceEpoch()));
}

// A station killed outright leaves its state file as it last wrote it, saying all was well; the kernel let go of
// its lock, and that is what counts.
TEST(StatusOfALiveStation, KilledStationIsNotRunning) {
    LiveStation live(QStringList{});
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.punchAndWaitForUpload(punchNow(QStringLiteral("111")), UploadOutcome::Accepted));
    live.rig->station().process().kill();

    const StatusViews seen = live.look();
    EXPECT_EQ(seen.json.exitCode, 2) << seen.shown();
    EXPECT_TRUE(seen.json.hasProblem(QStringLiteral("no station is running on the folder"), QStringLiteral("CRITICAL")))
        << seen.shown();
    EXPECT_TRUE(seen.json.hasProblem(QStringLiteral("it last wrote its state at"), QStringLiteral("CRITICAL")))
        << seen.shown();
    EXPECT_FALSE(seen.json.json.value(QStringLiteral("running")).toBool(true));
    EXPECT_TRUE(seen.json.json.value(QStringLiteral("pid")).isNull());
    // What it last said is shown, as stale, with the terminal link it had.
    EXPECT_TRUE(seen.station().value(QStringLiteral("stale")).toBool(false)) << seen.shown();
    EXPECT_EQ(seen.station()[QStringLiteral("terminalLink")][QStringLiteral("state")].toString(), QStringLiteral("up"));
    EXPECT_EQ(seen.plainExit, 2);
    EXPECT_TRUE(seen.firstLine.startsWith(QStringLiteral("ATTENDANCE CRITICAL - no station is running on the folder")))
        << seen.shown();
    EXPECT_EQ(seen.metrics[QStringLiteral("status")], 2) << seen.metrics.text.toStdString();
    EXPECT_EQ(seen.metrics[QStringLiteral("running")], 0);
    EXPECT_FALSE(seen.metrics.has(QStringLiteral("terminal_link_up"))) << seen.metrics.text.toStdString();
    EXPECT_FALSE(seen.metrics.has(QStringLiteral("server_answering")));
}

// The station keeps its own summary and metrics beside the user's runtime folder, for readers that may not open the
// station folder: the same as status says of the folder, renewed as soon as the state file changes, and at the
// stop the word that no station runs.
TEST(StatusOfALiveStation, TheStationsOwnExportSaysWhatStatusSays) {
    LiveStation live(QStringList{});
    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    ASSERT_TRUE(live.start(environment));
    const QString exported = QDir(runtime.path()).filePath(QStringLiteral("attendance-station"));
    const QString summaryFile = QDir(exported).filePath(QStringLiteral("attendance-station.txt"));
    const QString metricsFile = QDir(exported).filePath(QStringLiteral("attendance-station.prom"));
    const Punch punch = punchNow(QStringLiteral("101"));
    ASSERT_TRUE(live.punchAndWaitForUpload(punch, UploadOutcome::Accepted));
    EXPECT_TRUE(pumpUntil(
        [&] {
            const Metrics m = readMetrics(metricsFile);
            return m[QStringLiteral("uploads_accepted_total")] == 1 && m[QStringLiteral("status")] == 0;
        },
        5s))
        << readMetrics(metricsFile).text.toStdString();

    const StatusViews seen = live.look();
    const auto summary = [&] {
        QFile file(summaryFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
    };
    ASSERT_GE(summary().size(), 3);
    EXPECT_EQ(summary()[0], seen.firstLine);
    EXPECT_EQ(summary()[1], QStringLiteral("exit: 0"));
    const Metrics own = readMetrics(metricsFile);
    for (const char* name :
         {"info", "status", "running", "terminal_link_up", "server_answering", "uploads_refused", "pending_rows",
          "punches_today", "roster_employees", "punches_stored_total", "uploads_accepted_total",
          "last_punch_timestamp_seconds", "last_accepted_upload_timestamp_seconds", "state_stale"}) {
        const QString gauge = QString::fromLatin1(name);
        EXPECT_EQ(own[gauge], seen.metrics[gauge]) << name;
    }
    EXPECT_EQ(own.labels, seen.metrics.labels.mid(0, own.labels.size()));
    EXPECT_EQ(QFileInfo(metricsFile).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    EXPECT_EQ(live.rig->station().process().countLines(
                  QStringLiteral("station: summary and metrics written to %1 (attendance-station.txt, "
                                 "attendance-station.prom), renewed every minute")
                      .arg(exported)),
              1);

    ASSERT_EQ(live.rig->station().stop(), 0);
    EXPECT_TRUE(summary()[0].startsWith(QStringLiteral("ATTENDANCE CRITICAL - no station is running on the folder")))
        << summary().join(u'\n').toStdString();
    EXPECT_EQ(readMetrics(metricsFile)[QStringLiteral("running")], 0);
}

}  // namespace
}  // namespace station::testing
