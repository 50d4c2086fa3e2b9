// The terminal failing under the station: the link dropped between calls and in the middle of one, a terminal
// that stops answering, refuses connections or sends garbage, and a download cut off midway. The station
// reconnects by itself, the punches it missed stay in the terminal for a download, and a clear never removes
// what the station did not read to the end, nor an entry it cannot store.

#include "fault_rig.h"
#include "loopback.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

// A step on the simulator: a command, or "wait:TEXT" for one of its output lines.
void runSteps(SimTerminal& sim, const QStringList& steps) {
    for (const QString& step : steps) {
        if (step.startsWith(u"wait:")) {
            ASSERT_TRUE(sim.process().waitForLine(step.mid(5), 15s))
                << "the simulator never said " << step.toStdString();
        } else {
            sim.command(step);
        }
    }
}

struct TerminalFault {
    const char* name;
    QStringList breakSteps;
    QStringList healSteps;  // run once the station has noticed the fault
    bool refusesConnections;
};

void PrintTo(const TerminalFault& fault, std::ostream* os) {
    *os << fault.name;
}

class TerminalFaults : public ::testing::TestWithParam<TerminalFault> {};

// Live punch before the fault, one while the link is down, one after the station has reconnected: the first and
// last come in live, the middle one only with the download, and none twice.
TEST_P(TerminalFaults, StationReconnectsByItselfAndADownloadBringsInWhatItMissed) {
    const TerminalFault& fault = GetParam();
    const QString noServer = uniqueLoopbackAddress();
    StationRig rig(noServer + u':' + QString::number(freePort(noServer)));
    ASSERT_TRUE(rig.startStation());
    const Punch before = distinctPunch(0);
    ASSERT_TRUE(rig.punchAndWaitForLine(before));

    const int closedBefore =
        rig.sim().countOutput(QStringLiteral("connection closed")) + rig.sim().countOutput(QStringLiteral("dropped: "));
    const StationRig::LinkMark beforeFault = rig.linkMark();
    runSteps(rig.sim(), fault.breakSteps);
    ASSERT_TRUE(rig.station().waitForActivity(QStringLiteral("DisConnected"), 15s))
        << "the station did not notice; activity:\n"
        << rig.station().activity().join(u'\n').toStdString();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return rig.sim().countOutput(QStringLiteral("connection closed")) +
                       rig.sim().countOutput(QStringLiteral("dropped: ")) >
                   closedBefore;
        },
        10s));
    const Punch missed = distinctPunch(1);
    rig.sim().send(missed.command());
    ASSERT_TRUE(rig.sim().process().waitForLine(missed.command() + QStringLiteral(" stored"), 5s))
        << "the terminal still had a link to send the punch on";
    if (fault.refusesConnections) {
        EXPECT_TRUE(rig.station().waitForActivity(QStringLiteral("Connect fail"), 20s));
        EXPECT_EQ(rig.linkMark().connects, beforeFault.connects);
    }
    runSteps(rig.sim(), fault.healSteps);

    ASSERT_TRUE(rig.waitForNewLink(beforeFault)) << "no reconnection";
    EXPECT_EQ(rig.station().countActivityLines(QStringLiteral("Connected")), 2);
    const Punch after = distinctPunch(2);
    ASSERT_TRUE(rig.punchAndWaitForLine(after));
    EXPECT_FALSE(rig.station().showsPunch(missed)) << "a punch made without a link was shown live";

    const ProgramRun download = rig.stopAndDownload();
    ASSERT_EQ(download.exitCode, 0) << download.out.toStdString() << download.err.toStdString();
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(holdsEveryPunch(rows, {before, missed, after}, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rows.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TerminalFaults,
    ::testing::Values(TerminalFault{"DroppedBetweenCalls", {QStringLiteral("drop")}, {}, false},
                      // The re-arm is waiting for its reply when the link goes.
                      TerminalFault{"DroppedInTheMiddleOfACall",
                                    {QStringLiteral("silent on"), QStringLiteral("wait:ignored op"),
                                     QStringLiteral("silent off"), QStringLiteral("drop")},
                                    {},
                                    false},
                      TerminalFault{
                          "StopsAnswering", {QStringLiteral("silent on")}, {QStringLiteral("silent off")}, false},
                      TerminalFault{"SendsGarbage", {QStringLiteral("garbage")}, {}, false},
                      TerminalFault{"RefusesConnections",
                                    {QStringLiteral("refuse on"), QStringLiteral("drop")},
                                    {QStringLiteral("refuse off")},
                                    true}),
    [](const ::testing::TestParamInfo<TerminalFault>& p) { return std::string(p.param.name); });

TEST(TerminalDownloadFaults, DownloadCutOffMidwayNeverClearsTheTerminal) {
    QList<Punch> log;
    for (int i = 0; i < 10000; ++i) {
        log.append(distinctPunch(i, QDateTime(QDate(2025, 11, 3), QTime(7, 0, 0))));
    }
    StationRig rig(QStringLiteral("127.0.0.1:1"), {}, log);
    const QStringList downloadAndClear{QStringLiteral("download"), QStringLiteral("--dir"), rig.folder(),
                                       QStringLiteral("--clear")};

    // The terminal drops the link after part of its log, in the middle of the download.
    rig.sim().command(QStringLiteral("stall-download 5000"));
    const ProgramRun cut = runProgram(QStringLiteral("station-setup"), downloadAndClear);
    EXPECT_NE(cut.exitCode, 0);
    EXPECT_TRUE(cut.out.contains(QStringLiteral("TIDAK DIHAPUS"))) << cut.out.toStdString();
    EXPECT_EQ(rig.sim().countOutput(QStringLiteral("op clear")), 0);
    EXPECT_EQ(readSimLog(rig.sim().logPath()), log) << "the terminal lost entries";
    const std::vector<TbvoktRow> partial = readTbvokt(rig.folder());
    EXPECT_LE(partial.size(), 5000u) << "more rows than the terminal delivered";
    EXPECT_TRUE(noDuplicateData(partial));

    // Done again in full, it clears the terminal, and every entry is in the store once.
    const ProgramRun whole = runProgram(QStringLiteral("station-setup"), downloadAndClear);
    EXPECT_EQ(whole.exitCode, 0) << whole.out.toStdString() << whole.err.toStdString();
    EXPECT_TRUE(whole.out.contains(QStringLiteral("Data sudah DIHAPUS"))) << whole.out.toStdString();
    EXPECT_TRUE(readSimLog(rig.sim().logPath()).isEmpty());
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(keepsEveryRow(partial, rows));
    EXPECT_TRUE(holdsEveryPunch(rows, log, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(integrityCheck(rig.folder()), QStringLiteral("ok"));
}

// Enroll numbers the store cannot hold, in the terminal's log and punched live: the live line says the punch stays
// in the terminal, the download stores every other entry and names the skipped ones, and the clear is refused so
// that the terminal keeps them.
TEST(TerminalDownloadFaults, EntriesTheStoreCannotHoldStayInTheTerminalAndTheRestComeIn) {
    const QDateTime first(QDate(2026, 1, 5), QTime(8, 0, 0));
    QList<Punch> storable;
    for (int i = 0; i < 6; ++i) {
        storable.append(distinctPunch(i, first));
    }
    const Punch cjk{QStringLiteral("五5"), first.addSecs(100)};
    const Punch byteOrderMark{QStringLiteral("\uFEFF7"), first.addSecs(101)};
    const QList<Punch> preloaded{storable[0], cjk, storable[1], byteOrderMark, storable[2], storable[3]};
    const QString noServer = uniqueLoopbackAddress();
    StationRig rig(noServer + u':' + QString::number(freePort(noServer)), {}, preloaded);
    ASSERT_TRUE(rig.startStation());

    const Punch live{QStringLiteral("Ā"), first.addSecs(200)};
    rig.sim().send(live.command());
    ASSERT_TRUE(rig.station().waitForActivity(QStringLiteral("Presensi di atas GAGAL disimpan"), 15s))
        << rig.station().activity().join(u'\n').toStdString();
    EXPECT_EQ(rig.station().countActivityLines(
                  QStringLiteral("Presensi di atas GAGAL disimpan: datanya berisi huruf yang tidak bisa disimpan di "
                                 "komputer ini. Presensi itu tetap ada di Mesin FP.")),
              1);
    ASSERT_TRUE(rig.punchAndWaitForLine(storable[4]));
    ASSERT_TRUE(rig.punchAndWaitForLine(storable[5]));
    EXPECT_EQ(rig.station().stop(), 0);

    const ProgramRun download =
        runProgram(QStringLiteral("station-setup"),
                   {QStringLiteral("download"), QStringLiteral("--dir"), rig.folder(), QStringLiteral("--clear")});
    EXPECT_EQ(download.exitCode, 1) << download.out.toStdString() << download.err.toStdString();
    EXPECT_TRUE(download.out.contains(
        QStringLiteral("3 presensi TIDAK disimpan karena nomor jarinya berisi huruf yang tidak bisa disimpan di "
                       "komputer ini: 五5 2026-01-05 08:01:40, <U+FEFF>7 2026-01-05 08:01:41, Ā 2026-01-05 08:03:20. "
                       "Data di Mesin FP TIDAK DIHAPUS")))
        << download.out.toStdString();
    EXPECT_EQ(rig.sim().countOutput(QStringLiteral("op clear")), 0);
    const QList<Punch> terminalHolds = preloaded + QList<Punch>({live, storable[4], storable[5]});
    EXPECT_EQ(readSimLog(rig.sim().logPath()), terminalHolds);

    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(holdsEveryPunch(rows, storable, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rows.size(), storable.size());
}

// SIGTERM while the terminal owes a reply (its back-fill's LoadLog, answered 1.5 s late, the stop 0.5 s after the
// request): the stop cuts the wait but keeps the link, takes the owed reply, and the terminal still hears the
// station's goodbye; the station ends within its bound all the same.
TEST(TerminalGoodbye, AStopDuringADelayedReplyStillSaysGoodbye) {
    const QString noServer = uniqueLoopbackAddress();
    StationRig rig(noServer + u':' + QString::number(freePort(noServer)), {}, {distinctPunch(0)});
    rig.sim().command(QStringLiteral("slow-load 1500"), QStringLiteral("slow-load 1500"));
    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(rig.sim().waitForCount(QStringLiteral("op load 1 held 1500 ms"), 1, 15s))
        << rig.sim().process().lines().join(u" | ").toStdString();
    pumpFor(500ms);
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(rig.station().stop(), 0);
    EXPECT_LT(stopping.elapsed(), std::chrono::milliseconds(kStopBound).count());
    ASSERT_TRUE(rig.sim().waitForCount(QStringLiteral("op disconnect"), 1, 5s))
        << "no goodbye; terminal: " << rig.sim().process().lines().join(u" | ").toStdString();
    const QStringList lines = rig.sim().process().lines();
    EXPECT_LT(lines.indexOf(QStringLiteral("op load 1 entries=1")), lines.indexOf(QStringLiteral("op disconnect")))
        << "the goodbye came before the owed reply";
    EXPECT_EQ(rig.sim().countOutput(QStringLiteral("bad frame")), 0);
}

}  // namespace
}  // namespace station::testing
