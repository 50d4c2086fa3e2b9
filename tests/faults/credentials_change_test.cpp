// A password changed while the station runs: station-setup credentials replaces the file beside it, and the running
// station takes it at once; a file it must not use changes nothing.

#include "fault_rig.h"
#include "loopback.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

const QString kRefused = QStringLiteral("Server tidak menerima presensi (HTTP 401");
const QString kReplaced = QStringLiteral("station: credentials replaced: user stasiun");
const QString kNotReplaced = QStringLiteral("station: credentials not replaced: ");

// Refused with the old password, the station gets the new one from station-setup while it runs, says so in its
// log, and its waiting punches go up at once, not at the next tick; a file without a password placed after it is
// told once and the password in use stays.
TEST(CredentialsChange, TheRunningStationTakesTheNewPasswordAtOnce) {
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")),
                     {QStringLiteral("--user"), QStringLiteral("stasiun:sandi-baru")});
    StationRig rig(server.hostPort(), {}, {}, {QStringLiteral("stasiun"), QStringLiteral("sandi-lama")});
    ASSERT_TRUE(rig.startStation());
    const Punch first = distinctPunch(0);
    ASSERT_TRUE(rig.punchAndWaitForLine(first));
    ASSERT_TRUE(rig.station().waitForActivity(kRefused, 30s));

    // Without --user: for the user the file names.
    const ProgramRun changed = runProgram(QStringLiteral("station-setup"),
                                          {QStringLiteral("credentials"), QStringLiteral("--dir"), rig.folder()},
                                          QByteArrayLiteral("sandi-baru\n"));
    ASSERT_EQ(changed.exitCode, 0) << changed.err.toStdString();
    EXPECT_TRUE(changed.out.contains(QStringLiteral("wrote the server credentials of user stasiun (owner-only); the "
                                                    "station running on the folder (PID %1) uses them from now on")
                                         .arg(rig.station().process().pid())))
        << changed.out.toStdString();
    QElapsedTimer sinceChanged;
    sinceChanged.start();
    EXPECT_TRUE(rig.station().process().waitForLine(kReplaced, 5s));
    ASSERT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 10s));
    // Well within the 15 s between two ticks: the change itself started the run.
    EXPECT_LT(sinceChanged.elapsed(), 8000);
    EXPECT_TRUE(serverHasEveryRow(readTbvokt(rig.folder()), server.recordedData()));

    // A credentials file written by hand without its password line: told once, the new password kept.
    const QString path = QDir(rig.folder()).filePath(QString::fromLatin1(kCredentialsFile));
    {
        QFile file(path + QStringLiteral(".tmp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stasiun");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        ::unlink(QFile::encodeName(path).constData());
        ASSERT_TRUE(file.rename(path));
    }
    EXPECT_TRUE(rig.station().process().waitForLine(kNotReplaced, 5s));
    const Punch second = distinctPunch(1);
    ASSERT_TRUE(rig.punchAndWaitForLine(second));
    ASSERT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 10s));
    EXPECT_EQ(rig.station().process().countLines(kNotReplaced), 1);
    EXPECT_EQ(rig.station().process().countLines(kReplaced), 1);
    EXPECT_EQ(server.recordedData().size(), 2);
    EXPECT_EQ(rig.station().stop(), 0);
}

// What station-setup refuses before it writes anything.
TEST(CredentialsChange, StationSetupNeedsAUserAndAPassword) {
    QTemporaryDir folder;
    const auto run = [&](const QStringList& arguments, const QByteArray& input) {
        return runProgram(
            QStringLiteral("station-setup"),
            QStringList{QStringLiteral("credentials"), QStringLiteral("--dir"), folder.path()} + arguments, input);
    };
    const ProgramRun noUser = run({}, QByteArrayLiteral("rahasia\n"));
    EXPECT_EQ(noUser.exitCode, 1);
    EXPECT_TRUE(noUser.err.contains(QStringLiteral("give --user NAME"))) << noUser.err.toStdString();
    const ProgramRun empty = run({QStringLiteral("--user"), QStringLiteral("kantor")}, QByteArrayLiteral("\n"));
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.contains(QStringLiteral("the password is empty"))) << empty.err.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(QString::fromLatin1(kCredentialsFile))));

    const ProgramRun written =
        run({QStringLiteral("--user"), QStringLiteral("kantor")}, QByteArrayLiteral("rahasia\n"));
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    const CredentialsLoad load = loadCredentials(folder.path());
    ASSERT_TRUE(load.status);
    EXPECT_EQ(load.credentials.userName, QStringLiteral("kantor"));
    EXPECT_EQ(load.credentials.password, QStringLiteral("rahasia"));
    EXPECT_FALSE(written.out.contains(QStringLiteral("rahasia")));
}

}  // namespace
}  // namespace station::testing
