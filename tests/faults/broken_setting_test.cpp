// Settings a station cannot use, as a new user writes them by hand. A server address that cannot be used leaves
// capture, the local store and the terminal working, the reason said once and the uploads waiting until it is
// mended; a unit id that cannot be used stops the start, and the terminal keeps the punches for the back-fill once
// it is mended.

#include "fault_rig.h"
#include "loopback.h"
#include "settings.h"
#include "status_look.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

// The first upload tick comes 15 s after the start; the server is checked every 10 s.
constexpr auto kTick = 15s;
const QString kWaitingLine = QStringLiteral("pengiriman ke server menunggu sampai node1.txt diperbaiki");

void writeSetting(const QString& folder, const char* file, const QString& value) {
    ASSERT_TRUE(writeSettingFile(folder, QString::fromLatin1(file), value));
}

struct BrokenServer {
    const char* name;
    std::function<void(const QString& folder, const QString& hostPort)> spoil;
    const char* said;  // in the activity line and status's problem
};

// One station whose server setting is broken, beside a reference-server that would take every punch.
struct BrokenServerStation {
    explicit BrokenServerStation(const BrokenServer& c)
        : broken(c),
          server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl"))),
          rig(server.hostPort()) {
        c.spoil(rig.folder(), server.hostPort());
    }

    BrokenServer broken;
    QTemporaryDir scratch;
    WebServer server;
    StationRig rig;
};

TEST(BrokenSettings, AServerSettingTheStationCannotUseLeavesCaptureRunningAndTheUploadsWaiting) {
    const BrokenServer cases[] = {
        {"empty", [](const QString& f, const QString&) { writeSetting(f, kServerHostFile, QString()); },
         "isinya kosong"},
        {"a line break at its end",
         [](const QString& f, const QString& host) { writeSetting(f, kServerHostFile, host + QStringLiteral("\r\n")); },
         "karakter kendali"},
        {"http:// written out",
         [](const QString& f, const QString& host) {
             writeSetting(f, kServerHostFile, QStringLiteral("http://") + host);
         },
         "\"http://\" tidak ditulis"},
        {"an unknown scheme",
         [](const QString& f, const QString& host) {
             writeSetting(f, kServerHostFile, QStringLiteral("ftp://") + host);
         },
         "skema \"ftp://\" tidak didukung"},
        {"not scrambled",
         [](const QString& f, const QString&) {
             QFile file(QDir(f).filePath(QString::fromLatin1(kServerHostFile)));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("\xff\xff");
         },
         "rusak"},
    };
    std::vector<std::unique_ptr<BrokenServerStation>> stations;
    for (const BrokenServer& c : cases) {
        stations.push_back(std::make_unique<BrokenServerStation>(c));
    }
    for (auto& s : stations) {
        s->rig.launchStation();
    }
    const Punch punch = distinctPunch(0);
    for (auto& s : stations) {
        SCOPED_TRACE(s->broken.name);
        ASSERT_TRUE(s->rig.waitUntilConnected());
        ASSERT_TRUE(s->rig.punchAndWaitForLine(punch));
        EXPECT_TRUE(pumpUntil([&] { return countPending(s->rig.folder()) == 1; }, 5s)) << "the punch is not stored";
    }
    // A tick and a server check later, nothing has gone to the server, and the reason was said once.
    pumpFor(kTick);
    for (auto& s : stations) {
        SCOPED_TRACE(s->broken.name);
        const QStringList said = s->rig.station().activity().filter(kWaitingLine);
        ASSERT_EQ(said.size(), 1) << s->rig.station().activity().join(u'\n').toStdString();
        EXPECT_TRUE(said[0].contains(QString::fromUtf8(s->broken.said))) << said[0].toStdString();
        EXPECT_TRUE(s->server.recordedData().isEmpty());
        EXPECT_EQ(countPending(s->rig.folder()), 1);
        const StatusLook status = lookAtStation(s->rig.folder());
        EXPECT_EQ(status.exitCode, 2) << status.shown();
        EXPECT_TRUE(
            status.hasProblem(QStringLiteral("the station runs without its server"), QStringLiteral("CRITICAL")))
            << status.shown();
        EXPECT_TRUE(status.hasProblem(QStringLiteral("node1.txt"), QStringLiteral("CRITICAL"))) << status.shown();
        EXPECT_EQ(s->rig.station().stop(), 0);
    }
    // Mended, the waiting punch goes.
    for (auto& s : stations) {
        writeSetting(s->rig.folder(), kServerHostFile, s->server.hostPort());
        s->rig.launchStation();
    }
    for (auto& s : stations) {
        SCOPED_TRACE(s->broken.name);
        EXPECT_TRUE(pumpUntil([&] { return countPending(s->rig.folder()) == 0; }, kTick + 10s));
        EXPECT_EQ(s->server.recordedData().size(), 1);
    }
}

// Every record and upload carries the unit id: the station does not start on one it cannot use. The terminal
// keeps what is punched meanwhile, and the back-fill brings it in once the unit id is mended.
TEST(BrokenSettings, AUnitIdTheStationCannotUseStopsTheStartAndTheTerminalKeepsThePunches) {
    const struct {
        const char* name;
        QString unit;
        const char* said;
    } cases[] = {
        {"empty", QString(), "skpd.txt kosong"},
        {"a line break at its end", QStringLiteral("U1\r\n"), "karakter kendali (\\u000D"},
        {"a tab", QStringLiteral("U\t1"), "karakter kendali (\\u0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
        StationRig rig(server.hostPort());
        writeSetting(rig.folder(), kUnitIdFile, c.unit);
        {
            StationProcess refused(rig.folder());
            EXPECT_EQ(refused.process().waitForExit(10s), 2);
            const QString err = refused.process().standardError();
            EXPECT_TRUE(err.contains(QStringLiteral("skpd.txt")) && err.contains(QString::fromUtf8(c.said)))
                << err.toStdString();
        }
        const Punch punch = distinctPunch(1);
        rig.sim().command(punch.command());

        writeSetting(rig.folder(), kUnitIdFile, kUnit);
        ASSERT_TRUE(rig.startStation());
        EXPECT_TRUE(rig.station().waitForActivity(
            QStringLiteral("1 presensi dari Mesin FP yang belum tersimpan sudah diambil."), 20s));
        EXPECT_TRUE(pumpUntil([&] { return server.recordedData().size() == 1; }, kTick + 10s));
        EXPECT_TRUE(holdsEveryPunch(readTbvokt(rig.folder()), {punch}, kUnit));
        EXPECT_EQ(readTbvokt(rig.folder()).size(), 1u);
        EXPECT_EQ(rig.station().stop(), 0);
    }
}

}  // namespace
}  // namespace station::testing
