// Files another local user could plant in a station folder, or a second name for one of its files: the station
// does not start on them, status says why, and a ca.pem swapped while the station runs sends nothing to the
// authority it now names.

#include "fault_rig.h"
#include "loopback.h"
#include "status_look.h"
#include "test_authority.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 15s;
const QString kUploadFailed = QStringLiteral("Pengiriman presensi ke server gagal (Server ");

// The station stops at its start, its reason on standard error.
::testing::AssertionResult refusesToStart(const QString& folder, const QString& said) {
    StationProcess station(folder);
    const int exitCode = station.process().waitForExit(10s);
    const QString err = station.process().standardError();
    if (exitCode != 2 || !err.contains(said)) {
        return ::testing::AssertionFailure() << "exit " << exitCode << ", standard error: " << err.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The station's authority in ca.pem; a server whose certificate another authority made. Swapped for a link to that
// authority's certificate, ca.pem would hand the punches and the Basic credentials to whoever holds its key.
TEST(PlantedFiles, CaPemSwappedForALinkToAnotherAuthoritySendsNothingThere) {
    QTemporaryDir scratch;
    ASSERT_TRUE(QDir(scratch.path()).mkdir(QStringLiteral("ours")) &&
                QDir(scratch.path()).mkdir(QStringLiteral("theirs")));
    const TestAuthority ours(scratch.filePath(QStringLiteral("ours")));
    const TestAuthority theirs(scratch.filePath(QStringLiteral("theirs")));
    const QString address = uniqueLoopbackAddress();
    const TestAuthority::Issued certificate =
        theirs.issue(QStringLiteral("impostor"), {QStringLiteral("IP:") + address}, -1h, 24h);
    WebServer impostor(
        address, scratch.filePath(QStringLiteral("records.jsonl")),
        {QStringLiteral("--tls-cert"), certificate.certificateFile, QStringLiteral("--tls-key"), certificate.keyFile});
    StationRig rig(QStringLiteral("https://") + impostor.hostPort(), {}, {},
                   {QStringLiteral("kantor"), QStringLiteral("rahasia-kantor")});
    const QString caPem = QDir(rig.folder()).filePath(QStringLiteral("ca.pem"));
    ASSERT_TRUE(QFile::copy(ours.caFile(), caPem));

    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(rig.punchAndWaitForLine(distinctPunch(0)));
    EXPECT_TRUE(rig.station().waitForActivity(kUploadFailed, kTick + 10s)) << "not from our authority: refused";
    // Swapped while the station runs: the next requests refuse the link instead of following it.
    ASSERT_TRUE(QFile::remove(caPem));
    ASSERT_TRUE(QFile::link(theirs.caFile(), caPem));
    ASSERT_TRUE(rig.punchAndWaitForLine(distinctPunch(1)));
    pumpFor(2 * kTick);
    EXPECT_EQ(countPending(rig.folder()), 2);
    EXPECT_TRUE(impostor.recordedData().isEmpty());
    EXPECT_EQ(impostor.process().countLines(QStringLiteral("/ravo-api/")), 0) << impostor.allOutput().toStdString();
    EXPECT_FALSE(impostor.allOutput().contains(QStringLiteral("rahasia-kantor")));
    EXPECT_EQ(rig.station().stop(), 0);

    // Planted while it was stopped: it does not start on it, and status says why.
    EXPECT_TRUE(refusesToStart(rig.folder(), caPem));
    const StatusLook status = lookAtStation(rig.folder());
    EXPECT_EQ(status.exitCode, 2) << status.shown();
    EXPECT_TRUE(status.hasProblem(QStringLiteral("cannot check the server's certificate"), QStringLiteral("CRITICAL")))
        << status.shown();
    EXPECT_TRUE(status.hasProblem(QStringLiteral("symlink"), QStringLiteral("CRITICAL"))) << status.shown();
}

// A second name reaches the password or the punches past the folder's rules: the station does not start on it,
// status names it, and once the other name is gone the station starts.
TEST(PlantedFiles, CredentialsOrADatabaseWithASecondNameStopTheStart) {
    for (const char* file : {"credentials", "dbvokt.mdb"}) {
        SCOPED_TRACE(file);
        StationRig rig(QStringLiteral("127.0.0.1:1"), {}, {}, {QStringLiteral("kantor"), QStringLiteral("s3cret")});
        const QString path = QDir(rig.folder()).filePath(QString::fromLatin1(file));
        const QString second = rig.scratchPath(QStringLiteral("second-name"));
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);

        EXPECT_TRUE(refusesToStart(rig.folder(), QStringLiteral("punya 2 nama (tautan keras, hard link)")));
        const StatusLook status = lookAtStation(rig.folder());
        EXPECT_EQ(status.exitCode, 2) << status.shown();
        EXPECT_TRUE(status.hasProblem(QStringLiteral("the station cannot start: "), QStringLiteral("CRITICAL")));
        EXPECT_TRUE(status.hasProblem(path, QStringLiteral("CRITICAL"))) << status.shown();

        ASSERT_TRUE(QFile::remove(second));
        EXPECT_TRUE(rig.startStation());
        EXPECT_EQ(rig.station().stop(), 0);
    }
}

// A folder its group or others may write lets them plant such links at will. The station does not start on it,
// status names the mode, and init --force mends it.
TEST(PlantedFiles, AFolderOthersMayWriteStopsTheStartUntilInitForceMendsIt) {
    for (const mode_t mode : {mode_t{0770}, mode_t{0777}, mode_t{0720}}) {
        const QString shown = QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
        SCOPED_TRACE(shown.toStdString());
        StationRig rig(QStringLiteral("127.0.0.1:1"));
        ASSERT_EQ(::chmod(QFile::encodeName(rig.folder()).constData(), mode), 0);

        EXPECT_TRUE(refusesToStart(rig.folder(), QStringLiteral("dapat ditulis pengguna lain (izin %1)").arg(shown)));
        const StatusLook status = lookAtStation(rig.folder());
        EXPECT_EQ(status.exitCode, 2) << status.shown();
        EXPECT_TRUE(status.hasProblem(QStringLiteral("izin %1").arg(shown), QStringLiteral("CRITICAL")))
            << status.shown();

        const ProgramRun mended =
            runProgram(QStringLiteral("station-setup"),
                       {QStringLiteral("init"), QStringLiteral("--dir"), rig.folder(), QStringLiteral("--unit"), kUnit,
                        QStringLiteral("--server"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--terminal"),
                        rig.sim().address(), QStringLiteral("--force")});
        EXPECT_EQ(mended.exitCode, 0) << mended.err.toStdString();
        EXPECT_TRUE(rig.startStation());
        EXPECT_EQ(rig.station().stop(), 0);
    }
}

}  // namespace
}  // namespace station::testing
