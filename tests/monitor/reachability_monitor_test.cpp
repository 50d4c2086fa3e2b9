/*
 * Tests how the monitor turns ping results into state and log lines, with a scripted ping platform
 * in place of the network. A load or a tick leads to a check, its result is written to the live
 * state, and a line goes to the monitor log, which copies the indicator words at that moment so
 * that the order can be tested. Without a start function a tick runs its check at once; with one,
 * the tests record what was to be started and feed results back through finishCheck. Further tests
 * cover the note kept for each peer and the activity log's report of refused ICMP.
 */
#include "reachability_monitor.h"
#include "fake_ping_platform.h"
#include "indicator_words.h"
#include "monitor_words.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace station {
namespace {

using testing::FakePingPlatform;
using testing::RecordingLog;

// The three words the indicator boxes show for a state.
struct Words {
    QString terminalReachability;
    QString terminalLinkState;
    QString serverReachability;
};
// Takes the words of terminal 0, so the state needs at least one terminal. The test with three
// terminals reads the state itself.
Words wordsOf(const StationState& state) {
    return {terminalReachabilityWord(state.terminals[0].reach), linkStateWord(state.terminals[0].linkUp),
            serverReachabilityWord(state.server)};
}

// A monitor log that also notes the state as it stood when each line came.
class SnapshotLog : public LogBox {
public:
    explicit SnapshotLog(const LiveState& state) : m_state(state) {}

    void appendLogLine(const QString& text, bool moveCaretToEnd) override {
        EXPECT_TRUE(moveCaretToEnd) << text.toStdString();
        lines.append(text);
        // The state is read inside the call, so a monitor that logged first and wrote its result
        // afterwards would leave the old words here.
        wordsAtLine.append(wordsOf(m_state.state()));
    }

    QStringList lines;
    // Holds one entry for each entry of lines, at the same index.
    QList<Words> wordsAtLine;

private:
    // A reference and not a copy, so that each line meets the state of its own moment. The state
    // must outlive the log.
    const LiveState& m_state;
};

// Members are built in the order they are declared, and later ones are handed earlier ones:
// monitorLog takes state, pinger takes platform, and monitor takes both of these and more. The
// monitor therefore has to stay behind everything it is given.
class ReachabilityMonitorTest : public ::testing::Test {
protected:
    static constexpr char kTerminal[] = "10.0.0.5";
    static constexpr char kServer[] = "10.0.0.9";

    // This body runs after the members are built, monitor included, so the tests rely on the
    // monitor seeing a terminal address that is set after its construction.
    ReachabilityMonitorTest() { settings.terminalIp = QString::fromLatin1(kTerminal); }

    void terminalAnswers(bool yes) { setAnswering(kTerminal, yes); }
    void serverAnswers(bool yes) { setAnswering(kServer, yes); }

    Words words() const { return wordsOf(state.state()); }

    Settings settings;
    LiveState state;
    SnapshotLog monitorLog{state};
    RecordingLog activityLog;
    FakePingPlatform platform;
    PingIPv4 pinger{platform};
    MonitorWords checkWords;
    // With no start function given, a tick's check runs inside the tick, so a test can look at the
    // state and the log as soon as the call returns.
    ReachabilityMonitor monitor{settings,  QString::fromLatin1(kServer), state, monitorLog, activityLog, pinger,
                                checkWords};

private:
    // The fake looks the destination up in this set at each echo, so a change made between two
    // ticks counts from the next echo on.
    void setAnswering(const char* address, bool yes) {
        if (yes) {
            platform.answering.insert(FakePingPlatform::address(address));
        } else {
            platform.answering.remove(FakePingPlatform::address(address));
        }
    }
};

// Load checks the terminal as Terminal does, but a failure there reads "ping ERROR" in the state
// and leaves the link alone, where a failed tick marks the link down.
enum class Step { Load, Terminal, Server };
// NotResolved is brought about by a host name the fake cannot look up, NoAnswer by leaving the
// fake's answering set empty.
enum class Outcome { NotResolved, NoAnswer, Answered };

// A state word is kBefore where the check must leave that part of the state as it was. The last
// field is the one line expected in the monitor log.
struct WordCase {
    const char* name;
    Step check;
    Outcome outcome;
    const char* terminalReachability;
    const char* terminalLinkState;
    const char* serverReachability;
    const char* logged;
};

// Marks a word the check leaves alone.
constexpr char kBefore[] = "before";

// A state before each case with a note of its own on both peers, so that a peer left alone is told apart from one
// written, and the link up, so that marking it down shows.
StationState stateBefore() {
    StationState before;
    before.terminals[0].reach = {Reach::Down, PeerState::Failure::NoAnswer, false, QString::fromLatin1(kBefore), {}};
    before.server = before.terminals[0].reach;
    before.terminals[0].linkUp = true;
    return before;
}

// The word a check wrote, or kBefore when its part of the state is as it was.
QString written(bool leftAlone, const QString& word) {
    return leftAlone ? QString::fromLatin1(kBefore) : word;
}

TEST_F(ReachabilityMonitorTest, EachCheckWritesItsWordsAndThenLogsOneLine) {
    // The spelling differs on purpose between state and log, and between load and tick. In
    // "terminal no answer" the reachability reads "ERROR", the link goes from up to down and also
    // reads "ERROR", the server compares equal to its earlier self and reads "before", and the log
    // gets "ping error".
    const WordCase cases[] = {
        {"load answered", Step::Load, Outcome::Answered, "tersambung", kBefore, kBefore, "tersambung"},
        {"load no answer", Step::Load, Outcome::NoAnswer, "ping ERROR", kBefore, kBefore, "ping ERROR"},
        {"load not resolved", Step::Load, Outcome::NotResolved, "ping ERROR", kBefore, kBefore, "ping ERROR"},
        {"terminal answered", Step::Terminal, Outcome::Answered, "tersambung", kBefore, kBefore, "tersambung"},
        {"terminal no answer", Step::Terminal, Outcome::NoAnswer, "ERROR", "ERROR", kBefore, "ping error"},
        {"terminal not resolved", Step::Terminal, Outcome::NotResolved, "ping ERROR", "ERROR", kBefore, "ping error"},
        {"server answered", Step::Server, Outcome::Answered, kBefore, kBefore, "tersambung", "tersambung"},
        {"server no answer", Step::Server, Outcome::NoAnswer, kBefore, kBefore, "error", "error"},
        {"server not resolved", Step::Server, Outcome::NotResolved, kBefore, kBefore, "error", "error"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own settings, state, logs and monitor, so no word, line or running
        // check is carried over from the case before.
        Settings caseSettings;
        caseSettings.terminalIp = QString::fromLatin1(kTerminal);
        QString serverHost = QString::fromLatin1(kServer);
        if (c.outcome == Outcome::NotResolved) {
            // The text is no dotted address and the fake has no lookupResult set, so neither way
            // of reading it gives an address.
            caseSettings.terminalIp = serverHost = QStringLiteral("unknown-host");
        }
        LiveState caseState;
        caseState.setTerminal(0, stateBefore().terminals[0].reach);
        caseState.setServer(stateBefore().server);
        caseState.setTerminalLinkUp(0, true);
        // Copied after the three setters and before the check, so the comparisons further down
        // show what the check alone changed.
        const StationState before = caseState.state();
        SnapshotLog log(caseState);
        RecordingLog activity;
        FakePingPlatform fake;
        if (c.outcome == Outcome::Answered) {
            // Both peers answer, so a probe sent to the wrong one would succeed as well. The
            // comparison of the echo's destination below tells them apart.
            fake.answering = {FakePingPlatform::address(kTerminal), FakePingPlatform::address(kServer)};
        }
        PingIPv4 casePinger(fake);
        ReachabilityMonitor caseMonitor(caseSettings, serverHost, caseState, log, activity, casePinger, checkWords);

        switch (c.check) {
            case Step::Load:
                caseMonitor.onLoad();
                break;
            case Step::Terminal:
                caseMonitor.onTerminalTick();
                break;
            case Step::Server:
                caseMonitor.onServerTick();
                break;
        }

        const StationState after = caseState.state();
        const Words caseWords{
            written(after.terminals[0].reach == before.terminals[0].reach,
                    terminalReachabilityWord(after.terminals[0].reach)),
            written(after.terminals[0].linkUp == before.terminals[0].linkUp, linkStateWord(after.terminals[0].linkUp)),
            written(after.server == before.server, serverReachabilityWord(after.server))};
        EXPECT_EQ(caseWords.terminalReachability, QString::fromLatin1(c.terminalReachability));
        EXPECT_EQ(caseWords.terminalLinkState, QString::fromLatin1(c.terminalLinkState));
        EXPECT_EQ(caseWords.serverReachability, QString::fromLatin1(c.serverReachability));
        // Stops the test unless there is exactly one line, because the snapshot at index 0 is read
        // next.
        ASSERT_EQ(log.lines, QStringList{QString::fromLatin1(c.logged)});
        // The words noted when the line came equal the final ones, which shows that the state was
        // complete before the line was logged.
        EXPECT_EQ(log.wordsAtLine[0].terminalReachability, terminalReachabilityWord(after.terminals[0].reach));
        EXPECT_EQ(log.wordsAtLine[0].terminalLinkState, linkStateWord(after.terminals[0].linkUp));
        EXPECT_EQ(log.wordsAtLine[0].serverReachability, serverReachabilityWord(after.server));
        EXPECT_TRUE(activity.lines.isEmpty());
        if (c.outcome != Outcome::NotResolved) {
            ASSERT_EQ(fake.echoes.size(), 1);
            EXPECT_EQ(fake.echoes[0].destination,
                      FakePingPlatform::address(c.check == Step::Server ? kServer : kTerminal));
            EXPECT_EQ(fake.echoes[0].timeoutMs, 1000);
            EXPECT_TRUE(fake.echoes[0].payload.isEmpty());
        } else {
            // Without an address there is nothing to probe, so a failed lookup must not send an
            // echo.
            EXPECT_TRUE(fake.echoes.isEmpty());
        }
    }
}

TEST_F(ReachabilityMonitorTest, LoadMarksTheTerminalDownWhileItChecks) {
    // The terminal starts as up, so the "ERROR" seen during the check can only come from the load
    // itself.
    state.setTerminal(0, {Reach::Up, PeerState::Failure::None, false, QStringLiteral("answered"), {}});
    QString duringCheck;
    // The fake calls this inside sendEcho, before the reply is filled in, so it sees the state
    // while the result is still open.
    platform.duringEcho = [&] { duringCheck = words().terminalReachability; };
    terminalAnswers(true);
    monitor.onLoad();
    EXPECT_EQ(duringCheck, QStringLiteral("ERROR"));
    EXPECT_EQ(words().terminalReachability, QStringLiteral("tersambung"));
}

TEST_F(ReachabilityMonitorTest, TerminalBackAfterAnOutageLeavesTheLinkDown) {
    state.setTerminalLinkUp(0, true);
    terminalAnswers(true);
    monitor.onLoad();
    terminalAnswers(false);
    monitor.onTerminalTick();
    EXPECT_EQ(words().terminalReachability, QStringLiteral("ERROR"));
    EXPECT_EQ(words().terminalLinkState, QStringLiteral("ERROR"));

    terminalAnswers(true);
    monitor.onTerminalTick();
    EXPECT_EQ(words().terminalReachability, QStringLiteral("tersambung"));
    // An answered check brings back the reachability alone. The link stays as the failed tick left
    // it, although it was up before the outage.
    EXPECT_EQ(words().terminalLinkState, QStringLiteral("ERROR"));
    EXPECT_EQ(monitorLog.lines, (QStringList{"tersambung", "ping error", "tersambung"}));
}

TEST_F(ReachabilityMonitorTest, EveryTickAddsOneLine) {
    monitor.onLoad();
    constexpr int kTicks = 4;
    for (int n = 1; n <= kTicks; ++n) {
        terminalAnswers(n % 2 == 0);
        serverAnswers(n % 3 == 0);
        monitor.onTerminalTick();
        monitor.onServerTick();
        // The load adds one line and each round two, so round n ends with 2n + 1 lines, 9 after
        // the fourth.
        EXPECT_EQ(monitorLog.lines.size(), 2 * n + 1);
    }
    // The terminal answers in rounds 2 and 4 and the server in round 3. After the load's "ping
    // ERROR" the pairs are therefore "ping error" and "error", "tersambung" and "error", "ping
    // error" and "tersambung", "tersambung" and "error".
    EXPECT_EQ(monitorLog.lines, (QStringList{"ping ERROR", "ping error", "error", "tersambung", "error", "ping error",
                                             "tersambung", "tersambung", "error"}));
}

// Checks started by ticks come back later, as they do from the threads beside the window.
TEST_F(ReachabilityMonitorTest, TickWhileItsCheckRunsDoesNothing) {
    QList<std::pair<Check, QString>> started;
    // The start function only records the check, so the check counts as running until the test
    // passes a result to finishCheck.
    ReachabilityMonitor deferred(settings, QString::fromLatin1(kServer), state, monitorLog, activityLog, pinger,
                                 checkWords, [&](Check check, const QString& host) {
                                     started.append({check, host});
                                 });
    deferred.onTerminalTick();
    deferred.onTerminalTick();
    // The running terminal check does not hold back the server's, since the guard applies to each
    // check separately.
    deferred.onServerTick();
    ASSERT_EQ(started.size(), 2) << "the second terminal tick found its check still running";
    EXPECT_EQ(started[0], std::make_pair(Check::terminal(0), QString::fromLatin1(kTerminal)));
    EXPECT_EQ(started[1], std::make_pair(Check::server(), QString::fromLatin1(kServer)));
    EXPECT_TRUE(monitorLog.lines.isEmpty());
    EXPECT_TRUE(deferred.isChecking(Check::terminal(0)));

    CheckResult answered;
    answered.outcome = CheckResult::Outcome::Answered;
    // Results come back in the opposite order to the starts, and each must still reach its own
    // peer.
    deferred.finishCheck(Check::server(), answered);
    // A result left at its defaults is treated as a failed check, hence "ping error" and the link
    // marked down below.
    CheckResult silent;
    deferred.finishCheck(Check::terminal(0), silent);
    EXPECT_EQ(monitorLog.lines, (QStringList{"tersambung", "ping error"}));
    EXPECT_EQ(monitorLog.wordsAtLine[0].serverReachability, QStringLiteral("tersambung"));
    EXPECT_EQ(monitorLog.wordsAtLine[1].terminalLinkState, QStringLiteral("ERROR"));
    EXPECT_TRUE(platform.echoes.isEmpty()) << "a deferred check must not probe on the monitor's thread";

    // finishCheck has ended the terminal's check, so this tick starts a third one where the second
    // tick was dropped.
    deferred.onTerminalTick();
    EXPECT_EQ(started.size(), 3);
}

TEST(CheckNoteTest, SaysWhatTheLastCheckFoundAndWhen) {
    struct Case {
        const char* name;
        CheckResult::Outcome outcome;
        int reason;
        int systemError;
        const char* says;
    };
    // "no answer" and "unreachable" share reason 3 and differ in systemError: ETIMEDOUT gives the
    // plain sentence about one second, while ENETUNREACH gives "Ping gagal: " with more text that
    // is not compared.
    const Case cases[] = {
        {"answered", CheckResult::Outcome::Answered, 0, 0, "Menjawab ping dalam 7 ms."},
        {"no answer", CheckResult::Outcome::NoAnswer, 3, ETIMEDOUT, "Tidak ada jawaban ping dalam 1 detik."},
        {"not resolved", CheckResult::Outcome::NotResolved, 0, 2, "Nama terminal.office tidak dapat ditemukan"},
        {"ICMP refused", CheckResult::Outcome::NoAnswer, 2, EACCES, "Sistem menolak ping (soket ICMP)"},
        {"unreachable", CheckResult::Outcome::NoAnswer, 3, ENETUNREACH, "Ping gagal: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckResult result;
        result.outcome = c.outcome;
        result.host = QStringLiteral("terminal.office");
        result.roundTripMs = 7;
        result.reason = c.reason;
        result.systemError = c.systemError;
        result.at = QDateTime(QDate(2026, 1, 5), QTime(8, 0, 3));
        const QString note = describeCheck(result);
        const QStringList lines = note.split(u'\n');
        // value gives an empty string for a missing line, so a note that is too short fails the
        // comparison and does not read past the list.
        EXPECT_EQ(lines.value(0), QStringLiteral("Pemeriksaan terakhir: 2026-01-05 08:00:03"));
        EXPECT_TRUE(lines.value(1).startsWith(QString::fromUtf8(c.says))) << note.toStdString();
        if (result.icmpRefused()) {
            // A refusal adds a third line with the command that grants the right. It is compared
            // up to the slash that begins the path, so the test does not depend on where the
            // program lies.
            ASSERT_EQ(lines.size(), 3);
            EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Perbaikan: sudo setcap cap_net_raw+ep /")))
                << lines[2].toStdString();
        } else {
            EXPECT_EQ(lines.size(), 2);
        }
    }
}

TEST_F(ReachabilityMonitorTest, EachCheckLeavesItsNoteForTheIndicator) {
    terminalAnswers(true);
    // The fake writes this number into the reply buffer, so the 12 in the note shows that the time
    // went from the reply through the pinger to the state.
    platform.replyRoundTripMs = 12;
    monitor.onLoad();
    const QString terminalNote = state.state().terminals[0].reach.note;
    EXPECT_TRUE(terminalNote.contains(QStringLiteral("Menjawab ping dalam 12 ms"))) << terminalNote.toStdString();
    EXPECT_TRUE(state.state().server.note.isEmpty()) << "the load checks the terminal only";
    monitor.onServerTick();
    // The fake's failed echo carries no time-out code, so the note gives the failure as it is.
    const QString serverNote = state.state().server.note;
    EXPECT_TRUE(serverNote.contains(QStringLiteral("Ping gagal:"))) << serverNote.toStdString();
}

TEST_F(ReachabilityMonitorTest, RefusedIcmpIsReportedOnceInTheActivityLog) {
    struct Case {
        const char* name;
        int openError;  // 0: the handle opens and the echo goes unanswered
        bool reported;
    };
    // EACCES and EPERM count as refusals. EMFILE also keeps the handle from opening but says
    // nothing about rights, so it must not be reported as one.
    for (const Case& c : {Case{"EACCES", EACCES, true}, Case{"EPERM", EPERM, true},
                          Case{"out of descriptors", EMFILE, false}, Case{"no answer", 0, false}}) {
        SCOPED_TRACE(c.name);
        LiveState caseState;
        SnapshotLog log(caseState);
        RecordingLog activity;
        FakePingPlatform fake;
        fake.openFails = c.openError != 0;
        fake.openError = c.openError;
        PingIPv4 casePinger(fake);
        ReachabilityMonitor caseMonitor(settings, QString::fromLatin1(kServer), caseState, log, activity, casePinger,
                                        checkWords);

        caseMonitor.onLoad();
        for (int i = 0; i < 3; ++i) {
            caseMonitor.onTerminalTick();
            caseMonitor.onServerTick();
        }
        // One load and three rounds of two ticks make 7 lines, so a refused check still logs to
        // the monitor each time.
        EXPECT_EQ(log.lines.size(), 7);
        EXPECT_EQ(wordsOf(caseState.state()).terminalReachability, QStringLiteral("ERROR"));
        if (!c.reported) {
            EXPECT_TRUE(activity.lines.isEmpty());
            continue;
        }
        // Seven refused checks, of both terminal and server, leave a single report between them.
        ASSERT_EQ(activity.lines.size(), 1);
        const QString line = activity.lines[0].text;
        EXPECT_TRUE(line.contains(QStringLiteral("tidak dapat mengirim ping"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("tetap merah")));
        // The report has to name both remedies: the kernel setting that lets groups open ping
        // sockets, and the capability for the program.
        EXPECT_TRUE(line.contains(QStringLiteral("net.ipv4.ping_group_range")));
        EXPECT_TRUE(line.contains(QStringLiteral("cap_net_raw")));
        EXPECT_TRUE(activity.lines[0].moveCaretToEnd);
    }
}

// Each terminal of the settings is checked on its own: the load checks each in turn, a terminal's tick checks it
// alone, and its failure marks its own link down, the others' left as they are.
TEST(ReachabilityMonitorTerminals, EachTerminalIsCheckedAndMarkedOnItsOwn) {
    Settings settings;
    // Each line is one terminal, with an optional text after the equals sign. The newline at the
    // end must not count as a fourth.
    settings.terminalIp = QStringLiteral("10.0.0.5\n10.0.0.6=Pintu Selatan\n10.0.0.7\n");
    LiveState state;
    // Makes room for as many terminals as the settings list, so that the checks can write entries
    // 0 to 2.
    state.reset(3);
    RecordingLog monitorLog;
    RecordingLog activityLog;
    FakePingPlatform platform;
    // The middle terminal is left out, so one failure lies between two answers and a mixed-up
    // index would show.
    platform.answering = {FakePingPlatform::address("10.0.0.5"), FakePingPlatform::address("10.0.0.7")};
    PingIPv4 pinger{platform};
    MonitorWords checkWords;
    QList<std::pair<Check, QString>> started;
    ReachabilityMonitor monitor(settings, QStringLiteral("10.0.0.9"), state, monitorLog, activityLog, pinger,
                                checkWords, [&](Check check, const QString& host) {
                                    started.append({check, host});
                                });
    ASSERT_EQ(monitor.terminalCount(), 3);

    // The load runs its checks itself although a start function is given: lines and echoes are
    // there on return, and started later holds the ticks' checks alone.
    monitor.onLoad();
    EXPECT_EQ(monitorLog.texts(), (QStringList{"tersambung", "ping ERROR", "tersambung"}));
    // An unresolved host sends no echo, so three echoes show that the second line gave an address
    // despite the text after it.
    EXPECT_EQ(platform.echoes.size(), 3);
    const QList<Reach> atLoad{state.state().terminals[0].reach.reach, state.state().terminals[1].reach.reach,
                              state.state().terminals[2].reach.reach};
    EXPECT_EQ(atLoad, (QList<Reach>{Reach::Up, Reach::Down, Reach::Up}));

    for (int terminal = 0; terminal < 3; ++terminal) {
        state.setTerminalLinkUp(terminal, true);
    }
    monitor.onTerminalTick(2);
    monitor.onTerminalTick(2);  // its check still runs
    monitor.onTerminalTick(0);
    monitor.onTerminalTick(3);  // no such terminal
    // Four ticks start two checks: the repeat for terminal 2 is dropped while the first still
    // runs, and index 3 is out of range.
    EXPECT_EQ(started, (QList<std::pair<Check, QString>>{{Check::terminal(2), QStringLiteral("10.0.0.7")},
                                                         {Check::terminal(0), QStringLiteral("10.0.0.5")}}));
    EXPECT_TRUE(monitor.isChecking(Check::terminal(2)));
    EXPECT_FALSE(monitor.isChecking(Check::terminal(1)));

    CheckResult silent;
    monitor.finishCheck(Check::terminal(2), silent);
    EXPECT_EQ(state.state().terminals[2].reach.reach, Reach::Down);
    EXPECT_FALSE(state.state().terminals[2].linkUp);
    EXPECT_TRUE(state.state().terminals[0].linkUp) << "another terminal's link is left alone";
    EXPECT_TRUE(state.state().terminals[1].linkUp);
    // The check of terminal 0 is still open. Unlike the load, a tick leaves the old state in place
    // until its result comes.
    EXPECT_EQ(state.state().terminals[0].reach.reach, Reach::Up);
    EXPECT_FALSE(monitor.isChecking(Check::terminal(2)));
    EXPECT_TRUE(monitor.isChecking(Check::terminal(0)));
}

}  // namespace
}  // namespace station
