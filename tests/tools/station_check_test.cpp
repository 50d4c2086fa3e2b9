// station-setup check as the technician runs it after an install: the real program against terminal-sim and
// reference-server on loopback, against a terminal that refuses and a server that refuses the password, and beside
// a running station, whose link it leaves alone.

#include "child_process.h"
#include "loopback.h"
#include "reporting_station.h"
#include "sim_terminal.h"
#include "web_server.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace station;
using namespace station::testing;

namespace {

// The fixture sets a simulated terminal and a real server process against the station-setup
// program. A test makes the two, has prepare write a station folder that names them, and then runs
// check on that folder; the order matters because init takes both addresses as arguments. The
// terminal and server are locals of the test body, so they are gone before the fixture removes
// m_scratch, where the folder and the server's records lie.
class StationCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty reason means that ICMP is permitted here. Two of the seven steps are pings, so
        // without it the expected lines and the count of failed steps could not hold.
        if (const QString refused = icmpRefusedReason(); !refused.isEmpty()) {
            GTEST_SKIP() << refused.toStdString();
        }
    }

    // A folder whose terminal is `sim` and whose server is `server`, with the user's password.
    QString prepare(const SimTerminal& sim, const WebServer& server, const QString& password) {
        // The folder does not exist yet: init makes it.
        QString folder = m_scratch.filePath(QStringLiteral("station"));
        const ProgramRun init = runProgram(
            QStringLiteral("station-setup"),
            {QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"), QStringLiteral("U1"),
             QStringLiteral("--server"), server.hostPort(), QStringLiteral("--terminal"), sim.address(),
             QStringLiteral("--user"), QStringLiteral("kantor")},
            password.toUtf8() + '\n');
        // An EXPECT, because a fatal ASSERT can only stand in a function that returns void. After
        // a failed init the test runs on, and this message is the first to look at.
        EXPECT_EQ(init.exitCode, 0) << init.err.toStdString();
        return folder;
    }
    WebServer makeServer() {
        // The server is given the account kantor with the password rahasia, so a test decides by
        // the password it hands to prepare whether the server steps pass. The roster file is where
        // the 20 employees of the roster step come from.
        return WebServer(uniqueLoopbackAddress(), m_scratch.filePath(QStringLiteral("records.jsonl")),
                         {QStringLiteral("--user"), QStringLiteral("kantor:rahasia"), QStringLiteral("--roster"),
                          QStringLiteral(STATION_SOURCE_DIR "/scripts/demo-roster.xml")});
    }
    static ProgramRun check(const QString& folder) {
        return runProgram(QStringLiteral("station-setup"), {QStringLiteral("check"), QStringLiteral("--dir"), folder});
    }
    // The line of the step whose name starts so.
    static QString step(const ProgramRun& run, const QString& name) {
        for (const QString& line : run.out.split(u'\n')) {
            if (line.startsWith(name + u':')) {
                return line;
            }
        }
        // An empty line fails the callers' comparisons, so a step that was never printed cannot
        // pass for one that was.
        return {};
    }

    QTemporaryDir m_scratch;
};

TEST_F(StationCheck, EveryStepPassesAndTheTerminalIsOnlyRead) {
    SimTerminal sim("7 2026-12-01 07:00:00\n8 2026-12-01 07:01:00\n");
    WebServer server = makeServer();
    const QString folder = prepare(sim, server, QStringLiteral("rahasia"));
    // Taken before the check runs, to be compared with the log the terminal holds afterwards.
    const QStringList storedBefore = sim.storedLog();

    const ProgramRun run = check(folder);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Seven steps and the closing line. It must be fatal, since the lines are indexed up to 7
    // below.
    ASSERT_EQ(lines.size(), 8) << run.out.toStdString();
    EXPECT_EQ(
        lines[0],
        QStringLiteral("settings: ok - unit U1, terminal %1, server http://%2").arg(sim.address(), server.hostPort()));
    EXPECT_EQ(lines[1], QStringLiteral("credentials: ok - user kantor"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("ping terminal %1: ok - answered in ").arg(sim.address())));
    EXPECT_TRUE(lines[3].startsWith(
        QStringLiteral("ping server %1: ok - answered in ").arg(server.hostPort().section(u':', 0, 0))));
    // The clock reading differs from run to run, so only its shape is held. The address is escaped
    // because its dots would otherwise match any character. The 2 entries are the two lines the
    // terminal was started with.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^terminal %1:4370: ok - connected; its clock "
                                          "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(.*\\); 2 entries in its log$")
                               .arg(QRegularExpression::escape(sim.address())))
            .match(lines[4])
            .hasMatch())
        << lines[4].toStdString();
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("server time: ok - "))) << lines[5].toStdString();
    EXPECT_EQ(lines[6], QStringLiteral("server roster: ok - 20 employees for unit U1"));
    EXPECT_EQ(lines[7], QStringLiteral("check: ok, all 7 steps passed"));

    // Read, not changed: its clock and log read, nothing set, armed or cleared.
    sim.command(QStringLiteral("echo read"), QStringLiteral("read"));
    // Once each: the clock and log are read a single time, and the link is given up again, which
    // matters on a terminal that serves one connection.
    EXPECT_EQ(sim.countOutput(QStringLiteral("op read-clock 1 ")), 1);
    EXPECT_EQ(sim.countOutput(QStringLiteral("op load 1 entries=2")), 1);
    EXPECT_EQ(sim.countOutput(QStringLiteral("op disconnect")), 1);
    // With "op " in front, the permitted "op read-clock" is not counted as "op clock ".
    for (const char* change : {"op clock ", "op arm ", "op clear "}) {
        EXPECT_EQ(sim.countOutput(QString::fromLatin1(change)), 0) << change;
    }
    EXPECT_EQ(sim.storedLog(), storedBefore);
    EXPECT_TRUE(server.recordedData().isEmpty()) << "nothing uploaded";
}

TEST_F(StationCheck, ARefusingTerminalAndARefusedPasswordAreEachNamed) {
    SimTerminal sim;
    WebServer server = makeServer();
    // The folder gets a password the server does not know, and prepare still expects init to
    // succeed: a wrong password first shows in the check.
    const QString folder = prepare(sim, server, QStringLiteral("salah"));
    sim.command(QStringLiteral("refuse on"), QStringLiteral("refuse on"));

    const ProgramRun run = check(folder);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    // The refusing terminal still answers a ping, so the report tells a machine that is off the
    // network from one that takes no connection.
    EXPECT_TRUE(step(run, QStringLiteral("ping terminal ") + sim.address()).contains(QStringLiteral(": ok - ")))
        << run.out.toStdString();
    EXPECT_TRUE(step(run, QStringLiteral("terminal %1:4370").arg(sim.address()))
                    .startsWith(QStringLiteral("terminal %1:4370: FAILED - cannot connect: ").arg(sim.address())))
        << run.out.toStdString();
    for (const char* name : {"server time", "server roster"}) {
        EXPECT_EQ(step(run, QString::fromLatin1(name)),
                  QString::fromLatin1(name) +
                      QStringLiteral(": FAILED - HTTP 401: the server refuses user kantor with this password"))
            << run.out.toStdString();
    }
    // The three are the terminal, the server time and the server roster. The count is still out of
    // 7, as a failed step does not end the run.
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("check: FAILED, 3 of 7 steps failed\n"))) << run.out.toStdString();
    // The refused password must appear in neither stream, since a technician may pass this output
    // on.
    EXPECT_FALSE(run.out.contains(QStringLiteral("salah")) || run.err.contains(QStringLiteral("salah")));
}

// The terminal serves one connection, which the running station holds: the check reads the link from the station.
TEST_F(StationCheck, BesideARunningStationTheTerminalIsReadFromTheStation) {
    SimTerminal sim;
    WebServer server = makeServer();
    const QString folder = prepare(sim, server, QStringLiteral("rahasia"));
    ReportingStation running(folder);
    StationReport report = running.healthyReport();
    running.write(report);

    const QString terminal = QStringLiteral("terminal %1:4370").arg(sim.address());
    ProgramRun run = check(folder);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(step(run, terminal)
                    .startsWith(QStringLiteral("%1: ok - the station (PID %2) holds the link, up since ")
                                    .arg(terminal)
                                    .arg(running.pid())))
        << run.out.toStdString();

    // The same station, now reporting its link down for two minutes. The report has to be written
    // again before the second check, which is to show the new state and end with this detail.
    report.terminalLink = {Reach::Down, report.writtenAt.addSecs(-120), QStringLiteral("Connect fail")};
    running.write(report);
    run = check(folder);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(step(run, terminal)
                    .startsWith(QStringLiteral("%1: FAILED - the station (PID %2) has no link to it, down since ")
                                    .arg(terminal)
                                    .arg(running.pid())))
        << run.out.toStdString();
    EXPECT_TRUE(step(run, terminal).endsWith(QStringLiteral(": Connect fail")));

    sim.command(QStringLiteral("echo looked"), QStringLiteral("looked"));
    // Zero over both runs: even with the link reported down, the check does not try the terminal
    // itself.
    EXPECT_EQ(sim.countOutput(QStringLiteral("connection from")), 0) << "the station's link was left alone";
}

// The folder exists but is empty. The later steps need the settings, so they are not run and not
// counted either: 1 of 1, not 1 of 7.
TEST_F(StationCheck, AFolderWithoutSettingsStopsAtTheFirstStep) {
    const ProgramRun run = check(m_scratch.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("settings: FAILED - "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("check: FAILED, 1 of 1 steps failed\n"))) << run.out.toStdString();
}

}  // namespace
