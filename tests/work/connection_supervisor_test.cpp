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
    // What the main window's repaint does: show the live state.
    void repaint() { boxes.shown = state.state(); }
    void monitorSees(bool reachable) {
        PeerState terminalState;
        terminalState.reach = reachable ? Reach::Up : Reach::Down;
        state.setTerminal(terminalState);
        if (!reachable) {
            state.setTerminalLinkUp(false);
        }
    }
    bool linkUp() const { return state.state().terminalLinkUp; }

    FakeTerminal terminal;
    FakeIndicators boxes;
    LiveState state;
    RecordingLog log;
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("10.20.30.40")};
    ConnectionSupervisor supervisor{terminal, boxes, state, log, settings};
};

TEST_F(ConnectionSupervisorTest, UnreachableTerminalIsNotConnectedButStillReArmed) {
    monitorSees(false);
    repaint();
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
    terminal.connectResults.fallback = FakeTerminal::noLink();
    monitorSees(true);
    repaint();
    supervisor.onConnectTick();
    supervisor.onConnectTick();
    EXPECT_EQ(terminal.calls, (QList<FakeTerminal::Call>{{Op::Connect, {4370}, QStringLiteral("10.20.30.40")},
                                                         {Op::Connect, {4370}, QStringLiteral("10.20.30.40")}}));
    ASSERT_EQ(log.texts(), (QStringList{QStringLiteral("Connect fail"), QStringLiteral("Connect fail")}));
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_EQ(log.focusCount, 2);
    EXPECT_FALSE(linkUp());
    EXPECT_FALSE(boxes.shown.terminalLinkUp);
}

TEST_F(ConnectionSupervisorTest, TheIndicatorsDecideTheConnectTick) {
    struct Case {
        Reach terminalShown;
        bool linkShownUp;
        bool connects;
    };
    const Case cases[] = {
        {Reach::Up, false, true},
        {Reach::Up, true, false},  // already connected
        {Reach::Down, false, false},
        {Reach::Unknown, false, false},
    };
    for (const Case& c : cases) {
        FakeTerminal fresh;
        FakeIndicators shown;
        LiveState live;
        RecordingLog lines;
        ConnectionSupervisor s(fresh, shown, live, lines, settings);
        shown.shown.terminal.reach = c.terminalShown;
        shown.shown.terminalLinkUp = c.linkShownUp;
        // The live state says the opposite of the indicators: it must not count.
        PeerState opposite;
        opposite.reach = c.connects ? Reach::Down : Reach::Up;
        live.setTerminal(opposite);
        live.setTerminalLinkUp(c.connects);
        s.onConnectTick();
        EXPECT_EQ(fresh.count(Op::Connect), c.connects ? 1 : 0)
            << static_cast<int>(c.terminalShown) << " / " << c.linkShownUp;
        EXPECT_EQ(lines.focusCount, c.connects ? 1 : 0);
    }
}

TEST_F(ConnectionSupervisorTest, LostAndFoundAgain) {
    monitorSees(true);
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_TRUE(boxes.shown.terminalLinkUp);  // at once, not at the next repaint
    EXPECT_TRUE(linkUp());
    EXPECT_EQ(log.focusCount, 1);

    supervisor.onConnectTick();  // connected: nothing to do
    EXPECT_EQ(terminal.count(Op::Connect), 1);

    monitorSees(false);
    supervisor.onConnectTick();  // not repainted yet: the box still says connected
    repaint();
    supervisor.onConnectTick();  // repainted, but unreachable
    EXPECT_EQ(terminal.count(Op::Connect), 1);

    monitorSees(true);
    supervisor.onConnectTick();  // reachable again, but the box still shows the ping failure
    EXPECT_EQ(terminal.count(Op::Connect), 1);
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(terminal.count(Op::Connect), 2);
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("Connected"), QStringLiteral("Connected")}));
    EXPECT_TRUE(linkUp());
    EXPECT_EQ(log.focusCount, 2);
}

TEST_F(ConnectionSupervisorTest, DisconnectedEventIsLoggedAndMarksTheLinkDown) {
    monitorSees(true);
    repaint();
    supervisor.onConnectTick();
    QObject::connect(&terminal, &TerminalControl::disconnectedEvent, [this] { supervisor.onDisconnected(); });
    terminal.raiseDisconnected();
    ASSERT_EQ(log.texts(), (QStringList{QStringLiteral("Connected"), QStringLiteral("DisConnected")}));
    EXPECT_FALSE(log.lines[1].moveCaretToEnd);
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_FALSE(linkUp());
    EXPECT_TRUE(boxes.shown.terminalLinkUp);  // the box follows at the next repaint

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
    EXPECT_EQ(log.focusCount, 0);
}

TEST_F(ConnectionSupervisorTest, UnloadDisconnects) {
    supervisor.onUnload();
    EXPECT_EQ(terminal.calls, (QList<FakeTerminal::Call>{{Op::Disconnect, {}, {}}}));
    EXPECT_TRUE(log.lines.isEmpty());
}

// The whole loop on a real link: the terminal drops it while it still answers pings, and the station is back
// without anyone's help.
TEST(ConnectionSupervisorWithSimulator, ReconnectsAfterTheTerminalDropsTheLink) {
    testing::SimTerminal sim;
    TcpTerminal terminal;
    FakeIndicators boxes;
    LiveState state;
    RecordingLog log;
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), sim.address()};
    ConnectionSupervisor supervisor(terminal, boxes, state, log, settings);
    QObject::connect(&terminal, &TerminalControl::disconnectedEvent, [&] { supervisor.onDisconnected(); });
    QObject::connect(&terminal, &TerminalControl::keyEvent, [&](int code) { supervisor.onKey(code); });
    auto repaint = [&] { boxes.shown = state.state(); };
    PeerState answering;
    answering.reach = Reach::Up;
    state.setTerminal(answering);
    repaint();

    supervisor.onConnectTick();
    supervisor.onRearmTick();
    ASSERT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    sim.command(QStringLiteral("key 5"), QStringLiteral("key 5 sent"));
    sim.command(QStringLiteral("drop"), QStringLiteral("dropped"));
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().size() == 3; }));
    EXPECT_EQ(log.texts(),
              (QStringList{QStringLiteral("Connected"), QStringLiteral("Key: 5"), QStringLiteral("DisConnected")}));
    repaint();
    supervisor.onConnectTick();
    EXPECT_EQ(log.texts().last(), QStringLiteral("Connected"));
    // Re-armed with the connect, before any re-arm tick.
    sim.command(QStringLiteral("key 6"), QStringLiteral("key 6 sent"));
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().last() == QStringLiteral("Key: 6"); }));
}

}  // namespace
}  // namespace station
