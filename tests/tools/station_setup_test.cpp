// station-setup as a monitoring job, an administrator and an installer run it: real processes on a temporary
// station folder, beside a running station (the real one, or a stand-in that holds the lock and writes the state
// file of a station in trouble) or none.

#include "attendance_record.h"
#include "child_process.h"
#include "codec.h"
#include "credentials.h"
#include "db_probe.h"
#include "loopback.h"
#include "program_path.h"
#include "reporting_station.h"
#include "settings.h"
#include "station_lock.h"
#include "station_state_file.h"
#include "status_look.h"
#include "status_words.h"
#include "store.h"
#include "temp_station.h"
#include "test_authority.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace station;
using namespace station::testing;
using namespace std::chrono_literals;

namespace {

// Takes the arguments as station-setup sees them, the command first. What is passed as input is
// how the init tests hand over the password ("s3cret" and a line end). The twenty seconds match
// what the tests give a station to print its activity line.
ProgramRun runSetup(const QStringList& arguments, const QByteArray& input = {}) {
    return runProgram(QStringLiteral("station-setup"), arguments, input, std::chrono::seconds(20));
}

// A station folder whose terminal and server answer nothing: a station on it runs, captures nothing and uploads
// nothing, so the rows a test stores stay as stored.
Settings quietSettings() {
    // In order: unit id, server, terminal. The unit id must stay "U1", because recordAt stamps its
    // records with it and the status test reads it back. The terminal's address is asked for anew
    // at each call, so two stations need not share one.
    return {QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), uniqueLoopbackAddress()};
}

// A negative count gives a time ahead, which is how a terminal with a fast clock is played:
// secondsAgo(-365 * 86400) is a year from now.
QDateTime secondsAgo(qint64 seconds) {
    QDateTime time = QDateTime::currentDateTime().addSecs(-seconds);
    // Drops the milliseconds, because a record holds whole seconds: at 10:00:00.750,
    // secondsAgo(30) gives 09:59:30.000.
    time.setTime(QTime(time.time().hour(), time.time().minute(), time.time().second()));
    return time;
}

// Splits the time into the six numbers a record carries. They are local wall-clock figures without
// an offset, as secondsAgo makes them.
Punch recordAt(const QString& enroll, const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    return {enroll, {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}, QStringLiteral("U1")};
}

// Which of the two library functions shapes the row in addPunch: the one for punches as they
// happen, or the one for punches read back by a download. Either row must be counted the same way
// by status.
enum class Builder { Live, Download };

// Stores a punch stamped `when` by the terminal; its row's ID.
qint64 addPunch(Store& store, const QString& enroll, const QDateTime& when, bool accepted,
                Builder builder = Builder::Live) {
    const std::optional<StoredPunch> punch = builder == Builder::Live ? buildRealtimePunch(recordAt(enroll, when))
                                                                      : buildDownloadPunch(recordAt(enroll, when));
    EXPECT_TRUE(punch);
    EXPECT_TRUE(store.insertPunch(*punch));
    // Read straight after the insert and on the same store: one more insert in between would make
    // this the ID of another row.
    const qint64 id = store.lastRowId().value();
    // A row that is not marked stays pending, and pending rows are what the status tests count and
    // age.
    if (accepted) {
        EXPECT_TRUE(store.markAccepted(id));
    }
    return id;
}

// As if the row had been stored that long ago.
void storedSecondsAgo(const QString& folder, qint64 id, qint64 seconds) {
    // Changes only the time of storing; the terminal's stamp inside the record stays as it was, so
    // a test can move the two apart. SQLite's strftime returns text, hence the cast to an integer
    // count of seconds. With 5400 the row looks 90 minutes old.
    execSql(folder, QStringLiteral("UPDATE tbstored SET at = CAST(strftime('%s', 'now') AS INTEGER) - %1 WHERE ID = %2")
                        .arg(seconds)
                        .arg(id));
}

// Opens a connection of the test's own, beside whatever a station has open. The caller owns it,
// and the tests close it by ending a block before they look at the folder, except where an open
// writer is the point.
std::unique_ptr<Store> openStore(const QString& folder) {
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
    if (!store) {
        // Throws because GoogleTest's ASSERT macros work only in functions that return void. The
        // exception fails the test that called, with the status text as its message.
        throw std::runtime_error(describeStatus(store.status()).toStdString());
    }
    // A unique_ptr cannot be copied, so the StatusOr is moved from to hand the store out.
    return std::move(store).value();
}

// A roster of two, as a refresh from the server leaves it: a running station with an empty one is a WARNING.
void loadRoster(const QString& folder) {
    // The store is a temporary of this condition's first part: it is closed again before the
    // status is tested, so no connection of the test's stays open beside the look that follows.
    // replaceRoster takes the whole roster, so calling this twice still leaves two employees.
    if (Status status = openStore(folder)->replaceRoster(
            {{QStringLiteral("1"), QStringLiteral("A"), {}, {}, QStringLiteral("11")},
             {QStringLiteral("2"), QStringLiteral("B"), {}, {}, QStringLiteral("12")}});
        !status) {
        throw std::runtime_error(describeStatus(status).toStdString());
    }
}

// Every entry of the folder with its size, modification time and content: looking must leave all of it as it was.
std::string snapshot(const QString& folder) {
    // Looks at the folder itself, not into subfolders. A new or vanished entry changes the list, a
    // rewrite with the same bytes changes the modification time, and an edit changes the hash, so
    // two equal snapshots mean that nothing was written in between.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile file(info.filePath());
        // The hash keeps a failure's message short, where whole database files would fill the
        // screen. An entry that cannot be opened for reading, such as a directory, gets a dash and
        // is still compared by name, size and time.
        const QByteArray hash = file.open(QIODevice::ReadOnly)
                                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                    : QByteArray("-");
        entries.append(QStringLiteral("%1 %2 %3 %4")
                           .arg(info.fileName())
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(QString::fromLatin1(hash)));
    }
    // A directory iterator promises no order, so without the sort two snapshots of the same folder
    // could differ.
    entries.sort();
    return entries.join(u'\n').toStdString();
}

// Uses lstat, so a symbolic link is judged itself and not its target. The mask keeps the
// permission bits and drops the file type. When the call fails the result is 0xFFFF, which is
// above the largest masked value (07777 is 4095), so a comparison with a real mode fails instead
// of passing by chance.
quint32 modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0xFFFF;
}

// A file that cannot be opened reads as empty. For a metrics file that was not written this still
// fails the test: metric() finds no line in it and returns NaN, which equals nothing.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void so that the ASSERT macros can be used in it; a failed one leaves this helper and
// marks the running test as failed. The bytes are on their way to the file by the time the caller
// goes on, because the QFile is closed as it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Asks for the effective user, because that is the one whose rights decide whether chown may give
// a file away.
bool isRoot() {
    return ::geteuid() == 0;
}

// The metrics file's value of one gauge, whatever its labels; NaN when it is not there.
double metric(const QByteArray& text, const QString& name) {
    // The name must stand at the start of the line with "{" right after it. This passes over the
    // comment lines and any longer name that begins the same way. The value is what follows the
    // last space, so spaces inside a label do no harm. The first match wins, so a gauge with a
    // series for each terminal needs a pattern of its own, as the test with several terminals has.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(name.toUtf8() + '{')) {
            return line.mid(line.lastIndexOf(' ') + 1).toDouble();
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

TEST(StationSetupStatus, EmptyFolderWithoutAStationIsCriticalAndLeftUntouched) {
    TempStation station(quietSettings());
    // Taken before the first look and compared after both of them, the JSON one and the one for
    // the screen, so a write by either shows.
    const std::string before = snapshot(station.folder());

    const StatusLook status = lookAtStation(station.folder());
    EXPECT_EQ(status.exitCode, 2) << status.shown();
    EXPECT_EQ(status.state(), QStringLiteral("CRITICAL"));
    EXPECT_FALSE(status.json.value(QStringLiteral("running")).toBool());
    EXPECT_TRUE(status.json.value(QStringLiteral("pid")).isNull());
    EXPECT_TRUE(status.json.value(QStringLiteral("station")).isNull());
    EXPECT_EQ(status.json.value(QStringLiteral("settings"))[QStringLiteral("unitId")].toString(), QStringLiteral("U1"));
    // The default of -1 tells an absent value from a real zero: without it, JSON that lacks the
    // key would read as 0 and pass.
    EXPECT_EQ(status.json.value(QStringLiteral("rosterSize")).toInteger(-1), 0);
    EXPECT_EQ(status.json.value(QStringLiteral("pendingRows")).toInteger(-1), 0);
    EXPECT_TRUE(status.json.value(QStringLiteral("oldestPending")).isNull());
    // Exactly one problem: an empty roster is a warning only beside a running station, so here it
    // must not be listed as a second one.
    ASSERT_EQ(status.problems().size(), 1) << status.shown();
    EXPECT_TRUE(status.hasProblem(QStringLiteral("station.lock"), QStringLiteral("CRITICAL")));
    // Times carry their offset from UTC.
    EXPECT_TRUE(readIsoTimeWithOffset(status.json.value(QStringLiteral("time")).toString())) << status.shown();

    // The screen says the same: the summary first, then the settings as show prints them.
    const ProgramRun screen = runSetup({QStringLiteral("status"), QStringLiteral("--dir"), station.folder()});
    EXPECT_EQ(screen.exitCode, 2);
    EXPECT_TRUE(screen.out.startsWith(QStringLiteral("ATTENDANCE CRITICAL - no station is running on the folder")))
        << screen.out.toStdString();
    // The first line is all that many monitoring systems keep. After the bar come the figures as
    // value;warning;critical;minimum: pending is 0, has no thresholds and cannot go below 0.
    EXPECT_TRUE(screen.out.section(u'\n', 0, 0).contains(QStringLiteral(" | pending=0;;;0 ")));
    // The line breaks on both sides pin the whole line, so longer text around the same words would
    // not pass.
    EXPECT_TRUE(screen.out.contains(QStringLiteral("\nstation: not running\n"))) << screen.out.toStdString();
    EXPECT_TRUE(screen.out.contains(QStringLiteral("unitId (skpd.txt): [U1]")));
    EXPECT_TRUE(screen.out.contains(QStringLiteral("\npending: 0\n")));
    EXPECT_TRUE(screen.out.contains(QStringLiteral("\nhealth: critical\n")));

    // Not even the database's -wal and -shm files, nor a lock file.
    EXPECT_EQ(snapshot(station.folder()), before);
}

// How long a punch has waited is counted from when this station stored it, never from the date the terminal gave
// it: a terminal running a year ahead or behind changes nothing.
TEST(StationSetupStatus, PendingAgeIsCountedFromWhenThePunchWasStored) {
    TempStation station(quietSettings());
    qint64 waiting = 0;
    {
        // The block closes this store before the station is played and looked at. The roster is
        // filled here as well, since an empty one would add a warning of its own beside a running
        // station.
        std::unique_ptr<Store> store = openStore(station.folder());
        ASSERT_TRUE(store->replaceRoster({{QStringLiteral("1"), QStringLiteral("A"), {}, {}, QStringLiteral("11")},
                                          {QStringLiteral("2"), QStringLiteral("B"), {}, {}, QStringLiteral("12")}}));
        // The accepted rows must stay out of the pending count, old as they are. Number 12 further
        // down is newer than number 11 both by its stamp and by its place in the table, so it is
        // the newest accepted one either way.
        addPunch(*store, QStringLiteral("11"), secondsAgo(3LL * 3600), true);
        // Stamped a year ahead by a terminal whose clock runs fast, stored 90 minutes ago: the oldest.
        waiting = addPunch(*store, QStringLiteral("21"), secondsAgo(-365LL * 86400), false);
        // Stamped years back by a clock running behind, stored just now.
        addPunch(*store, QStringLiteral("22"), QDateTime(QDate(2020, 1, 2), QTime(8, 0)), false, Builder::Download);
        addPunch(*store, QStringLiteral("12"), secondsAgo(2LL * 3600), true);
        // A row that holds no record: pending, counted apart, its age not taken.
        ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-1"), QStringLiteral("not a record")}));
        storedSecondsAgo(station.folder(), store->lastRowId().value(), 30LL * 86400);
    }
    // 90 * 60 is 5400 seconds, which is past the default warning age of 3600, so the look below is
    // a WARNING. No critical age is set by default, so it goes no higher.
    storedSecondsAgo(station.folder(), waiting, 90LL * 60);

    ReportingStation running(station.folder());
    // A healthy report leaves the waiting punch as the one thing wrong, so the exit code speaks
    // for it alone.
    running.write(running.healthyReport());
    const StatusLook status = lookAtStation(station.folder());
    EXPECT_EQ(status.exitCode, 1) << status.shown();
    EXPECT_TRUE(status.summary().startsWith(QStringLiteral("ATTENDANCE WARNING - a punch has waited 1 h 30 min")))
        << status.shown();
    // The age to the second is StationObservation's to test, on a clock of its own: here the real one runs on.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(" oldest_pending_age=\\d+s;3600;;0 ")).match(status.summary()).hasMatch())
        << status.shown();
    // The three are number 21, number 22 and the row without a record; the last is also the one
    // counted as unreadable.
    EXPECT_EQ(status.json.value(QStringLiteral("pendingRows")).toInteger(), 3);
    EXPECT_EQ(status.json.value(QStringLiteral("unreadablePendingRows")).toInteger(), 1);
    const QJsonObject oldest = status.json.value(QStringLiteral("oldestPending")).toObject();
    EXPECT_EQ(oldest.value(QStringLiteral("enrollNumber")).toString(), QStringLiteral("21"));
    EXPECT_TRUE(oldest.value(QStringLiteral("ageSeconds")).isDouble()) << status.shown();
    EXPECT_TRUE(readIsoTimeWithOffset(oldest.value(QStringLiteral("storedAt")).toString())) << status.shown();
    EXPECT_TRUE(readIsoTimeWithOffset(oldest.value(QStringLiteral("time")).toString())) << "the terminal's stamp too";
    EXPECT_EQ(status.json.value(QStringLiteral("newestAccepted"))[QStringLiteral("enrollNumber")].toString(),
              QStringLiteral("12"));

    // Allowed two hours it is well; critical beyond an hour it is critical.
    EXPECT_EQ(lookAtStation(station.folder(), {QStringLiteral("--max-pending-age"), QStringLiteral("2h")}).exitCode, 0);
    // 30m is 1800 and 1h is 3600 seconds. The punch at 5400 is past both, and the more severe one
    // must decide: exit code 2, not 1.
    const StatusLook strict =
        lookAtStation(station.folder(), {QStringLiteral("--max-pending-age"), QStringLiteral("30m"),
                                         QStringLiteral("--critical-pending-age"), QStringLiteral("1h")});
    EXPECT_EQ(strict.exitCode, 2) << strict.shown();
    EXPECT_EQ(strict.json.value(QStringLiteral("criticalPendingAgeSeconds")).toInteger(), 3600);

    // The punch from the future that has just been stored has waited nothing.
    execSql(
        station.folder(),
        QStringLiteral("UPDATE tbstored SET at = CAST(strftime('%s', 'now') AS INTEGER) WHERE ID = %1").arg(waiting));
    const StatusLook fresh = lookAtStation(station.folder());
    EXPECT_EQ(fresh.exitCode, 0) << fresh.shown();
    // A few seconds are allowed for the time it takes to start the program and read the folder.
    EXPECT_LT(fresh.json.value(QStringLiteral("oldestPending"))[QStringLiteral("ageSeconds")].toDouble(), 5);
}

// A stand-in for the station in each trouble it can be in: the exit code, the summary, the JSON and the metrics
// file, as a monitoring job sees them.
TEST(StationSetupStatus, EachTroubleOfARunningStationWithItsExitCodeSummaryAndMetrics) {
    // One instant for the whole table. The case on the written time needs this: the time put into
    // the report and the value expected from the gauge are both counted from it and must agree to
    // the second.
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* what;
        // Receives a healthy report and spoils only what its case is about, so that the problem
        // found can have no other cause.
        std::function<void(StationReport&)> change;
        int exitCode;
        const char* said;        // in a problem; empty for none
        const char* metricName;  // a gauge that shows it
        double metricValue;
    } cases[] = {
        {"well", [](StationReport&) {}, 0, "", "attendance_station_status", 0},
        {"uploads refused (a wrong password)",
         [now](StationReport& r) {
             // The link to the server is left as the healthy report has it: the server answers,
             // and only its answer is a refusal. The problem must therefore come from the last
             // upload alone.
             r.lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 401, \"Unauthorized\""), now.addSecs(-15),
                             now.addSecs(-3600)};
         },
         2, "the server refuses the uploads", "attendance_station_uploads_refused", 1},
        {"the server down for 20 minutes",
         [now](StationReport& r) {
             // 1200 seconds is 20 minutes. The link and the last upload tell the same story here,
             // down and without a reply since the same moment, and the summary must speak of the
             // server being down.
             r.serverReach = {Reach::Down, now.addSecs(-1200), QStringLiteral("error")};
             r.lastUpload = {UploadOutcome::NoReply, QStringLiteral("koneksi ditolak"), now.addSecs(-15),
                             now.addSecs(-1200)};
         },
         2, "the server has not answered for 20 min", "attendance_station_server_answering", 0},
        // Within --max-down, past --warn-down.
        {"the server down for 5 minutes, within the bound",
         [now](StationReport& r) {
             r.serverReach = {Reach::Down, now.addSecs(-300), QStringLiteral("error")};
         },
         1, "the server has not answered for 5 min", "attendance_station_server_answering", 0},
        {"the server down for 30 seconds",
         [now](StationReport& r) {
             // Half a minute is below the warning bound, so no problem is raised, yet the gauge
             // already reads 0. The gauge gives the plain state of the link, while the exit code
             // weighs how long it has lasted.
             r.serverReach = {Reach::Down, now.addSecs(-30), QStringLiteral("error")};
         },
         0, "", "attendance_station_server_answering", 0},
        {"the terminal unplugged for 2 minutes",
         [now](StationReport& r) {
             // 120 seconds is already a warning for the terminal, and the 1200 of the next case is
             // critical: the duration alone moves the exit code from 1 to 2.
             r.terminalLink = {Reach::Down, now.addSecs(-120), QStringLiteral("Connect fail")};
         },
         1, "the terminal link has been down for 2 min", "attendance_station_terminal_link_up", 0},
        {"the terminal unplugged for 20 minutes",
         [now](StationReport& r) {
             r.terminalLink = {Reach::Down, now.addSecs(-1200), QStringLiteral("Connect fail")};
         },
         2, "the terminal link has been down for 20 min", "attendance_station_terminal_link_up", 0},
        {"rows held back",
         [](StationReport& r) {
             // This count comes from the station's report and not from the database, which holds
             // no rows here. That is why the loop can expect 0 pending rows in this case too while
             // the held-back gauge shows 3.
             r.heldBackRows = 3;
             r.heldBackWhy = QStringLiteral("catatannya tidak terbagi menjadi empat bagian");
         },
         1, "3 pending rows are held back", "attendance_station_held_back_rows", 3},
        {"a state file not renewed for five minutes (the station hangs)",
         [now](StationReport& r) { r.writtenAt = now.addSecs(-300); }, 2, "has not renewed station-state.json",
         "attendance_station_running", 1},
        // Its last figures stay, with when they were written.
        {"a hung station's written time", [now](StationReport& r) { r.writtenAt = now.addSecs(-300); }, 2,
         "has not renewed station-state.json", "attendance_station_state_written_timestamp_seconds",
         static_cast<double>(now.addSecs(-300).toSecsSinceEpoch())},
        {"a state file of an earlier station on the folder", [](StationReport& r) { r.pid += 100000; }, 2,
         "is from PID", "attendance_station_running", 1},
    };
    // Each case gets a folder, a roster and a lock holder of its own, so nothing carries over. The
    // roster has to be there before the look, or each case would have the warning of an empty one
    // on top.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStation station(quietSettings());
        loadRoster(station.folder());
        ReportingStation running(station.folder());
        StationReport report = running.healthyReport();
        c.change(report);
        running.write(report);
        // The file goes into a subfolder of its own, so that the listing at the end of the loop
        // can demand that it holds this one file and no temporary one.
        const QString metrics = station.filePath(QStringLiteral("metrics/attendance.prom"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(metrics).absolutePath()));

        const StatusLook status = lookAtStation(station.folder(), {QStringLiteral("--prometheus"), metrics});
        EXPECT_EQ(status.exitCode, c.exitCode) << status.shown();
        // The exit code is the index into the list: 0 gives OK, 1 WARNING, 2 CRITICAL and 3
        // UNKNOWN. The order of the words must therefore follow the codes.
        const QString state = QStringList{QStringLiteral("OK"), QStringLiteral("WARNING"), QStringLiteral("CRITICAL"),
                                          QStringLiteral("UNKNOWN")}[c.exitCode];
        EXPECT_EQ(status.state(), state);
        EXPECT_TRUE(status.summary().startsWith(QStringLiteral("ATTENDANCE %1 - ").arg(state))) << status.shown();
        // Two different PIDs: the top one is that of the process holding the lock, the one under
        // "station" is what the state file claims. They agree except in the case of an earlier
        // station, where the file's is 100000 higher, and this difference is what raises the
        // problem.
        EXPECT_EQ(status.json.value(QStringLiteral("pid")).toInteger(), running.pid());
        EXPECT_EQ(status.json.value(QStringLiteral("station"))[QStringLiteral("pid")].toInteger(), report.pid);
        if (*c.said == '\0') {
            EXPECT_TRUE(status.problems().isEmpty()) << status.shown();
        } else {
            // With a single trouble in play, the problem's severity is the severity of the whole,
            // so the same word is expected for both.
            EXPECT_TRUE(status.hasProblem(QString::fromUtf8(c.said), state)) << status.shown();
            EXPECT_TRUE(status.summary().contains(QString::fromUtf8(c.said))) << status.shown();
        }
        const QByteArray text = readBytes(metrics);
        // The status gauge carries the same number as the exit code, so an alarm can be built on
        // the metrics alone.
        EXPECT_EQ(metric(text, QStringLiteral("attendance_station_status")), c.exitCode) << text.toStdString();
        EXPECT_EQ(metric(text, QString::fromLatin1(c.metricName)), c.metricValue) << text.toStdString();
        EXPECT_EQ(metric(text, QStringLiteral("attendance_station_pending_rows")), 0);
        EXPECT_EQ(modeOf(metrics), 0644u) << "node_exporter runs as a user of its own";
        // Replaced by a rename: nothing else is left beside it.
        EXPECT_EQ(QDir(QFileInfo(metrics).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("attendance.prom")});
    }
}

// A station with three terminals, two of them unplugged: each has its line, each down long enough is a problem of
// its own, the summary names the one down the longest, --json lists those down, and the metrics give each
// terminal's link as a series of its own.
TEST(StationSetupStatus, EachTerminalOfAStationWithSeveral) {
    const QDateTime now = QDateTime::currentDateTime();
    TempStation station(quietSettings());
    loadRoster(station.folder());
    ReportingStation running(station.folder());
    StationReport report = running.healthyReport();
    // The terminals are listed neither by how long they have been down nor with the worst first:
    // 300 seconds, then up, then 1500 seconds. The order checked below must therefore come from
    // sorting and cannot be the order of the list.
    report.terminals = {
        {QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara"), {Reach::Down, now.addSecs(-300), {}}},
        {QStringLiteral("10.0.0.6"), {}, report.terminalLink},
        {QStringLiteral("10.0.0.7"),
         QStringLiteral("Gudang"),
         {Reach::Down, now.addSecs(-1500), QStringLiteral("Connect fail")}}};
    // Has to come after the list is made: the second terminal copies the healthy link from this
    // very field. The field then takes the worst of the three, so that the report's single link
    // agrees with its list.
    report.terminalLink = worstTerminalLink(report.terminals);
    running.write(report);
    const QString metrics = station.filePath(QStringLiteral("attendance.prom"));

    const StatusLook status = lookAtStation(station.folder(), {QStringLiteral("--prometheus"), metrics});
    // One link down for 25 minutes is critical and one down for 5 is a warning; the exit code
    // follows the worse of the two.
    EXPECT_EQ(status.exitCode, 2) << status.shown();
    EXPECT_TRUE(status.summary().startsWith(
        QStringLiteral("ATTENDANCE CRITICAL - the link to terminal 10.0.0.7 (Gudang) has been down for 25 min")))
        << status.shown();
    // Two are down and one is named, so one more remains. The terminal that is up is not counted.
    EXPECT_TRUE(status.summary().contains(QStringLiteral("(and 1 more terminal with its link down)")))
        << status.shown();
    EXPECT_TRUE(status.hasProblem(QStringLiteral("the link to terminal 10.0.0.5 (Pintu Utara) has been down for 5 min"),
                                  QStringLiteral("WARNING")))
        << status.shown();
    const QJsonArray down = status.json.value(QStringLiteral("terminalsDown")).toArray();
    // An ASSERT, because the lines below index into the array. The third terminal comes first,
    // having been down the longest.
    ASSERT_EQ(down.size(), 2) << status.shown();
    EXPECT_EQ(down[0].toObject().value(QStringLiteral("address")).toString(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(down[0].toObject().value(QStringLiteral("note")).toString(), QStringLiteral("Connect fail"));
    EXPECT_EQ(down[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Pintu Utara"));
    EXPECT_EQ(status.json.value(QStringLiteral("station"))[QStringLiteral("terminals")].toArray().size(), 3);

    const QString text = QString::fromUtf8(readBytes(metrics));
    for (const auto& [address, up] : {std::pair{"10.0.0.5", 0}, std::pair{"10.0.0.6", 1}, std::pair{"10.0.0.7", 0}}) {
        // metric() would return the first series only, so each terminal is looked for by its
        // label. The part before "terminal=" lets other labels stand in front. The address is
        // escaped, or its dots would match any character. The line breaks hold the value to the
        // whole number.
        const QRegularExpression series(
            QStringLiteral("\\nattendance_station_terminal_link_up\\{[^}]*,terminal=\"%1\"\\} %2\\n")
                .arg(QRegularExpression::escape(QString::fromLatin1(address)))
                .arg(up));
        EXPECT_TRUE(series.match(text).hasMatch()) << address << "\n" << text.toStdString();
    }

    const ProgramRun plain = runSetup({QStringLiteral("status"), QStringLiteral("--dir"), station.folder()});
    EXPECT_TRUE(plain.out.contains(QStringLiteral("\nterminal link 10.0.0.5 (Pintu Utara): down since ")))
        << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains(QStringLiteral("\nterminal link 10.0.0.6: up since "))) << plain.out.toStdString();
    // 1500 seconds is 25 minutes; the reason the terminal gave follows the duration on the same
    // line.
    EXPECT_TRUE(plain.out.contains(QStringLiteral(" (25 min): Connect fail\n"))) << plain.out.toStdString();
}

// The real station, which holds the lock itself, and the cases that need nothing from its state file.
TEST(StationSetupStatus, BesideTheRealStation) {
    TempStation station(quietSettings());
    qint64 waiting = 0;
    {
        std::unique_ptr<Store> store = openStore(station.folder());
        addPunch(*store, QStringLiteral("11"), secondsAgo(10LL * 60), true);
        // Stamped 400 days ahead but stored at this moment. One row thus serves both looks below,
        // the quiet one and, after its stored time is moved back, the one that warns.
        waiting = addPunch(*store, QStringLiteral("12"), secondsAgo(-400LL * 86400), false);
    }
    ChildProcess process(programPath(QStringLiteral("attendance-station")),
                         {QStringLiteral("--dir"), station.folder()});
    // The line is the sign that the station is up. Looking earlier could find the lock not yet
    // taken and report that no station is running.
    ASSERT_TRUE(process.waitForLine(QStringLiteral("activity:"), 20s)) << process.standardError().toStdString();
    // A state file naming the real station, well, stands in until the station writes its own.
    StationReport report;
    report.version = QStringLiteral("1.0.0");
    // Must be the PID of the process that holds the lock. With any other, the report would count
    // as that of an earlier station, which is critical, and the checks below expect no more than a
    // warning.
    report.pid = process.pid();
    report.started = QDateTime::currentDateTime();
    ASSERT_TRUE(writeStationReport(station.folder(), report));

    // Before its first roster refresh it shows punches without names.
    const StatusLook nameless = lookAtStation(station.folder());
    EXPECT_EQ(nameless.exitCode, 1) << nameless.shown();
    EXPECT_TRUE(nameless.hasProblem(QStringLiteral("the roster is empty"), QStringLiteral("WARNING")))
        << nameless.shown();
    EXPECT_TRUE(nameless.summary().startsWith(QStringLiteral("ATTENDANCE WARNING - the roster is empty")))
        << nameless.shown();
    // Written from outside while the station runs. Its server answers nothing, so no refresh takes
    // these two employees away again.
    loadRoster(station.folder());

    // The punch stamped 400 days ahead was stored just now: no alarm.
    const StatusLook healthy = lookAtStation(station.folder());
    EXPECT_EQ(healthy.exitCode, 0) << healthy.shown();
    EXPECT_TRUE(healthy.json.value(QStringLiteral("running")).toBool());
    EXPECT_EQ(healthy.json.value(QStringLiteral("pid")).toInteger(), process.pid());
    EXPECT_EQ(healthy.json.value(QStringLiteral("pendingRows")).toInteger(), 1);

    // Stored two hours ago, it alarms, whatever its stamp says.
    storedSecondsAgo(station.folder(), waiting, 2LL * 3600);
    // 7200 seconds is past the default bound of 3600. The row, its stamp and the station are the
    // same as in the healthy look; only the stored time has moved.
    const StatusLook old = lookAtStation(station.folder());
    EXPECT_EQ(old.exitCode, 1) << old.shown();
    EXPECT_TRUE(old.hasProblem(QStringLiteral("a punch has waited 2 h 0 min"), QStringLiteral("WARNING")))
        << old.shown();

    // A writer in the middle of a transaction holds up neither the reading nor the answer, and what it has not
    // committed is not counted.
    {
        std::unique_ptr<Store> writer = openStore(station.folder());
        ASSERT_TRUE(writer->beginTransaction());
        addPunch(*writer, QStringLiteral("13"), secondsAgo(30), false);
        // The exit code 1 is still that of the old punch, and the count stays at 1: the row for
        // number 13 exists only inside the open transaction.
        const StatusLook during = lookAtStation(station.folder());
        EXPECT_EQ(during.exitCode, 1) << during.shown();
        EXPECT_EQ(during.json.value(QStringLiteral("pendingRows")).toInteger(), 1);
        // Takes the uncommitted row back, so that the folder is again as the earlier looks saw it.
        writer->rollbackTransaction();
    }

    // Killed: the kernel lets go of the lock, and the state file left behind only says when it was last seen.
    process.kill();
    const StatusLook dead = lookAtStation(station.folder());
    EXPECT_EQ(dead.exitCode, 2) << dead.shown();
    EXPECT_FALSE(dead.json.value(QStringLiteral("running")).toBool());
    EXPECT_TRUE(dead.hasProblem(QStringLiteral("no station is running"), QStringLiteral("CRITICAL")));
    EXPECT_TRUE(dead.hasProblem(QStringLiteral("it last wrote its state at"))) << dead.shown();
    // The report of the dead station is still given in the JSON, marked as stale, so that its last
    // figures are not taken for current ones.
    EXPECT_TRUE(dead.json.value(QStringLiteral("station"))[QStringLiteral("stale")].toBool());
}

// Usage errors and unreadable folders are UNKNOWN (3), never a station's state; --json still prints JSON.
TEST(StationSetupStatus, UsageAndReadErrorsAreUnknown) {
    using Arguments = std::function<QStringList(const QString& folder)>;
    // The arguments need the folder, which does not exist until the loop has made the case's
    // station, so each case holds a function to call then. The inner lambda copies the extra
    // arguments: the list passed in is gone by the time it runs.
    const auto statusOf = [](const QStringList& extra) -> Arguments {
        return [extra](const QString& folder) {
            return QStringList{QStringLiteral("status"), QStringLiteral("--dir"), folder} + extra;
        };
    };
    const struct {
        const char* what;
        std::function<void(TempStation&)> prepare;
        Arguments arguments;
        QString said;  // in the output or the error output
    } cases[] = {
        {"an age without a unit it knows", [](TempStation&) {},
         statusOf({QStringLiteral("--max-pending-age"), QStringLiteral("soon")}), QStringLiteral("--max-pending-age")},
        {"a bound of down time it cannot read", [](TempStation&) {},
         statusOf({QStringLiteral("--max-down"), QStringLiteral("-5")}), QStringLiteral("--max-down")},
        {"an unknown option", [](TempStation&) {}, statusOf({QStringLiteral("--fast")}), QStringLiteral("fast")},
        {"two commands", [](TempStation&) {}, statusOf({QStringLiteral("show")}), QStringLiteral("usage")},
        {"a folder that is not there", [](TempStation&) {},
         [](const QString& folder) {
             return QStringList{QStringLiteral("status"), QStringLiteral("--dir"),
                                QDir(folder).filePath(QStringLiteral("absent"))};
         },
         QStringLiteral("absent")},
        {"a settings file that is a FIFO",
         [](TempStation& station) {
             // mkfifo fails on a name that is taken, so the regular file goes first. Opening a
             // FIFO for reading normally waits until someone opens it for writing, which nobody
             // does here; a look that did so would hang and never reach its answer.
             QFile::remove(station.filePath(QStringLiteral("node1.txt")));
             ASSERT_EQ(::mkfifo(QFile::encodeName(station.filePath(QStringLiteral("node1.txt"))).constData(), 0644), 0);
         },
         statusOf({}), QStringLiteral("node1.txt")},
        {"no database", [](TempStation& station) { QFile::remove(station.filePath(QStringLiteral("dbvokt.mdb"))); },
         statusOf({}), QStringLiteral("dbvokt.mdb")},
        {"a state file cut short",
         [](TempStation& station) { station.writeRaw(QString::fromLatin1(kStationStateFile), "{\"format\": 1, \"pi"); },
         statusOf({}), QStringLiteral("station-state.json")},
        {"a metrics file that cannot be written", [](TempStation&) {},
         [](const QString& folder) {
             // The parent folder does not exist, so the file cannot be made there. The look itself
             // would succeed; failing to deliver the metrics is enough to make the answer UNKNOWN.
             return QStringList{QStringLiteral("status"), QStringLiteral("--dir"), folder,
                                QStringLiteral("--prometheus"),
                                QDir(folder).filePath(QStringLiteral("absent/attendance.prom"))};
         },
         QStringLiteral("attendance.prom")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, so that no case's damage stands in for another's.
        TempStation station(quietSettings());
        c.prepare(station);
        const ProgramRun run = runSetup(c.arguments(station.folder()));
        // No station runs in these cases, which by itself would be CRITICAL, exit code 2. The 3
        // shows that an error in reading or in the usage outranks the state of the station.
        EXPECT_EQ(run.exitCode, 3) << run.out.toStdString() << run.err.toStdString();
        // The two streams are joined because a usage error and a failed look need not write to the
        // same one.
        EXPECT_TRUE((run.out + run.err).contains(c.said)) << run.out.toStdString() << run.err.toStdString();

        // Runs on the same folder a second time, so the damage must still be there: had the first
        // run made a new database in place of the removed one, this run would not fail as
        // expected.
        const ProgramRun json = runSetup(c.arguments(station.folder()) << QStringLiteral("--json"));
        EXPECT_EQ(json.exitCode, 3);
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_EQ(object.value(QStringLiteral("state")).toString(), QStringLiteral("UNKNOWN"))
            << json.out.toStdString();
        EXPECT_EQ(object.value(QStringLiteral("exitStatus")).toInt(), 3);
        const QJsonArray errors = object.value(QStringLiteral("errors")).toArray();
        // The usage errors too must arrive as an entry in this list, so a job that reads JSON
        // never has to parse the error output.
        ASSERT_FALSE(errors.isEmpty()) << json.out.toStdString();
        EXPECT_TRUE(
            object.value(QStringLiteral("summary")).toString().startsWith(QStringLiteral("ATTENDANCE UNKNOWN - ")));
    }
}

// Files of the folder turned against whoever reads it (a monitoring job run as root): a link to a secret, a file
// of another user. Each is refused, named, and its content never shown nor sent.
TEST(StationFolder, LinksAndFilesOfAnotherUserAreRefusedNamed) {
    // The word "canary" is what the checks below search for in the output. It must stay out of
    // every file name and message used here, or a search could hit something other than this
    // content.
    const QByteArray secret = "root:$6$canary-of-the-shadow-file$:19000:0:99999:7:::\n";
    const struct {
        const char* file;
        bool link;            // a symbolic link to the secret; else the file given to another user
        bool stationRefuses;  // the station refuses to start on it
    } cases[] = {
        {"skpd.txt", true, true},
        {"node1.txt", false, true},
        {"credentials", true, false},
        {"credentials", false, false},
        {"dbvokt.mdb", true, false},
        {"dbvokt.mdb", false, false},
        {"station-state.json", true, false},
        {"station.lock", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.link ? " as a link" : " of another user"));
        // Only the cases that give a file away are passed over; those with a link run for every
        // user.
        if (!c.link && !isRoot()) {
            continue;  // giving a file to another user needs root
        }
        QTemporaryDir elsewhere;
        const QString secretFile = elsewhere.filePath(QStringLiteral("shadow"));
        writeFile(secretFile, secret);
        TempStation station(quietSettings());
        // Written before the file is swapped, because the cases on the credentials need one to be
        // there: chown fails on a path that does not exist.
        ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("s3cret")}));
        const QString path = station.filePath(QString::fromLatin1(c.file));
        if (c.link) {
            // QFile::link does not replace a file, so the original is removed first. For a name
            // that does not exist yet the removal does nothing, and its result is not looked at.
            QFile::remove(path);
            ASSERT_TRUE(QFile::link(secretFile, path));
        } else {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }

        const StatusLook status = lookAtStation(station.folder());
        EXPECT_EQ(status.exitCode, 3) << status.shown();
        const QString errors = QJsonDocument(status.json.value(QStringLiteral("errors")).toArray()).toJson();
        EXPECT_TRUE(errors.contains(path)) << status.shown();
        // The reason has to fit the case: a link is named as a symlink, a file given away by the
        // number of its owner, the same 65534 that was passed to chown above.
        EXPECT_TRUE(errors.contains(c.link ? QStringLiteral("symlink") : QStringLiteral("uid 65534")))
            << status.shown();
        EXPECT_FALSE(status.shown().find("canary") != std::string::npos) << status.shown();

        const ProgramRun show = runSetup({QStringLiteral("show"), QStringLiteral("--dir"), station.folder()});
        EXPECT_FALSE((show.out + show.err).contains(QStringLiteral("canary"))) << show.out.toStdString();
        // show must read the settings to do its work, so a refused .txt file makes it fail and
        // name the path. For the other files only the leak is checked.
        if (QString::fromLatin1(c.file).endsWith(QStringLiteral(".txt"))) {
            EXPECT_EQ(show.exitCode, 1);
            EXPECT_TRUE(show.out.contains(path)) << show.out.toStdString();
        }

        // Only for the files marked as stopping the start, the two settings files and the lock.
        // The error output must give the full path, so that whoever installs the station knows
        // which file to mend.
        if (c.stationRefuses) {
            ChildProcess process(programPath(QStringLiteral("attendance-station")),
                                 {QStringLiteral("--dir"), station.folder()});
            EXPECT_GT(process.waitForExit(10s), 1);
            EXPECT_TRUE(process.standardError().contains(path)) << process.standardError().toStdString();
        }
        // Whatever was written meanwhile went beside the link, never through it.
        EXPECT_EQ(readBytes(secretFile), secret);
    }
}

// root may look at a station folder of a user, everything in it the user's: as a monitoring job does.
TEST(StationFolder, RootLooksAtAUsersFolder) {
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    TempStation station(quietSettings());
    ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("s3cret")}));
    // The paths are collected before any owner changes, with the folder itself first in the list.
    // It has to change hands as well: a folder still owned by root with files of user 65534 would
    // be the refused case of the test above.
    QDirIterator it(station.folder(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList paths{station.folder()};
    while (it.hasNext()) {
        paths.append(it.next());
    }
    for (const QString& path : paths) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0) << path.toStdString();
    }
    const StatusLook status = lookAtStation(station.folder());
    // Exit code 2 and not 3: everything could be read, and what is left to report is that no
    // station is running.
    EXPECT_EQ(status.exitCode, 2) << status.shown();
    EXPECT_TRUE(status.json.value(QStringLiteral("errors")).toArray().isEmpty()) << status.shown();
    EXPECT_EQ(status.json.value(QStringLiteral("credentials"))[QStringLiteral("user")].toString(),
              QStringLiteral("kantor"));

    // A file of root's own planted in it is not the user's.
    const QString planted = station.filePath(QStringLiteral("skpd.txt"));
    // The reader is root and so is the file's new owner, yet it is refused. The owner a file must
    // have is therefore that of the folder, and being the reader's own is not enough.
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 0, 0), 0);
    const StatusLook refused = lookAtStation(station.folder());
    EXPECT_EQ(refused.exitCode, 3) << refused.shown();
    EXPECT_TRUE(
        QJsonDocument(refused.json.value(QStringLiteral("errors")).toArray()).toJson().contains(planted.toUtf8()));
}

// A unit id holding "|", made by hand: every punch would pile up unsendable, so the station does not start.
TEST(StationFolder, UnitIdHoldingTheRecordSeparatorStopsTheStartNamed) {
    TempStation station(quietSettings());
    // A record is split at "|" into four parts, and this unit id would bring in a fifth.
    station.writeSetting(QStringLiteral("skpd.txt"), QStringLiteral("4.01|02"));
    ChildProcess process(programPath(QStringLiteral("attendance-station")),
                         {QStringLiteral("--dir"), station.folder()});
    EXPECT_EQ(process.waitForExit(10s), 2);
    EXPECT_TRUE(process.standardError().contains(station.filePath(QStringLiteral("skpd.txt"))))
        << process.standardError().toStdString();
    EXPECT_TRUE(process.standardError().contains(QStringLiteral("\"|\"")));

    const StatusLook status = lookAtStation(station.folder());
    EXPECT_EQ(status.exitCode, 2) << status.shown();
    // That no station runs is a critical problem as well, so the exit code alone would not show
    // that the unit id was noticed. The file's name has to appear in a problem of its own.
    EXPECT_TRUE(status.hasProblem(QStringLiteral("skpd.txt"), QStringLiteral("CRITICAL"))) << status.shown();
}

// What init makes is owner-only: the folder, the settings, the credentials, the database and its log.
TEST(StationSetupInit, MakesEverythingOwnerOnlyAndTightensAnOlderFolder) {
    QTemporaryDir scratch;
    // The parent "a" does not exist either, so init has to make both levels.
    const QString folder = scratch.filePath(QStringLiteral("a/station"));
    const QStringList init = {QStringLiteral("init"),        QStringLiteral("--dir"),      folder,
                              QStringLiteral("--unit"),      QStringLiteral("U1"),         QStringLiteral("--server"),
                              QStringLiteral("127.0.0.1:1"), QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--user"),      QStringLiteral("kantor")};
    // The password comes through the input; the arguments name only the user. A password among the
    // arguments could be read by other users in the list of processes.
    const ProgramRun run = runSetup(init, "s3cret\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const char* file : {"skpd.txt", "node1.txt", "node2.txt", "credentials", "dbvokt.mdb"}) {
        EXPECT_EQ(modeOf(QDir(folder).filePath(QString::fromLatin1(file))), 0600u) << file;
    }
    {
        // The -wal and -shm files exist while the database is open, so their modes are checked
        // inside this block, after a write and before the store closes. SQLite gives them the
        // permissions of the database file, which is why the mode of that file matters beyond
        // itself.
        std::unique_ptr<Store> store = openStore(folder);
        ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-1"), QStringLiteral("x")}));
        EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("dbvokt.mdb-wal"))), 0600u);
        EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("dbvokt.mdb-shm"))), 0600u);
    }

    // A folder prepared by an earlier version: readable by every local user.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(folder).filePath(QStringLiteral("dbvokt.mdb"))).constData(), 0644), 0);
    // Uses the same arguments again, with --force because the folder is already set up.
    const ProgramRun again = runSetup(QStringList(init) << QStringLiteral("--force"), "s3cret\n");
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("owner-only (it was 0755)"))) << again.out.toStdString();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("dbvokt.mdb"))), 0600u);
    // The one row is the one inserted above: init tightened the database it found and did not
    // replace it.
    EXPECT_EQ(querySql(folder, "SELECT count(*) FROM tbvokt"), QStringList{QStringLiteral("1")}) << "rows kept";
}

TEST(StationSetupInit, RefusesAnEmptyPasswordAndARunningStation) {
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("station"));
    QStringList init = {QStringLiteral("init"),        QStringLiteral("--dir"),      folder,
                        QStringLiteral("--unit"),      QStringLiteral("U1"),         QStringLiteral("--server"),
                        QStringLiteral("127.0.0.1:1"), QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--user"),      QStringLiteral("kantor")};
    // An empty line and no input at all are two ways to give no password, and both must be
    // refused.
    for (const QByteArray& input : {QByteArray("\n"), QByteArray()}) {
        const ProgramRun empty = runSetup(init, input);
        EXPECT_EQ(empty.exitCode, 1);
        EXPECT_TRUE(empty.err.contains(QStringLiteral("password is empty"))) << empty.err.toStdString();
        // Neither file may exist afterwards: the password is checked before anything is written,
        // so a refused init leaves no half-made station.
        EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("credentials"))));
        EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("skpd.txt"))));
    }

    ASSERT_EQ(runSetup(init, "s3cret\n").exitCode, 0);
    ChildProcess process(programPath(QStringLiteral("attendance-station")), {QStringLiteral("--dir"), folder});
    ASSERT_TRUE(process.waitForLine(QStringLiteral("activity:"), 20s)) << process.standardError().toStdString();
    // Kept as raw bytes, so that the comparison at the end notices any rewrite that changes the
    // address.
    const QByteArray before = readBytes(QDir(folder).filePath(QStringLiteral("node1.txt")));
    // Counted from 0, the list holds init, --dir, the folder, --unit, U1, --server and then the
    // address at 6. A new argument put in front of it would shift this index.
    init[6] = QStringLiteral("10.9.9.9");  // another server
    // --force allows existing settings to be replaced, but it does not reach past the lock of a
    // running station.
    const ProgramRun forced = runSetup(QStringList(init) << QStringLiteral("--force"), "s3cret\n");
    EXPECT_EQ(forced.exitCode, 1);
    EXPECT_TRUE(
        forced.err.contains(QStringLiteral("the station is running on %1 (PID %2)").arg(folder).arg(process.pid())))
        << forced.err.toStdString();
    EXPECT_EQ(readBytes(QDir(folder).filePath(QStringLiteral("node1.txt"))), before);
    process.terminate();
}

// Every command works on the folder the package's unit uses when --dir is not given.
TEST(StationSetup, DefaultFolderIsTheUnitsOne) {
    QTemporaryDir home;
    const struct {
        const char* what;
        QString dataHome;  // XDG_DATA_HOME; empty: unset
        QString expected;
    } cases[] = {
        {"XDG_DATA_HOME unset", QString(), home.filePath(QStringLiteral(".local/share/attendance-station"))},
        {"XDG_DATA_HOME set", home.filePath(QStringLiteral("data")),
         home.filePath(QStringLiteral("data/attendance-station"))},
        {"XDG_DATA_HOME relative, so ignored", QStringLiteral("data"),
         home.filePath(QStringLiteral(".local/share/attendance-station"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME points into the temporary folder, so the default folder is found there and the real
        // one of whoever runs the tests is not touched.
        environment.insert(QStringLiteral("HOME"), home.path());
        // Removed first because the environment is a copy of the test's own, which may have it
        // set; the case with it unset would otherwise depend on the machine.
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        if (!c.dataHome.isEmpty()) {
            environment.insert(QStringLiteral("XDG_DATA_HOME"), c.dataHome);
        }
        // Started directly and not through runSetup, which has no way to pass an environment.
        // There is no --user among the arguments, so no password is asked for.
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(
            programPath(QStringLiteral("station-setup")),
            {QStringLiteral("init"), QStringLiteral("--unit"), QStringLiteral("U1"), QStringLiteral("--server"),
             QStringLiteral("127.0.0.1:1"), QStringLiteral("--terminal"), QStringLiteral("127.0.0.1")});
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(QFile::exists(QDir(c.expected).filePath(QStringLiteral("skpd.txt"))));
        // The first and the last case expect the same folder. Without this, the last one could
        // pass on the files the first had left.
        QDir(c.expected).removeRecursively();
    }
}

// A roster file beyond a bound is refused with the bound it crosses.
TEST(StationSetupRoster, FileBeyondABoundNamesTheBound) {
    TempStation station(quietSettings());
    QTemporaryDir scratch;
    // Each file crosses one bound only. The first is 9 MiB of spaces, 9437184 bytes against
    // 8388608, with a single item. The second repeats an item of 37 bytes 50001 times, about 1.85
    // million bytes, well below the first bound but one employee over the second. All of its items
    // have the same number, so repeats count too.
    const struct {
        const char* what;
        QByteArray content;
        const char* said;
    } cases[] = {
        {"more bytes than a roster may hold", QByteArray(qsizetype{9} * 1024 * 1024, ' ') + "<item/>",
         "at most 8388608 bytes"},
        {"more employees than a roster may hold",
         QByteArray("<xml>") + QByteArray("<item><finger_id>1</finger_id></item>").repeated(50001) + "</xml>",
         "at most 50000 employees"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = scratch.filePath(QStringLiteral("roster.xml"));
        // Each case writes over the file of the one before; writeFile truncates it first.
        writeFile(file, c.content);
        const ProgramRun run = runSetup(
            {QStringLiteral("roster"), QStringLiteral("--dir"), station.folder(), QStringLiteral("--file"), file});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
    }
}

TEST(StationSetupDownload, TakesTheStationsLockWhateverTheFileSays) {
    TempStation station(quietSettings());
    const QString lockPath = station.filePath(QString::fromLatin1(kStationLockFile));
    const QStringList download = {QStringLiteral("download"), QStringLiteral("--dir"), station.folder()};
    // Left behind by a power cut, or by a station on another machine that is gone: no station holds the lock, so
    // the download goes on to the terminal (which does not answer here).
    for (const QByteArray& leftover : {QByteArray(), QByteArray("4194303\nattendance-station\nother-host\n")}) {
        // The file is there in both rounds, once empty and once with the PID and the name of
        // another host. Neither text may count: what matters is whether a live process holds the
        // lock.
        station.writeRaw(QString::fromLatin1(kStationLockFile), leftover);
        const ProgramRun run = runSetup(download);
        EXPECT_EQ(run.exitCode, 1);
        // This message is the proof that the lock was passed. The exit code is 1 in the refused
        // case below as well, so it cannot tell the two apart.
        EXPECT_TRUE(run.err.contains(QStringLiteral("cannot connect to the terminal"))) << run.err.toStdString();
    }

    ChildProcess process(programPath(QStringLiteral("attendance-station")),
                         {QStringLiteral("--dir"), station.folder()});
    ASSERT_TRUE(process.waitForLine(QStringLiteral("activity:"), 20s)) << process.standardError().toStdString();
    // The same command as in the loop. The one thing that has changed is that a running station
    // now holds the lock, and the message names its folder and its PID.
    const ProgramRun refused = runSetup(download);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral("the station is running on %1 (PID %2)").arg(station.folder()).arg(process.pid())))
        << refused.err.toStdString();
    process.terminate();
    // The lock file stays when a station ends; its being there says nothing about whether one is
    // running.
    EXPECT_TRUE(QFile::exists(lockPath));
}

namespace {

// No --user is passed, so init asks for no password and needs no input. The extra arguments go to
// the end, where --ca and --force are added.
ProgramRun initFolder(const QString& folder, const QString& server, const QStringList& extra = {}) {
    return runSetup(QStringList{QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"),
                                QStringLiteral("U1"), QStringLiteral("--server"), server, QStringLiteral("--terminal"),
                                QStringLiteral("127.0.0.5")} +
                    extra);
}

ProgramRun showFolder(const QString& folder) {
    return runSetup({QStringLiteral("show"), QStringLiteral("--dir"), folder});
}

}  // namespace

// init takes what the station can read and refuses the rest before it writes anything; show says how the station
// reads it.
TEST(StationSetupInit, ServerAddressIsReadAsTheStationReadsIt) {
    struct Case {
        const char* server;
        const char* shown;  // empty: refused
    };
    const Case cases[] = {
        {"presensi.example.go.id:8080", "server: http://presensi.example.go.id:8080, plain HTTP\n"},
        {"https://presensi.example.go.id",
         "server: https://presensi.example.go.id:443, HTTPS, its certificate checked against the system's store\n"
         "ca.pem: none\n"},
        {"https://https://presensi.example.go.id", ""},
        {"http://presensi.example.go.id", ""},
        {"ftp://presensi.example.go.id", ""},
        {"presensi.example.go.id ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("station"));
        const ProgramRun init = initFolder(folder, QString::fromUtf8(c.server));
        // The message is the station's own, in Indonesian, saying that node1.txt cannot be used.
        // That the folder does not exist shows that the address was checked before anything was
        // made; there is nothing left to show, so the loop goes on.
        if (*c.shown == 0) {
            EXPECT_EQ(init.exitCode, 1);
            EXPECT_TRUE(init.err.contains(QStringLiteral("node1.txt tidak dapat dipakai"))) << init.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder));
            continue;
        }
        ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
        const ProgramRun show = showFolder(folder);
        EXPECT_TRUE(show.out.contains(QString::fromUtf8(c.shown))) << show.out.toStdString();
    }
}

// --terminal once for each terminal, with its name after "=": node2.txt lists them as the station reads them, and
// show lists each. One terminal without a name is written as node2.txt always was; a list the station would refuse
// is refused before anything is written.
TEST(StationSetupInit, EachTerminalIsWrittenAndShown) {
    // Repeats --terminal for each entry, in the order given, which is also the order expected in
    // node2.txt and in the output of show.
    const auto init = [](const QString& folder, const QStringList& terminals) {
        QStringList arguments{QStringLiteral("init"),       QStringLiteral("--dir"), folder,
                              QStringLiteral("--unit"),     QStringLiteral("U1"),    QStringLiteral("--server"),
                              QStringLiteral("127.0.0.1:1")};
        for (const QString& terminal : terminals) {
            arguments << QStringLiteral("--terminal") << terminal;
        }
        return runSetup(arguments);
    };
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("one"));
    ASSERT_EQ(init(one, {QStringLiteral("10.0.0.5:4371")}).exitCode, 0);
    QFile file(QDir(one).filePath(QStringLiteral("node2.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The encoded address and nothing after it: a single terminal gets no line end, while in a
    // list each entry has one, the last included.
    EXPECT_EQ(file.readAll(), shiftEncode(QStringLiteral("10.0.0.5:4371"))->toLatin1()) << "today's file, to the byte";
    const ProgramRun shownOne = showFolder(one);
    EXPECT_TRUE(shownOne.out.contains(QStringLiteral("terminalIp (node2.txt): [10.0.0.5:4371]\n")))
        << shownOne.out.toStdString();
    EXPECT_FALSE(shownOne.out.contains(QStringLiteral("  terminal 1:"))) << "one terminal is its value";

    const QString three = dir.filePath(QStringLiteral("three"));
    const ProgramRun written = init(
        three, {QStringLiteral("10.0.0.5=Pintu Utara"), QStringLiteral("10.0.0.6"), QStringLiteral("10.0.0.7=Gudang")});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    // Read back through the library's own loader, which is how it is known that the file init
    // wrote means the three terminals that were asked for.
    const StatusOr<Settings> settings = loadSettings(three);
    ASSERT_TRUE(settings) << describeStatus(settings.status()).toStdString();
    // The parentheses around the list are needed: the preprocessor splits a macro's arguments at
    // commas and does not treat braces as a group.
    EXPECT_EQ(settings->terminals(),
              (QList<TerminalSetting>{{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara")},
                                      {QStringLiteral("10.0.0.6"), {}},
                                      {QStringLiteral("10.0.0.7"), QStringLiteral("Gudang")}}));
    const ProgramRun shown = showFolder(three);
    // show prints a line end inside a value as a backslash and an n, so the whole value stays on
    // one line. The real line breaks follow, one terminal to a line, and a terminal without a name
    // gets no name part.
    EXPECT_TRUE(
        shown.out.contains(QStringLiteral("terminalIp (node2.txt): [10.0.0.5=Pintu Utara\\n10.0.0.6\\n"
                                          "10.0.0.7=Gudang\\n]\n"
                                          "  terminal 1: [10.0.0.5], name [Pintu Utara]\n"
                                          "  terminal 2: [10.0.0.6]\n"
                                          "  terminal 3: [10.0.0.7], name [Gudang]\n")))
        << shown.out.toStdString();

    const QString twice = dir.filePath(QStringLiteral("twice"));
    // The two entries differ in their name but not in their address, and the address alone decides
    // that they are the same terminal.
    const ProgramRun refused = init(twice, {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5=Lagi")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("menyebut alamat 10.0.0.5 dua kali"))) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(twice));
}

TEST(StationSetupInit, CaIsCopiedIntoTheFolderAndShown) {
    QTemporaryDir dir;
    const TestAuthority authority(dir.path());
    const QString folder = dir.filePath(QStringLiteral("station"));
    const QString caPem = QDir(folder).filePath(QStringLiteral("ca.pem"));
    const QString https = QStringLiteral("https://127.0.0.1:8443");

    const ProgramRun init = initFolder(folder, https, {QStringLiteral("--ca"), authority.caFile()});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    QFile copied(caPem);
    QFile original(authority.caFile());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    // The bytes are compared, so the copy must not be reformatted on the way.
    EXPECT_EQ(copied.readAll(), original.readAll());

    const ProgramRun show = showFolder(folder);
    EXPECT_TRUE(show.out.contains(QStringLiteral("server: https://127.0.0.1:8443, HTTPS, its certificate checked "
                                                 "against ca.pem\nca.pem: %1, 1 certificate\n  CN=Otoritas Uji "
                                                 "Stasiun (authority, valid until ")
                                      .arg(caPem)))
        << show.out.toStdString();
    // No station runs on this folder, so the exit code is not looked at here; only what the JSON
    // says about the server and the certificate matters.
    const StatusLook status = lookAtStation(folder);
    EXPECT_EQ(status.json.value(QStringLiteral("server"))[QStringLiteral("certificateCheckedAgainst")].toString(),
              QStringLiteral("ca.pem"));
    EXPECT_TRUE(
        status.json.value(QStringLiteral("caFile"))[QStringLiteral("certificates")][0][QStringLiteral("authority")]
            .toBool());

    // Kept by a later init without --ca, which says so; replaced only with --force.
    const ProgramRun kept = initFolder(folder, https, {QStringLiteral("--force")});
    EXPECT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    EXPECT_TRUE(kept.out.contains(QStringLiteral("kept the existing %1").arg(caPem))) << kept.out.toStdString();
    // The file offered is the very one already there, and it is refused all the same: without
    // --force an existing ca.pem is not replaced, not even by equal content.
    const ProgramRun again = initFolder(folder, https, {QStringLiteral("--ca"), authority.caFile()});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.err.contains(QStringLiteral("ca.pem"))) << again.err.toStdString();
}

TEST(StationSetupInit, CaThatCannotServeIsRefused) {
    QTemporaryDir dir;
    const TestAuthority authority(dir.path());
    // Issued for its key file: a PEM file that can be read but holds a key where a certificate is
    // needed.
    const TestAuthority::Issued server = authority.issue(QStringLiteral("server"), {QStringLiteral("IP:127.0.0.1")});
    const struct {
        const char* what;
        QString server;
        QString ca;
        QString said;
    } cases[] = {
        {"a plain HTTP server", QStringLiteral("127.0.0.1:8080"), authority.caFile(), QStringLiteral("https://")},
        {"a key, no certificate", QStringLiteral("https://127.0.0.1"), server.keyFile,
         QStringLiteral("holds no certificate")},
        {"no such file", QStringLiteral("https://127.0.0.1"), dir.filePath(QStringLiteral("absent.pem")),
         QStringLiteral("absent.pem")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The text of the case serves as the folder's name, so the three share one temporary
        // folder without meeting, and each can be checked for not having been made.
        const QString folder = dir.filePath(QString::fromUtf8(c.what));
        const ProgramRun init = initFolder(folder, c.server, {QStringLiteral("--ca"), c.ca});
        EXPECT_EQ(init.exitCode, 1);
        EXPECT_TRUE(init.err.contains(c.said)) << init.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

// The station would not start on the first, nor check its server's certificate with the second.
TEST(StationSetupStatus, ServerTheStationCannotUseIsAProblem) {
    const struct {
        const char* what;
        QString serverHost;
        QByteArray caPem;  // empty: none
        QString problem;
    } cases[] = {
        {"an address it cannot read",
         QStringLiteral("ftp://presensi.example.go.id"),
         {},
         QStringLiteral(
             "the station runs without its server: Alamat server [ftp://presensi.example.go.id] di node1.txt")},
        {"a ca.pem without certificates", QStringLiteral("https://127.0.0.1:8443"), "bukan sertifikat\n",
         QStringLiteral("the station cannot check the server's certificate: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the address straight into the settings, past init, which would have refused the
        // first one.
        TempStation station({QStringLiteral("U1"), c.serverHost, uniqueLoopbackAddress()});
        if (!c.caPem.isEmpty()) {
            station.writeRaw(QStringLiteral("ca.pem"), c.caPem);
        }
        const StatusLook status = lookAtStation(station.folder());
        EXPECT_EQ(status.exitCode, 2) << status.shown();  // a station that cannot start or reach its server
        // No station runs here, which is already critical and gives exit code 2, so the problem in
        // question has to be found by its text. Exactly one match means that it is reported, and
        // not reported twice.
        EXPECT_EQ(status.problems(QStringLiteral("CRITICAL")).filter(c.problem).size(), 1) << status.shown();
    }
}
