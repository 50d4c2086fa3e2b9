// The station and station-setup as their users run them: real processes on a temporary station folder.

#include "child_process.h"
#include "codec.h"
#include "station_lock.h"
#include "temp_station.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

using namespace station;
using namespace station::testing;
using namespace std::chrono_literals;

namespace {

// The twenty seconds bound a setup run that would otherwise hang the test. The input is empty by
// default; init gets its password through it.
ProgramRun runSetup(const QStringList& arguments, const QByteArray& input = {}) {
    return runProgram(QStringLiteral("station-setup"), arguments, input, std::chrono::seconds(20));
}

// A file that cannot be opened reads as empty, just like an empty one, so compare only against
// bytes that are not empty, as the tests here do.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(StationProcess, StartsWithRedIndicatorsAndExitsCleanlyOnSigterm) {
    // The values are unit, server and terminal address, in that order. The server is a loopback
    // port, so the test needs no outside network.
    TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QString()});
    ChildProcess process(programPath(QStringLiteral("attendance-station")),
                         {QStringLiteral("--dir"), station.folder()});
    ASSERT_TRUE(process.started());
    // The credentials file is absent: said once, and the station runs on.
    ASSERT_TRUE(process.waitForLine(QStringLiteral("activity: Kredensial server belum dibuat"), 20s))
        << process.standardError().toStdString();
    // Sent only after the activity line was seen, so the signal meets a running station and not a
    // process still loading. The exit code 0 then shows that SIGTERM led to an ordinary exit, not
    // to death by the signal.
    process.terminate();
    EXPECT_EQ(process.waitForExit(), 0);
}

// Started with no display and no platform chosen, the station runs offscreen; its first line says so and why. Chosen
// offscreen on purpose, it says nothing of the kind.
TEST(StationProcess, WithoutADisplayItsFirstActivityLineSaysSo) {
    TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QString()});
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "QT_QPA_PLATFORM=offscreen" : "no display");
        // Taken afresh in each pass, so that what the second pass inserts is the only difference
        // between the two.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All three have to go: on a desktop or a build machine one of them may be set, and the
        // station would then have a display or a chosen platform.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        if (chosen) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(programPath(QStringLiteral("attendance-station")), {QStringLiteral("--dir"), station.folder()});
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray out;
        QDeadlineTimer deadline(20000);
        // Output arrives in pieces and no event loop runs here, so QProcess takes it in only
        // during the wait calls. The deadline bounds the loop even when other output keeps coming.
        while (!out.contains(" activity: ") && !deadline.hasExpired() && process.waitForReadyRead(1000)) {
            out += process.readAllStandardOutput();
        }
        // The service log opens with the station's start line, then the activity log's first line.
        const QStringList lines = QString::fromUtf8(out).split(u'\n');
        // Calling first() is fine even when nothing was printed, since splitting an empty text
        // still gives one empty line.
        EXPECT_TRUE(lines.first().contains(QStringLiteral(" station: started, version ")))
            << lines.first().toStdString();
        const QStringList activity = lines.filter(QStringLiteral(" activity: "));
        // With no activity line at all, value(0) gives an empty text where an index would abort,
        // and the check after the stop reports the failure.
        const QString first = activity.value(0);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(first.contains(QStringLiteral(" activity: "))) << first.toStdString();
        // Comparing with !chosen tests both directions in one line: the first pass must have the
        // text, the second must lack it.
        EXPECT_EQ(first.contains(QStringLiteral("DISPLAY tidak diatur")), !chosen) << first.toStdString();
        EXPECT_EQ(first.contains(QStringLiteral("tanpa jendela (offscreen)")), !chosen) << first.toStdString();
    }
}

// A FIFO would hold the start before the window, deaf to SIGTERM; a huge file would be read whole into memory.
TEST(StationProcess, SettingsFileThatCannotBeOneStopsTheStartNamingIt) {
    const struct {
        const char* file;
        std::function<void(const TempStation&)> spoil;
    } cases[] = {
        {"node2.txt", [](const TempStation& s) { QFile::remove(s.filePath(QStringLiteral("node2.txt"))); }},
        {"skpd.txt",
         [](const TempStation& s) {
             QFile::remove(s.filePath(QStringLiteral("skpd.txt")));
             ASSERT_EQ(::mkfifo(QFile::encodeName(s.filePath(QStringLiteral("skpd.txt"))).constData(), 0644), 0);
         }},
        // A unit id every record would carry.
        {"skpd.txt", [](const TempStation& s) { s.writeSetting(QStringLiteral("skpd.txt"), QString()); }},
        {"skpd.txt",
         [](const TempStation& s) { s.writeSetting(QStringLiteral("skpd.txt"), QStringLiteral("U1\r\n")); }},
        // Another user could plant a link in it.
        {"group or others may write",
         [](const TempStation& s) {
             ASSERT_TRUE(QFile::setPermissions(s.folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                               QFileDevice::WriteOther | QFileDevice::ExeOther));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempStation station;
        c.spoil(station);
        ChildProcess process(programPath(QStringLiteral("attendance-station")),
                             {QStringLiteral("--dir"), station.folder()});
        const int exitCode = process.waitForExit(5s);
        EXPECT_NE(exitCode, 0);
        EXPECT_NE(exitCode, -1) << "did not stop in time";
        EXPECT_TRUE(process.standardError().contains(QString::fromLatin1(c.file)) ||
                    process.standardError().contains(QStringLiteral("dapat ditulis pengguna lain")))
            << process.standardError().toStdString();
        // And what to do about it.
        EXPECT_TRUE(process.standardError().contains(QStringLiteral("Minta petugas TI")))
            << process.standardError().toStdString();
    }
}

// Capture, the local store and the terminal need no server: a server setting the station cannot use leaves it
// running, the reason said once, its server shown down.
TEST(StationProcess, ServerSettingThatCannotBeUsedStartsTheStationWithoutItsServer) {
    const struct {
        const char* what;
        std::function<void(const TempStation&)> spoil;
    } cases[] = {
        {"empty", [](const TempStation& s) { s.writeSetting(QStringLiteral("node1.txt"), QString()); }},
        {"a line break at its end",
         [](const TempStation& s) { s.writeSetting(QStringLiteral("node1.txt"), QStringLiteral("127.0.0.1:1\r\n")); }},
        {"http:// written out",
         [](const TempStation& s) { s.writeSetting(QStringLiteral("node1.txt"), QStringLiteral("http://127.0.0.1")); }},
        {"an unknown scheme",
         [](const TempStation& s) { s.writeSetting(QStringLiteral("node1.txt"), QStringLiteral("ftp://127.0.0.1")); }},
        // Read, but no server address: the station would build URLs that lead nowhere.
        {"a scheme without its slashes",
         [](const TempStation& s) {
             s.writeSetting(QStringLiteral("node1.txt"), QStringLiteral("https:/presensi.example.go.id"));
         }},
        // Sparse: 400 MB long, nothing on the disk.
        {"too large",
         [](const TempStation& s) {
             ASSERT_TRUE(QFile::resize(s.filePath(QStringLiteral("node1.txt")), 400'000'000));
         }},
        {"missing", [](const TempStation& s) { QFile::remove(s.filePath(QStringLiteral("node1.txt"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStation station;
        c.spoil(station);
        ChildProcess process(programPath(QStringLiteral("attendance-station")),
                             {QStringLiteral("--dir"), station.folder()});
        ASSERT_TRUE(
            process.waitForLine(QStringLiteral("pengiriman ke server menunggu sampai node1.txt diperbaiki"), 20s))
            << process.lines().join(u'\n').toStdString() << process.standardError().toStdString();
        process.terminate();
        EXPECT_EQ(process.waitForExit(), 0);
    }
}

TEST(StationProcess, SecondStationOnTheSameFolderIsRefusedNamingTheFirst) {
    TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QString()});
    ChildProcess first(programPath(QStringLiteral("attendance-station")), {QStringLiteral("--dir"), station.folder()});
    ASSERT_TRUE(first.waitForLine(QStringLiteral("activity:"), 20s));
    ChildProcess second(programPath(QStringLiteral("attendance-station")), {QStringLiteral("--dir"), station.folder()});
    EXPECT_EQ(second.waitForExit(10s), 3);
    EXPECT_TRUE(second.standardError().contains(
        QStringLiteral("sudah berjalan dengan folder %1 (PID %2).").arg(station.folder()).arg(first.pid())))
        << second.standardError().toStdString();
    // The first runs offscreen here: it has no window to bring forward, and says so through the second.
    EXPECT_TRUE(second.standardError().contains(QStringLiteral("berjalan tanpa jendela (offscreen)")))
        << second.standardError().toStdString();
    first.terminate();
    EXPECT_EQ(first.waitForExit(), 0);
}

// Whatever station.lock says, only a live station holding it keeps another from starting: an empty file (a power
// cut between its creation and its write), a dead PID from another host, the file of a killed station.
TEST(StationProcess, LeftoverLockFileNeverBlocksTheStart) {
    TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QString()});
    const QStringList arguments = {QStringLiteral("--dir"), station.folder()};
    for (const QByteArray& leftover : {QByteArray(), QByteArray("4194303\nattendance-station\nother-host\n")}) {
        SCOPED_TRACE(leftover.toStdString());
        // Written before the start, so the station finds the file as a previous run might have
        // left it.
        station.writeRaw(QString::fromLatin1(kStationLockFile), leftover);
        ChildProcess process(programPath(QStringLiteral("attendance-station")), arguments);
        ASSERT_TRUE(process.waitForLine(QStringLiteral("activity:"), 20s)) << process.standardError().toStdString();
        process.terminate();
        EXPECT_EQ(process.waitForExit(), 0);
    }

    // Held by pointer so that the object can be destroyed in the middle of the test, before the
    // next station starts on the folder.
    auto killed = std::make_unique<ChildProcess>(programPath(QStringLiteral("attendance-station")), arguments);
    ASSERT_TRUE(killed->waitForLine(QStringLiteral("activity:"), 20s));
    // Copied now because the object is gone after reset(), while the lock file is compared with
    // this number below.
    const qint64 killedPid = killed->pid();
    killed->kill();
    killed.reset();
    // Proves that the kill did leave a file behind and that it names the dead process; otherwise
    // the start below would show nothing about leftovers.
    EXPECT_EQ(readBytes(station.filePath(QString::fromLatin1(kStationLockFile))), QByteArray::number(killedPid) + '\n');
    ChildProcess next(programPath(QStringLiteral("attendance-station")), arguments);
    ASSERT_TRUE(next.waitForLine(QStringLiteral("activity:"), 20s)) << next.standardError().toStdString();
    next.terminate();
    EXPECT_EQ(next.waitForExit(), 0);
}

TEST(StationSetup, InitWritesScrambledSettingsAndOwnerOnlyCredentials) {
    QTemporaryDir dir;
    // Only the parent exists at this point, so init has to create the station folder itself.
    const QString folder = dir.filePath(QStringLiteral("station"));
    // An unusual text, so that finding it in any output below cannot be a coincidence.
    const QString password = QStringLiteral("kanari-rahasia-7Q");
    // The password goes in as input and not among the arguments. The unit has a space at each end
    // to show that init does not trim it.
    ProgramRun init = runSetup(
        {QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"), QStringLiteral(" U-01 "),
         QStringLiteral("--server"), QStringLiteral("127.0.0.1:8080"), QStringLiteral("--terminal"),
         QStringLiteral("127.0.0.5"), QStringLiteral("--user"), QStringLiteral("operator")},
        password.toUtf8() + '\n');
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    // Byte for byte the scrambled value, nothing added.
    EXPECT_EQ(readBytes(QDir(folder).filePath(QStringLiteral("skpd.txt"))),
              shiftEncode(QStringLiteral(" U-01 "))->toLatin1());
    // The terminal address belongs in node2.txt and the unit in skpd.txt; distinct values would
    // reveal a swap.
    EXPECT_EQ(readBytes(QDir(folder).filePath(QStringLiteral("node2.txt"))),
              shiftEncode(QStringLiteral("127.0.0.5"))->toLatin1());
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("dbvokt.mdb"))));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(folder).filePath(QStringLiteral("credentials"))).constData(), &info), 0);
    // The mask strips the file type bits. Exact equality means that no group or other bit may be
    // set, whereas a common umask of 022 alone would give 0644.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ProgramRun show = runSetup({QStringLiteral("show"), QStringLiteral("--dir"), folder});
    EXPECT_EQ(show.exitCode, 0);
    // The brackets make the outer spaces visible, so this also shows that the unit came back from
    // its scrambled file unchanged.
    EXPECT_TRUE(show.out.contains(QStringLiteral("[ U-01 ]"))) << show.out.toStdString();
    EXPECT_TRUE(show.out.contains(QStringLiteral("[127.0.0.1:8080]")));
    EXPECT_TRUE(show.out.contains(QStringLiteral("[operator]")));
    // Both streams of both runs are searched, since an error text could give the password away as
    // easily as normal output.
    for (const ProgramRun& run : {init, show}) {
        EXPECT_FALSE(run.out.contains(password));
        EXPECT_FALSE(run.err.contains(password));
    }

    // All the required values are given, so what stands in the way is the folder that is already
    // set up.
    ProgramRun again = runSetup({QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"),
                                 QStringLiteral("U2"), QStringLiteral("--server"), QStringLiteral("s"),
                                 QStringLiteral("--terminal"), QStringLiteral("t")});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.err.contains(QStringLiteral("--force")));
    // Still the first unit and not U2: the refusal came before anything was written to this file.
    EXPECT_EQ(readBytes(QDir(folder).filePath(QStringLiteral("skpd.txt"))),
              shiftEncode(QStringLiteral(" U-01 "))->toLatin1());
}
