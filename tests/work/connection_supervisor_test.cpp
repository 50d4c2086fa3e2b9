#include "connection_supervisor.h"

#include "fake_clock.h"
#include "fake_terminal.h"
#include "linked_terminal.h"
#include "recording_log.h"
#include "shown_state.h"
#include "sim_terminal.h"
#include "terminal_factory.h"

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::FakeTerminal;
using testing::LinkedTerminal;
using testing::RecordingLog;
using Op = FakeTerminal::Op;

class ConnectionSupervisorTest : public ::testing::Test {
protected:
    // Timer5: the boxes show the live state.
    void repaint() { boxes.repaintIndicators(); }
    void monitorSees(bool reachable) {
        PeerState terminalState;
        terminalState.reach = reachable ? Reach::Up : Reach::Down;
        state.setTerminal(0, terminalState);
        if (!reachable) {
            state.setTerminalLinkUp(0, false);
        }
    }
    bool linkUp() const { return state.state().terminals[0].linkUp; }
    // A connect tick, and the connect's outcome if it started one.
    void connectTick() {
        supervisor.onConnectTick();
        ASSERT_TRUE(testing::spinUntil([this] { return !linked.link.isConnecting(); }));
        ASSERT_TRUE(testing::drainQueuedCalls(linked.link));
    }
    // A re-arm tick, carried out.
    void rearmTick() {
        supervisor.onRearmTick();
        // Once the link has heard back, the next tick arms again.
        ASSERT_TRUE(testing::spinUntil([&] { return !linked.link.isArming(); }));
    }
    FakeTerminal& terminal() { return linked.terminal(); }

    LinkedTerminal<FakeTerminal> linked;
    LiveState state;
    ShownState boxes{state};
    RecordingLog log;
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("10.20.30.40")};
    // Declared last because it is built from the members above it and must be destroyed before
    // them.
    ConnectionSupervisor supervisor{linked.link, boxes, state, log, settings};
};

// Reachability holds back the connect but not the arming: three rounds give no connect, no log
// line and three arm calls.
TEST_F(ConnectionSupervisorTest, UnreachableTerminalIsNotConnectedButStillReArmed) {
    monitorSees(false);
    repaint();
    for (int i = 0; i < 3; ++i) {
        connectTick();
        rearmTick();
    }
    EXPECT_EQ(terminal().count(Op::Connect), 0);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(log.focusCount, 0);
    EXPECT_EQ(terminal().callsOf(Op::Arm), QList<FakeTerminal::Call>(3, {Op::Arm, {1, 1}, {}}));
}

TEST_F(ConnectionSupervisorTest, RefusedConnectLogsEveryTickAndMovesTheFocus) {
    terminal().connectResults.fallback = FakeTerminal::noLink();
    monitorSees(true);
    repaint();
    connectTick();
    connectTick();
    EXPECT_EQ(terminal().calls, (QList<FakeTerminal::Call>{{Op::Connect, {4370}, QStringLiteral("10.20.30.40")},
                                                           {Op::Connect, {4370}, QStringLiteral("10.20.30.40")}}));
    ASSERT_EQ(log.texts(), (QStringList{QStringLiteral("Connect fail"), QStringLiteral("Connect fail")}));
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_EQ(log.focusCount, 2);
    EXPECT_FALSE(linkUp());
    EXPECT_FALSE(boxes.shownState().terminals[0].linkUp);
}

// Why the link is down stays with the supervision for the status line: the failed connects since when, the last
// one's cause, how the terminal ended the last link. A link made clears the failures, not how the last one ended.
TEST(ConnectionSupervisor, KeepsWhyTheLinkIsDown) {
    FakeClock clock(QDateTime(QDate(2026, 12, 22), QTime(8, 12)));
    LinkedTerminal<FakeTerminal> linked;
    LiveState state;
    ShownState boxes(state);
    RecordingLog log;
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("10.20.30.40")};
    ConnectionSupervisor supervisor(linked.link, boxes, state, log, settings, clock);
    QObject::connect(&linked.link, &TerminalLink::disconnectedEvent,
                     [&supervisor](DisconnectReason reason) { supervisor.onDisconnected(reason); });
    auto connectTick = [&] {
        boxes.repaintIndicators();
        supervisor.onConnectTick();
        ASSERT_TRUE(testing::spinUntil([&] { return !linked.link.isConnecting(); }));
        ASSERT_TRUE(testing::drainQueuedCalls(linked.link));
    };
    linked.terminal().connectResults.next = {FakeTerminal::noLink(), FakeTerminal::noLink()};
    PeerState answering;
    answering.reach = Reach::Up;
    state.setTerminal(0, answering);
    for (int i = 0; i < 2; ++i) {
        connectTick();
        clock.advance(std::chrono::seconds(5));
    }
    EXPECT_EQ(supervisor.trouble().failedConnects, 2);
    EXPECT_EQ(supervisor.trouble().failingSince, QDateTime(QDate(2026, 12, 22), QTime(8, 12)));
    EXPECT_EQ(supervisor.trouble().lastFailure, FakeTerminal::noLink());
    EXPECT_FALSE(supervisor.trouble().lastDrop.has_value());
    // Each is a line that may fold into the one before it.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines[0].repeating && log.lines[1].repeating);

    connectTick();
    ASSERT_TRUE(state.state().terminals[0].linkUp);
    EXPECT_EQ(supervisor.trouble().failedConnects, 0);
    EXPECT_FALSE(supervisor.trouble().failingSince.isValid());
    EXPECT_FALSE(log.lines.last().repeating);

    QMetaObject::invokeMethod(
        &linked.terminal(), [&linked] { linked.terminal().raiseDisconnected(); }, Qt::QueuedConnection);
    ASSERT_TRUE(testing::spinUntil([&] { return !state.state().terminals[0].linkUp; }));
    EXPECT_EQ(supervisor.trouble().lastDrop, DisconnectReason::NoGoodbye);
    EXPECT_EQ(supervisor.trouble().droppedAt, QDateTime(QDate(2026, 12, 22), QTime(8, 12, 10)));
    connectTick();
    ASSERT_TRUE(state.state().terminals[0].linkUp);
    EXPECT_EQ(supervisor.trouble().lastDrop, DisconnectReason::NoGoodbye) << "kept while the link is back";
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
        LinkedTerminal<FakeTerminal> fresh;
        LiveState live;
        ShownState shown(live);
        RecordingLog lines;
        ConnectionSupervisor s(fresh.link, shown, live, lines, settings);
        PeerState indicated;
        indicated.reach = c.terminalShown;
        live.setTerminal(0, indicated);
        live.setTerminalLinkUp(0, c.linkShownUp);
        shown.repaintIndicators();
        // The live state says the opposite of the indicators: it must not count. Its link can only differ by being
        // down, since a link made shows at once.
        PeerState opposite;
        opposite.reach = c.connects ? Reach::Down : Reach::Up;
        live.setTerminal(0, opposite);
        live.setTerminalLinkUp(0, false);
        s.onConnectTick();
        ASSERT_TRUE(testing::spinUntil([&] { return !fresh.link.isConnecting(); }));
        ASSERT_TRUE(testing::drainQueuedCalls(fresh.link));
        EXPECT_EQ(fresh.terminal().count(Op::Connect), c.connects ? 1 : 0)
            << static_cast<int>(c.terminalShown) << " / " << c.linkShownUp;
        EXPECT_EQ(lines.focusCount, c.connects ? 1 : 0);
    }
}

TEST_F(ConnectionSupervisorTest, LostAndFoundAgain) {
    monitorSees(true);
    repaint();
    connectTick();
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_TRUE(boxes.shownState().terminals[0].linkUp);  // at once, not at the next repaint
    EXPECT_TRUE(linkUp());
    EXPECT_EQ(log.focusCount, 1);

    connectTick();  // connected: nothing to do
    EXPECT_EQ(terminal().count(Op::Connect), 1);

    monitorSees(false);
    connectTick();  // not repainted yet: the box still says connected
    repaint();
    connectTick();  // repainted, but unreachable
    EXPECT_EQ(terminal().count(Op::Connect), 1);

    monitorSees(true);
    connectTick();  // reachable again, but the box still shows the ping failure
    EXPECT_EQ(terminal().count(Op::Connect), 1);
    repaint();
    connectTick();
    EXPECT_EQ(terminal().count(Op::Connect), 2);
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("Connected"), QStringLiteral("Connected")}));
    EXPECT_TRUE(linkUp());
    EXPECT_EQ(log.focusCount, 2);
}

TEST_F(ConnectionSupervisorTest, DisconnectedEventIsLoggedAndMarksTheLinkDown) {
    monitorSees(true);
    repaint();
    connectTick();
    QObject::connect(&linked.link, &TerminalLink::disconnectedEvent, [this] { supervisor.onDisconnected(); });
    QMetaObject::invokeMethod(
        &terminal(), [this] { terminal().raiseDisconnected(); }, Qt::QueuedConnection);
    ASSERT_TRUE(testing::spinUntil([this] { return log.lines.size() == 2; }));
    ASSERT_EQ(log.texts(), (QStringList{QStringLiteral("Connected"), QStringLiteral("DisConnected")}));
    EXPECT_FALSE(log.lines[1].moveCaretToEnd);
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_FALSE(linkUp());
    EXPECT_TRUE(boxes.shownState().terminals[0].linkUp);  // the box follows at the next repaint

    // While pings still succeed, the next connect tick after the repaint reconnects.
    repaint();
    connectTick();
    EXPECT_EQ(terminal().count(Op::Connect), 2);
    EXPECT_EQ(log.texts().last(), QStringLiteral("Connected"));
}

// The sign is kept and zero is logged like any other code. Keys do not move the focus.
TEST_F(ConnectionSupervisorTest, KeyCodesInPlainDecimal) {
    supervisor.onKey(5);
    supervisor.onKey(-12);
    supervisor.onKey(0);
    EXPECT_EQ(log.texts(),
              (QStringList{QStringLiteral("Key: 5"), QStringLiteral("Key: -12"), QStringLiteral("Key: 0")}));
    EXPECT_FALSE(log.lines[0].moveCaretToEnd);
    EXPECT_EQ(log.focusCount, 0);
}

// The whole loop on a real link: the terminal drops it while it still answers pings, and the station is back
// without anyone's help.
// The supervision of a real link to terminal-sim, whose terminal the boxes show answering.
class ConnectionSupervisorWithSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&link, &TerminalLink::disconnectedEvent,
                         [this](DisconnectReason reason) { supervisor.onDisconnected(reason); });
        QObject::connect(&link, &TerminalLink::keyEvent, [this](int code) { supervisor.onKey(code); });
        PeerState answering;
        answering.reach = Reach::Up;
        state.setTerminal(0, answering);
        boxes.repaintIndicators();
    }

    testing::SimTerminal sim;
    TerminalLink link{[](const StopSignal& stop) { return makeTcpTerminal(&stop); }};
    LiveState state;
    ShownState boxes{state};
    RecordingLog log;
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), sim.address()};
    ConnectionSupervisor supervisor{link, boxes, state, log, settings};
};

TEST_F(ConnectionSupervisorWithSimulator, ReconnectsAfterTheTerminalDropsTheLink) {
    auto repaint = [&] { boxes.repaintIndicators(); };

    supervisor.onConnectTick();
    ASSERT_TRUE(testing::spinUntil([&] { return !log.lines.isEmpty(); }));
    supervisor.onRearmTick();
    ASSERT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    ASSERT_TRUE(sim.process().waitForLine(QStringLiteral("op arm 1 1")));
    sim.command(QStringLiteral("key 5"), QStringLiteral("key 5 sent"));
    sim.command(QStringLiteral("drop"), QStringLiteral("dropped"));
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().size() == 3; }));
    EXPECT_EQ(log.texts(),
              (QStringList{QStringLiteral("Connected"), QStringLiteral("Key: 5"), QStringLiteral("DisConnected")}));
    repaint();
    supervisor.onConnectTick();
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().last() == QStringLiteral("Connected"); }));
    // Re-armed with the connect, before any re-arm tick.
    sim.command(QStringLiteral("key 6"), QStringLiteral("key 6 sent"));
    ASSERT_TRUE(testing::spinUntil([&] { return log.texts().last() == QStringLiteral("Key: 6"); }));
}

// Another client taking the terminal is what the terminal says when it drops the station's link: the supervision
// keeps that reason.
TEST_F(ConnectionSupervisorWithSimulator, KnowsWhenAnotherClientTookTheTerminal) {
    supervisor.onConnectTick();
    ASSERT_TRUE(testing::spinUntil([&] { return state.state().terminals[0].linkUp; }));

    TerminalLink other([](const StopSignal& stop) { return makeTcpTerminal(&stop); });
    other.connectTerminal(sim.address());
    ASSERT_TRUE(testing::spinUntil([&] { return !state.state().terminals[0].linkUp; }));
    EXPECT_EQ(supervisor.trouble().lastDrop, DisconnectReason::ReplacedByAnotherClient);
    EXPECT_EQ(log.texts().last(), QStringLiteral("DisConnected"));
}

// The supervision of one terminal of several: it connects to its own address when its own entry shows the terminal
// answering and its link down, whatever the others show, writes its own link, and its lines name it.
TEST(ConnectionSupervisorOfSeveral, WatchesItsOwnTerminalAndNamesItInItsLines) {
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"),
                      QStringLiteral("10.0.0.5=Pintu Utara\n10.0.0.6=Pintu Selatan\n")};
    const QList<TerminalPlace> places = TerminalPlace::of(settings);
    ASSERT_EQ(places.size(), 2);
    LinkedTerminal<FakeTerminal> linked;
    LiveState state;
    state.reset(2);
    ShownState boxes(state);
    RecordingLog log;
    ConnectionSupervisor second(linked.link, boxes, state, log, places[1]);
    const auto tick = [&] {
        second.onConnectTick();
        ASSERT_TRUE(testing::spinUntil([&] { return !linked.link.isConnecting(); }));
        ASSERT_TRUE(testing::drainQueuedCalls(linked.link));
    };

    PeerState up;
    up.reach = Reach::Up;
    state.setTerminal(0, up);  // the other terminal answers: not this one's business
    boxes.repaintIndicators();
    tick();
    EXPECT_EQ(linked.terminal().count(Op::Connect), 0);

    state.setTerminal(1, up);
    boxes.repaintIndicators();
    linked.terminal().connectResults.fallback = FakeTerminal::noLink();
    tick();
    linked.terminal().connectResults.fallback = TerminalStatus::ok();
    tick();
    EXPECT_EQ(linked.terminal().calls.first().address, QStringLiteral("10.0.0.6"));
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("Connect fail: Pintu Selatan (10.0.0.6)"),
                                        QStringLiteral("Connected: Pintu Selatan (10.0.0.6)")}));
    EXPECT_TRUE(state.state().terminals[1].linkUp);
    EXPECT_FALSE(state.state().terminals[0].linkUp);

    second.onDisconnected();
    second.onKey(5);
    EXPECT_EQ(log.texts().mid(2),
              (QStringList{QStringLiteral("DisConnected: Pintu Selatan (10.0.0.6)"), QStringLiteral("Key: 5")}));
    EXPECT_FALSE(state.state().terminals[1].linkUp);
}

}  // namespace
}  // namespace station
