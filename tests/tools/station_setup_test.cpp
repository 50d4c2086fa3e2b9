// station-setup init, show, status and download as a monitoring script and an operator run them: real processes on
// a temporary station folder, beside a running station or none.

#include "attendance_record.h"
#include "child_process.h"
#include "loopback.h"
#include "program_path.h"
#include "station_lock.h"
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

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace station;
using namespace station::testing;
using namespace std::chrono_literals;

namespace {

ProgramRun runSetup(const QStringList& arguments) {
    return runProgram(QStringLiteral("station-setup"), arguments, {}, std::chrono::seconds(20));
}

struct StatusRun {
    int exitCode;
    QJsonObject json;
    QString err;
};

StatusRun runStatus(const QString& folder, const QStringList& extra = {}) {
    const ProgramRun run = runSetup(
        QStringList{QStringLiteral("status"), QStringLiteral("--dir"), folder, QStringLiteral("--json")} + extra);
    return {run.exitCode, QJsonDocument::fromJson(run.out.toUtf8()).object(), run.err};
}

// A station folder whose terminal and server answer nothing: a station on it runs, captures nothing and uploads
// nothing, so the rows a test stores stay as stored.
Settings quietSettings() {
    return {QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), uniqueLoopbackAddress()};
}

QDateTime secondsAgo(qint64 seconds) {
    QDateTime time = QDateTime::currentDateTime().addSecs(-seconds);
    time.setTime(QTime(time.time().hour(), time.time().minute(), time.time().second()));
    return time;
}

AttendanceRecord recordAt(const QString& enroll, const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    return {enroll, d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), QStringLiteral("U1")};
}

enum class Builder { Live, Download };

void addPunch(Store& store, const QString& enroll, const QDateTime& when, bool accepted,
              Builder builder = Builder::Live) {
    const std::optional<StoredPunch> punch = builder == Builder::Live ? buildRealtimePunch(recordAt(enroll, when))
                                                                      : buildDownloadPunch(recordAt(enroll, when));
    ASSERT_TRUE(punch);
    ASSERT_TRUE(store.insertPunch(*punch));
    if (accepted) {
        ASSERT_TRUE(store.markAccepted(store.lastRowId().value()));
    }
}

std::unique_ptr<Store> openStore(const TempStation& station) {
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
    if (!store) {
        throw std::runtime_error(store.status().message().toStdString());
    }
    return std::move(store).value();
}

// Every entry of the folder with its size, modification time and content: looking must leave all of it as it was.
std::string snapshot(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile file(info.filePath());
        const QByteArray hash = file.open(QIODevice::ReadOnly)
                                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                    : QByteArray("-");
        entries.append(QStringLiteral("%1 %2 %3 %4")
                           .arg(info.fileName())
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(QString::fromLatin1(hash)));
    }
    entries.sort();
    return entries.join(u'\n').toStdString();
}

QStringList texts(const QJsonValue& array) {
    QStringList result;
    for (const QJsonValue& v : array.toArray()) {
        result.append(v.toString());
    }
    return result;
}

}  // namespace

TEST(StationSetupStatus, EmptyFolderWithoutAStationIsUnhealthyAndLeftUntouched) {
    TempStation station(quietSettings());
    const std::string before = snapshot(station.folder());

    const StatusRun status = runStatus(station.folder());
    EXPECT_EQ(status.exitCode, 1) << status.err.toStdString();
    EXPECT_FALSE(status.json.value(QStringLiteral("running")).toBool());
    EXPECT_TRUE(status.json.value(QStringLiteral("pid")).isNull());
    EXPECT_EQ(status.json.value(QStringLiteral("settings"))[QStringLiteral("unitId")].toString(), QStringLiteral("U1"));
    EXPECT_EQ(status.json.value(QStringLiteral("rosterSize")).toInteger(-1), 0);
    EXPECT_EQ(status.json.value(QStringLiteral("pendingRows")).toInteger(-1), 0);
    EXPECT_EQ(status.json.value(QStringLiteral("punchesToday")).toInteger(-1), 0);
    EXPECT_TRUE(status.json.value(QStringLiteral("oldestPending")).isNull());
    EXPECT_TRUE(status.json.value(QStringLiteral("newestAccepted")).isNull());
    const QStringList problems = texts(status.json.value(QStringLiteral("problems")));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().contains(QStringLiteral("station.lock")));

    // The screen says the same, with the settings as show prints them.
    const ProgramRun screen = runSetup({QStringLiteral("status"), QStringLiteral("--dir"), station.folder()});
    EXPECT_EQ(screen.exitCode, 1);
    EXPECT_TRUE(screen.out.contains(QStringLiteral("station: not running"))) << screen.out.toStdString();
    EXPECT_TRUE(screen.out.contains(QStringLiteral("unitId (skpd.txt): [U1]")));
    EXPECT_TRUE(screen.out.contains(QStringLiteral("pending: 0\n")));

    // Not even the database's -wal and -shm files, nor a lock file.
    EXPECT_EQ(snapshot(station.folder()), before);
}

TEST(StationSetupStatus, ReadsPendingAndAcceptedRows) {
    TempStation station(quietSettings());
    {
        std::unique_ptr<Store> store = openStore(station);
        ASSERT_TRUE(store->replaceRoster({{QStringLiteral("1"), QStringLiteral("A"), {}, {}, QStringLiteral("11")},
                                          {QStringLiteral("2"), QStringLiteral("B"), {}, {}, QStringLiteral("12")},
                                          {QStringLiteral("3"), QStringLiteral("C"), {}, {}, QStringLiteral("21")}}));
        addPunch(*store, QStringLiteral("11"), secondsAgo(3 * 3600), true);
        // Oldest pending by its own time, though stored after a newer one.
        addPunch(*store, QStringLiteral("22"), secondsAgo(5 * 60), false, Builder::Download);
        addPunch(*store, QStringLiteral("21"), secondsAgo(90 * 60), false);
        addPunch(*store, QStringLiteral("12"), secondsAgo(2 * 3600), true);
        // A row that holds no record: pending, and counted apart.
        ASSERT_TRUE(store->insertPunch({QStringLiteral("2026-1-1"), QStringLiteral("not a record")}));
    }
    const QDateTime oldest = secondsAgo(90 * 60);

    const StatusRun status = runStatus(station.folder());
    ASSERT_EQ(status.exitCode, 1) << status.err.toStdString();
    const QJsonObject& json = status.json;
    EXPECT_EQ(json.value(QStringLiteral("rosterSize")).toInteger(), 3);
    EXPECT_EQ(json.value(QStringLiteral("pendingRows")).toInteger(), 3);
    EXPECT_EQ(json.value(QStringLiteral("unreadablePendingRows")).toInteger(), 1);
    const QJsonObject pending = json.value(QStringLiteral("oldestPending")).toObject();
    EXPECT_EQ(pending.value(QStringLiteral("enrollNumber")).toString(), QStringLiteral("21"));
    EXPECT_NEAR(QDateTime::fromString(pending.value(QStringLiteral("time")).toString(), Qt::ISODate).secsTo(oldest), 0,
                2);
    EXPECT_NEAR(pending.value(QStringLiteral("ageSeconds")).toDouble(), 90 * 60, 60);
    EXPECT_EQ(json.value(QStringLiteral("newestAccepted"))[QStringLiteral("enrollNumber")].toString(),
              QStringLiteral("12"));
    // "Today" is the day the status was taken; near midnight some of the punches above fall on the day before.
    const QDate today = QDateTime::fromString(json.value(QStringLiteral("time")).toString(), Qt::ISODate).date();
    int expectedToday = 0;
    for (qint64 ago : {3 * 3600, 5 * 60, 90 * 60, 2 * 3600}) {
        expectedToday += secondsAgo(ago).date() == today ? 1 : 0;
    }
    EXPECT_EQ(json.value(QStringLiteral("punchesToday")).toInteger(), expectedToday);
    const QStringList problems = texts(json.value(QStringLiteral("problems")));
    EXPECT_EQ(problems.size(), 2) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems.join(u'\n').contains(QStringLiteral("pending for more than 1 h")));

    // Allowed two hours, only the missing station is left.
    const StatusRun lenient = runStatus(station.folder(), {QStringLiteral("--max-pending-age"), QStringLiteral("2h")});
    EXPECT_EQ(lenient.exitCode, 1);
    EXPECT_EQ(texts(lenient.json.value(QStringLiteral("problems"))).size(), 1);
    EXPECT_EQ(lenient.json.value(QStringLiteral("maxPendingAgeSeconds")).toInteger(), 7200);
}

TEST(StationSetupStatus, BesideARunningStation) {
    TempStation station(quietSettings());
    {
        std::unique_ptr<Store> store = openStore(station);
        addPunch(*store, QStringLiteral("11"), secondsAgo(10 * 60), true);
        addPunch(*store, QStringLiteral("12"), secondsAgo(60), false);
    }
    ChildProcess process(programPath(QStringLiteral("attendance-station")),
                         {QStringLiteral("--dir"), station.folder()});
    ASSERT_TRUE(process.waitForLine(QStringLiteral("activity:"), 20s)) << process.standardError().toStdString();

    const StatusRun healthy = runStatus(station.folder());
    EXPECT_EQ(healthy.exitCode, 0) << healthy.err.toStdString() << QJsonDocument(healthy.json).toJson().toStdString();
    EXPECT_TRUE(healthy.json.value(QStringLiteral("running")).toBool());
    EXPECT_EQ(healthy.json.value(QStringLiteral("pid")).toInteger(), process.pid());
    EXPECT_EQ(healthy.json.value(QStringLiteral("pendingRows")).toInteger(), 1);

    const StatusRun strict = runStatus(station.folder(), {QStringLiteral("--max-pending-age"), QStringLiteral("30")});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_EQ(texts(strict.json.value(QStringLiteral("problems"))).size(), 1);

    // A writer in the middle of a transaction holds up neither the reading nor the answer, and what it has not
    // committed is not counted.
    {
        std::unique_ptr<Store> writer = openStore(station);
        ASSERT_TRUE(writer->beginTransaction());
        addPunch(*writer, QStringLiteral("13"), secondsAgo(30), false);
        const StatusRun during = runStatus(station.folder());
        EXPECT_EQ(during.exitCode, 0) << during.err.toStdString();
        EXPECT_EQ(during.json.value(QStringLiteral("pendingRows")).toInteger(), 1);
        writer->rollbackTransaction();
    }

    process.terminate();
    const StatusRun stopped = runStatus(station.folder());
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_FALSE(stopped.json.value(QStringLiteral("running")).toBool());
}

TEST(StationSetupStatus, UsageAndReadErrorsExitTwo) {
    using Arguments = std::function<QStringList(const QString& folder)>;
    const auto statusOf = [](QStringList extra) -> Arguments {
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
        {"an unknown option", [](TempStation&) {}, statusOf({QStringLiteral("--fast")}), QStringLiteral("fast")},
        {"no folder", [](TempStation&) {}, [](const QString&) { return QStringList{QStringLiteral("status")}; },
         QStringLiteral("usage")},
        {"a folder that is not there", [](TempStation&) {},
         [](const QString& folder) {
             return QStringList{QStringLiteral("status"), QStringLiteral("--dir"),
                                QDir(folder).filePath(QStringLiteral("absent"))};
         },
         QStringLiteral("absent")},
        {"a settings file that is a FIFO",
         [](TempStation& station) {
             QFile::remove(station.filePath(QStringLiteral("node1.txt")));
             ASSERT_EQ(::mkfifo(QFile::encodeName(station.filePath(QStringLiteral("node1.txt"))).constData(), 0644), 0);
         },
         statusOf({}), QStringLiteral("node1.txt")},
        {"no database", [](TempStation& station) { QFile::remove(station.filePath(QStringLiteral("dbvokt.mdb"))); },
         statusOf({QStringLiteral("--json")}), QStringLiteral("dbvokt.mdb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, so that no case's damage stands in for another's.
        TempStation station(quietSettings());
        c.prepare(station);
        const ProgramRun run = runSetup(c.arguments(station.folder()));
        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE((run.out + run.err).contains(c.said)) << run.out.toStdString() << run.err.toStdString();
    }
}

TEST(StationSetupDownload, TakesTheStationsLockWhateverTheFileSays) {
    TempStation station(quietSettings());
    const QString lockPath = station.filePath(QString::fromLatin1(kStationLockFile));
    const QStringList download = {QStringLiteral("download"), QStringLiteral("--dir"), station.folder()};
    // Left behind by a power cut, or by a station on another machine that is gone: no station holds the lock, so
    // the download goes on to the terminal (which does not answer here).
    for (const QByteArray& leftover : {QByteArray(), QByteArray("4194303\nattendance-station\nother-host\n")}) {
        station.writeRaw(QString::fromLatin1(kStationLockFile), leftover);
        const ProgramRun run = runSetup(download);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("cannot connect to the terminal"))) << run.err.toStdString();
    }

    ChildProcess process(programPath(QStringLiteral("attendance-station")),
                         {QStringLiteral("--dir"), station.folder()});
    ASSERT_TRUE(process.waitForLine(QStringLiteral("activity:"), 20s)) << process.standardError().toStdString();
    const ProgramRun refused = runSetup(download);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral("the station is running on %1 (PID %2)").arg(station.folder()).arg(process.pid())))
        << refused.err.toStdString();
    process.terminate();
    EXPECT_TRUE(QFile::exists(lockPath));
}

namespace {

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
    EXPECT_EQ(copied.readAll(), original.readAll());

    const ProgramRun show = showFolder(folder);
    EXPECT_TRUE(show.out.contains(QStringLiteral("server: https://127.0.0.1:8443, HTTPS, its certificate checked "
                                                 "against ca.pem\nca.pem: %1, 1 certificate\n  CN=Otoritas Uji "
                                                 "Stasiun (authority, valid until ")
                                      .arg(caPem)))
        << show.out.toStdString();
    const StatusRun status = runStatus(folder);
    EXPECT_EQ(status.json.value(QStringLiteral("server"))[QStringLiteral("certificateCheckedAgainst")].toString(),
              QStringLiteral("ca.pem"));
    EXPECT_TRUE(
        status.json.value(QStringLiteral("caFile"))[QStringLiteral("certificates")][0][QStringLiteral("authority")]
            .toBool());

    // Kept by a later init without --ca, which says so; replaced only with --force.
    const ProgramRun kept = initFolder(folder, https, {QStringLiteral("--force")});
    EXPECT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    EXPECT_TRUE(kept.out.contains(QStringLiteral("kept the existing %1").arg(caPem))) << kept.out.toStdString();
    const ProgramRun again = initFolder(folder, https, {QStringLiteral("--ca"), authority.caFile()});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.err.contains(QStringLiteral("ca.pem"))) << again.err.toStdString();
}

TEST(StationSetupInit, CaThatCannotServeIsRefused) {
    QTemporaryDir dir;
    const TestAuthority authority(dir.path());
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
         QStringLiteral("the station cannot start: Alamat server [ftp://presensi.example.go.id] di node1.txt")},
        {"a ca.pem without certificates", QStringLiteral("https://127.0.0.1:8443"), "bukan sertifikat\n",
         QStringLiteral("the station cannot check the server's certificate: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStation station({QStringLiteral("U1"), c.serverHost, uniqueLoopbackAddress()});
        if (!c.caPem.isEmpty()) {
            station.writeRaw(QStringLiteral("ca.pem"), c.caPem);
        }
        const StatusRun status = runStatus(station.folder());
        EXPECT_EQ(status.exitCode, 1);
        const QStringList problems = texts(status.json.value(QStringLiteral("problems")));
        EXPECT_EQ(problems.filter(c.problem).size(), 1) << problems.join(u'\n').toStdString();
    }
}
