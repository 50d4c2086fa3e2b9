/*
 * Drives the ConnectionSupervisor by calling its tick and event handlers directly, so no timer
 * decides when a step runs. Two copies of the state matter: the status words, which the ping
 * monitor and the supervisor change, and the boxes, which show those words after a repaint. The
 * connect tick goes by the boxes, so the tests choose when to repaint and thereby which picture
 * the supervisor sees. Results are read from the calls the fake terminal recorded, the log lines,
 * the focus count and the words. The last test runs the same handlers against a TcpTerminal and a
 * simulator process.
 */
#include "connection_supervisor.h"

#include "fake_indicators.h"
#include "fake_terminal.h"
#include "recording_log.h"
#include "sim_terminal.h"
#include "tcp_terminal.h"

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::FakeIndicators;
using testing::FakeTerminal;
using testing::RecordingLog;
using Op = FakeTerminal::Op;

class ConnectionSupervisorTest : public ::testing::Test {
protected:
    // What the main window's repaint does: copy the words into the boxes.
    void repaint() {
        boxes.terminal = words.terminalReachability;
        boxes.link = words.terminalLinkState;
        boxes.server = words.serverReachability;
    }
    // Stands in for the ping monitor, which changes the words and not the boxes. A failed ping
    // also marks the link ERROR, while a successful one leaves the link word alone: being
    // reachable again does not mean being connected, and only a successful connect may say so.
    void monitorSees(bool reachable) {
        words.terminalReachability = reachable ? QStringLiteral("tersambung") : QStringLiteral("ping ERROR");
        if (!reachable) {
            words.terminalLinkState = QStringLiteral("ERROR");
        }
    }

    FakeTerminal terminal;
    FakeIndicators boxes;
    StatusWords words;
    RecordingLog log;
    // The third value is the address the connect call must carry; the refused-connect test
    // compares against it.
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("10.20.30.40")};
    // Declared last because it is built from the members above, which C++ initialises in
    // declaration order.
    ConnectionSupervisor supervisor{terminal, boxes, words, log, settings};
};

TEST_F(ConnectionSupervisorTest, UnreachableTerminalIsNotConnectedButStillReArmed) {
    monitorSees(false);
    repaint();
    // Each round runs both ticks with the reachability box at "ping ERROR". The connect tick must
    // hold back while the re-arm tick goes ahead regardless, so three rounds leave no connect and
    // three arm calls.
    for (int i = 0; i < 3; ++i) {
        supervisor.onConnectTick();
        supervisor.onRearmTick();
    }
    EXPECT_EQ(terminal.count(Op::Connect), 0);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(log.focusCount, 0);
    EXPECT_EQ(terminal.callsOf(Op::Arm), QList<FakeTerminal::Call>(3, {Op::Arm, {1, 1}, {}}));
}

TEST_F(ConnectionSupervisorTest, RefusedConnectLogsEveryTickAndMovesTheFocus) {
    // Without a one-off result queued, this one answers both ticks below. After the first failure
    // the link box reads ERROR, which still permits a connect, so the second tick tries and logs
    // again.
    terminal.connectResults.fallback = FakeTerminal::noLink();
    monitorSees(true);
    repaint();
    supervisor.onConnectTick();
    supervisor.onConnectTick();
    EXPECT_EQ(terminal.calls, (QList<FakeTerminal::Call>{{Op::Connect, {4370}, QStringLiteral("10.20.30.40")},
                                                         {Op::Connect, {4370}, QStringLiteral("10.20.30.40")}}));
    // An ASSERT, because the next line indexes the list and would run past its end if nothing had
    // been logged.
    ASSERT_EQ(log.texts(), (QStringList{QStringLiteral("Connect fail"), QStringLiteral("Connect fail")}));
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_EQ(log.focusCount, 2);
    EXPECT_EQ(words.terminalLinkState, QStringLiteral("ERROR"));
    EXPECT_EQ(boxes.link, QStringLiteral("ERROR"));
}

TEST_F(ConnectionSupervisorTest, TheBoxesDecideTheConnectTick) {
    struct Case {
        QString reachabilityBox;
        QString linkBox;
        bool connects;
    };
    // A connect needs the reachability box to say "tersambung" and the link box to say ERROR,
    // compared without regard to case or surrounding spaces. A tab is not trimmed, so the last row
    // does not match.
    const Case cases[] = {
        {QStringLiteral("tersambung"), QStringLiteral("ERROR"), true},
        {QStringLiteral("  TerSambung "), QStringLiteral(" error  "), true},  // spaces and case do not matter
        {QStringLiteral("tersambung"), QStringLiteral("TERSAMBUNG"), false},  // already connected
        {QStringLiteral("ping ERROR"), QStringLiteral("ERROR"), false},
        {QStringLiteral("ERROR"), QStringLiteral("ERROR"), false},
        {QStringLiteral("\ttersambung"), QStringLiteral("ERROR"), false},  // only spaces are trimmed
    };
    // New fakes for every row keep the counts to the outcome of a single tick.
    for (const Case& c : cases) {
        FakeTerminal fresh;
        FakeIndicators shown;
        StatusWords state;
        RecordingLog lines;
        ConnectionSupervisor s(fresh, shown, state, lines, settings);
        shown.terminal = c.reachabilityBox;
        shown.link = c.linkBox;
        // The words say the opposite of the boxes: they must not count.
        state.terminalReachability = c.connects ? QStringLiteral("ping ERROR") : QStringLiteral("tersambung");
        state.terminalLinkState = c.connects ? QStringLiteral("TERSAMBUNG") : QStringLiteral("ERROR");
        s.onConnectTick();
        EXPECT_EQ(fresh.count(Op::Connect), c.connects ? 1 : 0)
            << c.reachabilityBox.toStdString() << " / " << c.linkBox.toStdString();
        // The focus moves only when a connect is tried, so a tick that holds back must not take it
        // from the user.
        EXPECT_EQ(lines.focusCount, c.connects ? 1 : 0);
    }
}

// Follows words and boxes through one outage. Because the tick reads the boxes, each change of the
// words takes effect one repaint later, and the connect count shows exactly which tick acted.
TEST_F(ConnectionSupervisorTest, LostAndFoundAgain) {
    monitorSees(true);
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_EQ(boxes.link, QStringLiteral("TERSAMBUNG"));  // at once, not at the next repaint
    EXPECT_EQ(words.terminalLinkState, QStringLiteral("TERSAMBUNG"));
    EXPECT_EQ(log.focusCount, 1);

    supervisor.onConnectTick();  // connected: nothing to do
    EXPECT_EQ(terminal.count(Op::Connect), 1);

    // The words now say "ping ERROR" and ERROR, but the boxes still say "tersambung" and
    // TERSAMBUNG. The first tick stops at the link box, the second, after the repaint, at the
    // reachability box.
    monitorSees(false);
    supervisor.onConnectTick();  // not repainted yet: the box still says connected
    repaint();
    supervisor.onConnectTick();  // repainted, but unreachable
    EXPECT_EQ(terminal.count(Op::Connect), 1);

    monitorSees(true);
    supervisor.onConnectTick();  // reachable again, but the box still shows the ping failure
    EXPECT_EQ(terminal.count(Op::Connect), 1);
    // Now the boxes read "tersambung" and ERROR, the one combination that connects, so the count
    // goes from 1 to 2.
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(terminal.count(Op::Connect), 2);
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("Connected"), QStringLiteral("Connected")}));
    EXPECT_EQ(words.terminalLinkState, QStringLiteral("TERSAMBUNG"));
    EXPECT_EQ(log.focusCount, 2);
}

TEST_F(ConnectionSupervisorTest, DisconnectedEventIsLoggedAndMarksTheLinkDown) {
    monitorSees(true);
    repaint();
    supervisor.onConnectTick();
    // With no receiver object given, Qt calls the lambda directly within the emit, so the log can
    // be checked right after the event is raised.
    QObject::connect(&terminal, &TerminalControl::disconnectedEvent, [this] { supervisor.onDisconnected(); });
    terminal.raiseDisconnected();
    ASSERT_EQ(log.texts(), (QStringList{QStringLiteral("Connected"), QStringLiteral("DisConnected")}));
    EXPECT_FALSE(log.lines[1].moveCaretToEnd);
    // The one focus move came from the connect; the lost link adds none.
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_EQ(words.terminalLinkState, QStringLiteral("ERROR"));
    EXPECT_EQ(boxes.link, QStringLiteral("TERSAMBUNG"));  // the box follows at the next repaint

    // While pings still succeed, the next connect tick after the repaint reconnects.
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(terminal.count(Op::Connect), 2);
    EXPECT_EQ(log.texts().last(), QStringLiteral("Connected"));
}

TEST_F(ConnectionSupervisorTest, KeyCodesInPlainDecimal) {
    supervisor.onKey(5);
    supervisor.onKey(-12);
    supervisor.onKey(0);
    EXPECT_EQ(log.texts(),
              (QStringList{QStringLiteral("Key: 5"), QStringLiteral("Key: -12"), QStringLiteral("Key: 0")}));
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    // A key press is logged without moving the focus, unlike a connect attempt.
    EXPECT_EQ(log.focusCount, 0);
}

TEST_F(ConnectionSupervisorTest, UnloadDisconnects) {
    supervisor.onUnload();
    // Comparing the whole call list shows that unloading makes this one call and no other, even
    // though no connect came before it.
    EXPECT_EQ(terminal.calls, (QList<FakeTerminal::Call>{{Op::Disconnect, {}, {}}}));
    EXPECT_TRUE(log.lines.isEmpty());
}

// The whole loop on a real link: the terminal drops it while it still answers pings, and the station is back
// without anyone's help.
TEST(ConnectionSupervisorWithSimulator, ReconnectsAfterTheTerminalDropsTheLink) {
    testing::SimTerminal sim;
    TcpTerminal terminal;
    FakeIndicators boxes;
    StatusWords words;
    RecordingLog log;
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), sim.address()};
    ConnectionSupervisor supervisor(terminal, boxes, words, log, settings);
    QObject::connect(&terminal, &TerminalControl::disconnectedEvent, [&] { supervisor.onDisconnected(); });
    QObject::connect(&terminal, &TerminalControl::keyEvent, [&](int code) { supervisor.onKey(code); });
    auto repaint = [&] {
        boxes.terminal = words.terminalReachability;
        boxes.link = words.terminalLinkState;
    };
    // No monitor runs here, so the reachable word is set by hand and stays that way: the drop
    // below ends the link, not the pings.
    words.terminalReachability = QStringLiteral("tersambung");
    repaint();

    supervisor.onConnectTick();
    // Without arming, the simulator would answer the key command with "not sent" and the wait for
    // "key 5 sent" would fail.
    supervisor.onRearmTick();
    ASSERT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    sim.command(QStringLiteral("key 5"), QStringLiteral("key 5 sent"));
    sim.command(QStringLiteral("drop"), QStringLiteral("dropped"));
    // The key and the drop have already happened in the simulator, but the driver's events reach
    // the handlers only while the event loop runs.
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().size() == 3; }));
    EXPECT_EQ(log.texts(),
              (QStringList{QStringLiteral("Connected"), QStringLiteral("Key: 5"), QStringLiteral("DisConnected")}));
    // onDisconnected changed only the word. Without this repaint the link box would still say
    // TERSAMBUNG and the next tick would do nothing.
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(log.texts().last(), QStringLiteral("Connected"));
    // Re-armed with the connect, before any re-arm tick.
    sim.command(QStringLiteral("key 6"), QStringLiteral("key 6 sent"));
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().last() == QStringLiteral("Key: 6"); }));
}

}  // namespace
}  // namespace station
