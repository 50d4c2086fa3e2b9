/*
 * Drives the TCP terminal driver against a terminal-sim child process on loopback and checks
 * calls, pushed events and link loss from both ends: the driver's results and signals on one side,
 * the simulator's printed lines on the other. A typical test connects, gives the simulator a
 * command, waits for the line that confirms it, and then runs the event loop or makes a driver
 * call so that the driver reads its socket. The order matters: the confirming line tells that the
 * simulator has acted before the test asks what the driver made of it. Time-outs and stops are
 * checked by elapsed time.
 */
#include "tcp_terminal.h"
#include "terminal_messages.h"

#include "loopback.h"
#include "silent_listener.h"
#include "sim_terminal.h"
#include "terminal_printers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace station {
namespace {

using namespace std::chrono_literals;
using testing::drainQueuedCalls;
using testing::SilentListener;
using testing::SimTerminal;
using testing::spinUntil;

// Short bounds, so that the time-out tests take a fraction of a second; the real ones only differ in size.
constexpr TcpTerminal::Timeouts kTestTimeouts{std::chrono::milliseconds(800), std::chrono::milliseconds(500)};

// Everything the terminal raised, in order, as text: "punch 25 2026-3-7 8:5:9", "key 5", "disconnected".
struct EventRecorder {
    // The lambdas hold this pointer and are connected without a context object, so the recorder
    // must stay at its address for as long as the terminal raises signals. Such connections are
    // direct: an entry is appended while the signal is being raised, which lets a test tell an
    // event raised inside a call from one that comes later.
    explicit EventRecorder(TerminalControl& terminal) {
        QObject::connect(&terminal, &TerminalControl::attendanceEvent, [this](const AttendanceEvent& e) {
            events.append(
                QStringLiteral("punch %1 %2 %3").arg(e.enrollNumber, e.at.plainDateText(), e.at.plainTimeText()));
            // Kept whole beside the text, for fields the text leaves out, such as verifyMethod.
            punches.append(e);
        });
        QObject::connect(&terminal, &TerminalControl::keyEvent,
                         [this](int code) { events.append(QStringLiteral("key %1").arg(code)); });
        QObject::connect(&terminal, &TerminalControl::disconnectedEvent, [this](DisconnectReason why) {
            events.append(QStringLiteral("disconnected"));
            // Grows in step with the "disconnected" entries, so reasons[0] belongs to the first of
            // them.
            reasons.append(why);
        });
    }
    int disconnects() const { return static_cast<int>(events.count(QStringLiteral("disconnected"))); }

    QStringList events;
    QList<AttendanceEvent> punches;
    QList<DisconnectReason> reasons;
};

// Gives a test an unconnected terminal with a recorder already listening. The simulator is a local
// of the test body, so that each test picks its log; it is therefore gone before the fixture's
// terminal is destroyed.
class TcpTerminalTest : public ::testing::Test {
protected:
    TerminalStatus connectTo(SimTerminal& sim) { return terminal.connectTerminal(sim.address(), kTerminalPort); }
    // A failing ASSERT in here leaves this helper, not the test that called it. The closing wait
    // lets the simulator's arm line come in before the test sends commands or counts such lines.
    void connectAndArm(SimTerminal& sim) {
        ASSERT_TRUE(connectTo(sim));
        ASSERT_TRUE(terminal.armEventDelivery(kTerminalNumber, 1));
        sim.process().waitForLine(QStringLiteral("op arm 1 1"));
    }
    // Every entry nextAttendanceEntry gives, and how the log ended.
    NextEntry readLog(QList<AttendanceLogEntry>& entries) {
        int number = kTerminalNumber;
        AttendanceLogEntry entry;
        NextEntry result;
        // Whatever is not an Entry ends the loop, so the caller learns whether the log ended or
        // broke off. Entries read before a failure stay in the list, which is appended to and not
        // cleared first.
        while ((result = terminal.nextAttendanceEntry(number, entry).next) == NextEntry::Entry) {
            entries.append(entry);
        }
        return result;
    }

    // Declared before the recorder, which connects to its signals while being constructed; members
    // are made in the order of declaration.
    TcpTerminal terminal{kTestTimeouts};
    EventRecorder recorder{terminal};
};

TEST_F(TcpTerminalTest, ConnectsGreetsAndArms) {
    SimTerminal sim;
    EXPECT_FALSE(terminal.isConnected());
    ASSERT_TRUE(connectTo(sim));
    EXPECT_TRUE(terminal.isConnected());
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op connect")));
    EXPECT_TRUE(terminal.armEventDelivery(kTerminalNumber, 1));
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op arm 1 1")));
}

TEST_F(TcpTerminalTest, RefusedConnectionFailsAtOnce) {
    SimTerminal sim;
    sim.command(QStringLiteral("refuse on"), QStringLiteral("refuse on"));
    QElapsedTimer clock;
    clock.start();
    const TerminalStatus refused = connectTo(sim);
    // Well under the 800 ms connect bound, so the failure came from the refusal and not from a
    // time-out.
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(refused.code(), TerminalStatus::Code::NoLink);
    EXPECT_TRUE(describeTerminalStatus(refused).contains(QStringLiteral("menolak koneksi")))
        << describeTerminalStatus(refused).toStdString();
    EXPECT_FALSE(terminal.isConnected());

    sim.command(QStringLiteral("refuse off"), QStringLiteral("refuse off"));
    EXPECT_TRUE(connectTo(sim));
    // Queued calls run before the count is taken; a signal still waiting there would otherwise be
    // missed and the zero would mean nothing.
    ASSERT_TRUE(drainQueuedCalls(terminal));
    EXPECT_EQ(recorder.disconnects(), 0);  // a failed connect is no lost link
}

TEST_F(TcpTerminalTest, ConnectsByHostName) {
    // "localhost" resolves from /etc/hosts; a port of its own keeps parallel tests apart.
    const quint16 port = testing::freePort();
    testing::ChildProcess sim(testing::programPath(QStringLiteral("terminal-sim")),
                              {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(sim.waitForLine(QStringLiteral("listening 127.0.0.1:")));
    QString name = QStringLiteral("localhost");
    EXPECT_TRUE(terminal.connectTerminal(name, port));
}

TEST_F(TcpTerminalTest, SilentPeerTimesOutWithinTheConnectBound) {
    SilentListener silent;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(terminal.connectTerminal(silent.address(), silent.port()).code(), TerminalStatus::Code::NoReply);
    // With the 800 ms bound the call has to take at least 750 ms and less than 1800 ms. The lower
    // limit tells a wait that ran its course from an early failure; the upper one leaves room for
    // a busy machine.
    EXPECT_GE(clock.elapsed(), kTestTimeouts.connect.count() - 50);
    EXPECT_LT(clock.elapsed(), kTestTimeouts.connect.count() + 1000);
    ASSERT_TRUE(drainQueuedCalls(terminal));
    EXPECT_EQ(recorder.disconnects(), 0);
}

TEST_F(TcpTerminalTest, EventsComeInOrderFromTheEventLoop) {
    SimTerminal sim;
    connectAndArm(sim);
    sim.command(QStringLiteral("punch 25 2026-03-07 08:05:09"), QStringLiteral("punch 25 2026-03-07 08:05:09 sent"));
    sim.command(QStringLiteral("key 5"), QStringLiteral("key 5 sent"));
    // A negative code checks that the sign survives the way over the wire.
    sim.command(QStringLiteral("key -3"), QStringLiteral("key -3 sent"));
    // The enroll number is " 7 " with its own spaces, hence the double spaces here and in the
    // recorded text. Only the time changes its look: the recorder prints it without padding,
    // 17:00:00 as 17:0:0.
    sim.command(QStringLiteral("punch  7  2026-12-22 17:00:00"), QStringLiteral("punch  7  2026-12-22 17:00:00 sent"));
    // Up to here the test's thread has run no event loop, so the four frames wait in the socket
    // and are raised from this loop.
    ASSERT_TRUE(spinUntil([&] { return recorder.events.size() == 4; }));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("punch 25 2026-3-7 8:5:9"), QStringLiteral("key 5"),
                                            QStringLiteral("key -3"), QStringLiteral("punch  7  2026-12-22 17:0:0")}));
    EXPECT_EQ(recorder.punches[0].verifyMethod, 1);
}

TEST_F(TcpTerminalTest, EventsNotArmedAreNotPushed) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    // Without arming, the punch still goes into the terminal's log, but no frame is pushed for it;
    // the key press below is not sent either.
    sim.command(QStringLiteral("punch 25"), QStringLiteral("stored"));
    sim.command(QStringLiteral("key 5"), QStringLiteral("key 5 not sent"));
    // Armed now, a key pressed after them comes through alone.
    ASSERT_TRUE(terminal.armEventDelivery(kTerminalNumber, 1));
    sim.command(QStringLiteral("key 6"), QStringLiteral("key 6 sent"));
    ASSERT_TRUE(spinUntil([&] { return !recorder.events.isEmpty(); }));
    // The whole list is compared: neither the punch nor key 5 was held back and delivered once the
    // arming came.
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("key 6")});
}

TEST_F(TcpTerminalTest, EventsArrivingDuringACallAreRaisedInsideItInOrder) {
    SimTerminal sim;
    connectAndArm(sim);
    // No event loop runs from here to the end of the call: the frames wait in the socket and reach the driver
    // while it waits for the clock's reply, ahead of that reply, and go out before the call returns.
    sim.command(QStringLiteral("punch 1 2026-01-01 07:00:00"), QStringLiteral("sent"));
    sim.command(QStringLiteral("key 9"), QStringLiteral("key 9 sent"));
    sim.command(QStringLiteral("punch 2 2026-01-01 07:00:01"), QStringLiteral("punch 2 2026-01-01 07:00:01 sent"));
    // Nothing has been raised yet, so whatever the list holds after the clock call was raised
    // inside that call.
    ASSERT_TRUE(recorder.events.isEmpty());
    EXPECT_TRUE(terminal.setTerminalClock(kTerminalNumber, {2026, 1, 1, 7, 0, 0}));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("punch 1 2026-1-1 7:0:0"), QStringLiteral("key 9"),
                                            QStringLiteral("punch 2 2026-1-1 7:0:1")}));
    ASSERT_TRUE(drainQueuedCalls(terminal));
    EXPECT_EQ(recorder.events.size(), 3) << "raised twice";
}

TEST_F(TcpTerminalTest, DropWhileIdleRaisesDisconnectedOnceAndLaterCallsFailAtOnce) {
    SimTerminal sim;
    connectAndArm(sim);
    sim.command(QStringLiteral("drop"), QStringLiteral("dropped"));
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));
    EXPECT_FALSE(terminal.isConnected());

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(terminal.armEventDelivery(kTerminalNumber, 1).code(), TerminalStatus::Code::NoLink);
    EXPECT_EQ(terminal.setTerminalClock(kTerminalNumber, {2026, 1, 1, 0, 0, 0}).code(), TerminalStatus::Code::NoLink);
    EXPECT_EQ(terminal.loadAttendanceLog(kTerminalNumber).code(), TerminalStatus::Code::NoLink);
    // Three calls together stay far below the 500 ms that a single one may wait for a reply, so
    // none of them waited for the dead link.
    EXPECT_LT(clock.elapsed(), 50);
    ASSERT_TRUE(drainQueuedCalls(terminal));
    // The three failed calls add no "disconnected" of their own; the loss was told once, when it
    // was found.
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("disconnected")});
}

TEST_F(TcpTerminalTest, DropFoundByACallFailsItAndRaisesDisconnectedAfterTheEventsBeforeIt) {
    SimTerminal sim;
    connectAndArm(sim);
    sim.command(QStringLiteral("key 1"), QStringLiteral("key 1 sent"));
    sim.command(QStringLiteral("drop"), QStringLiteral("dropped"));
    // The driver has not looked at the socket since: the call is what finds the link gone, and tells it before it
    // returns.
    EXPECT_EQ(terminal.armEventDelivery(kTerminalNumber, 1).code(), TerminalStatus::Code::NoLink);
    EXPECT_FALSE(terminal.isConnected());
    // The key frame lies ahead of the close in the stream, so its event comes first, even though
    // the call that reads it fails.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("key 1"), QStringLiteral("disconnected")}));
    ASSERT_TRUE(drainQueuedCalls(terminal));
    // The same list again after the queued calls have run: what the call raised must not come a
    // second time from the queue.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("key 1"), QStringLiteral("disconnected")}));
}

TEST_F(TcpTerminalTest, SilentTerminalTimesOutTheCallAndClosesTheLink) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    sim.command(QStringLiteral("silent on"), QStringLiteral("silent on"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(terminal.setTerminalClock(kTerminalNumber, {2026, 1, 1, 0, 0, 0}).code(), TerminalStatus::Code::NoReply);
    // For the 500 ms call bound the accepted range is 450 ms up to, but not including, 1000 ms.
    EXPECT_GE(clock.elapsed(), kTestTimeouts.call.count() - 50);
    EXPECT_LT(clock.elapsed(), kTestTimeouts.call.count() + 500);
    EXPECT_FALSE(terminal.isConnected());
    // The request did reach the simulator, which withheld its answer; the time-out is not that of
    // a request never sent.
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("ignored op 108")));
    // isConnected() is already false when the call returns, but the signal is given time to come
    // from the event loop.
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));

    // And a fresh connect works once the terminal answers again.
    sim.command(QStringLiteral("silent off"), QStringLiteral("silent off"));
    EXPECT_TRUE(connectTo(sim));
}

TEST_F(TcpTerminalTest, GarbageFrameClosesTheLink) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    // No driver call follows, so it is the event loop that has to read the bad frame and act on
    // it.
    sim.command(QStringLiteral("garbage"), QStringLiteral("garbage sent"));
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));
    EXPECT_FALSE(terminal.isConnected());
    // The simulator's own line shows that the connection was really closed, not just marked as
    // down inside the driver.
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("connection closed")));
}

TEST_F(TcpTerminalTest, ReconnectReplacesTheLinkSilentlyAndReArms) {
    SimTerminal sim;
    connectAndArm(sim);
    ASSERT_TRUE(connectTo(sim));  // while connected, as the clock synchronisation does
    // The terminal forgets the arming with the old link; the driver arms the new one at once.
    ASSERT_TRUE(spinUntil([&] { return sim.countOutput(QStringLiteral("op arm 1 1")) == 2; }));
    EXPECT_EQ(sim.countOutput(QStringLiteral("op connect")), 2);
    sim.command(QStringLiteral("punch 25 2026-02-02 09:00:00"), QStringLiteral("sent"));
    ASSERT_TRUE(spinUntil([&] { return !recorder.punches.isEmpty(); }));
    // Replacing a live link by a successful connect is no loss, so neither the old link's close
    // nor the new greeting shows up as a disconnect.
    EXPECT_EQ(recorder.disconnects(), 0);

    // After the terminal dropped the link, too.
    sim.command(QStringLiteral("drop"), QStringLiteral("dropped"));
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));
    ASSERT_TRUE(connectTo(sim));
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op connect")));
    // The test asks for arming once, in connectAndArm. The second line came from the reconnect
    // over a live link and this third one from the connect after the drop, so the driver remembers
    // the arming across both.
    ASSERT_TRUE(spinUntil([&] { return sim.countOutput(QStringLiteral("op arm 1 1")) == 3; }));
    // An unarmed link would print "key 4 not sent", which does not contain the awaited text, so
    // this wait also proves that the arming took effect.
    sim.command(QStringLiteral("key 4"), QStringLiteral("key 4 sent"));
}

// A reconnect closes the live link first; when no new link comes of it, that link is lost like any other, so that
// the supervision marks it down and connects again instead of taking it for alive.
TEST_F(TcpTerminalTest, FailedReconnectOfALiveLinkIsALostLink) {
    struct Case {
        const char* fault;  // a simulator command
        TerminalStatus::Code code;
    };
    const Case cases[] = {
        {"refuse", TerminalStatus::Code::NoLink},   // the port refuses the new connection
        {"silent", TerminalStatus::Code::NoReply},  // the new connection is taken, the greeting never answered
    };
    // Each case has a simulator, a terminal and a recorder of its own, so the event lists start
    // empty and a fault left on cannot reach the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimTerminal sim;
        TcpTerminal live{kTestTimeouts};
        EventRecorder events{live};
        ASSERT_TRUE(live.connectTerminal(sim.address(), kTerminalPort));
        // The simulator confirms a switch by printing the command itself, so one string, such as
        // "refuse on", is both sent and waited for.
        const QString on = QString::fromLatin1(c.fault) + QStringLiteral(" on");
        sim.command(on, on);

        EXPECT_EQ(live.connectTerminal(sim.address(), kTerminalPort).code(), c.code);
        EXPECT_FALSE(live.isConnected());
        EXPECT_EQ(events.events, QStringList{QStringLiteral("disconnected")}) << "raised before the connect returned";
        EXPECT_EQ(events.reasons, QList<DisconnectReason>{DisconnectReason::NoGoodbye});

        // Failing again without a live link loses nothing more; once the terminal answers, the link is back.
        EXPECT_FALSE(live.connectTerminal(sim.address(), kTerminalPort));
        const QString off = QString::fromLatin1(c.fault) + QStringLiteral(" off");
        sim.command(off, off);
        EXPECT_TRUE(live.connectTerminal(sim.address(), kTerminalPort));
        ASSERT_TRUE(drainQueuedCalls(live));
        // One entry after a lost link, a second failed connect and a successful one: only the
        // first of the three had a live link to lose.
        EXPECT_EQ(events.events, QStringList{QStringLiteral("disconnected")});
    }
}

TEST_F(TcpTerminalTest, DisconnectSaysGoodbyeAndRaisesNoEvent) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    EXPECT_TRUE(terminal.disconnectTerminal());
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op disconnect")));
    EXPECT_FALSE(terminal.isConnected());
    EXPECT_FALSE(terminal.armEventDelivery(kTerminalNumber, 1));
    ASSERT_TRUE(drainQueuedCalls(terminal));
    // A link the program closes itself is not reported as lost, even after the queued calls have
    // run.
    EXPECT_EQ(recorder.disconnects(), 0);
}

TEST_F(TcpTerminalTest, TerminalShuttingDownIsALostLinkAndSaysSo) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    sim.command(QStringLiteral("quit"), QStringLiteral("bye"));
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));
    // spinUntil stops at the first disconnect; running the queued calls and counting again catches
    // a second one, for instance from the socket closing after the shutdown was announced.
    ASSERT_TRUE(drainQueuedCalls(terminal));
    EXPECT_EQ(recorder.disconnects(), 1);
    EXPECT_EQ(recorder.reasons, QList<DisconnectReason>{DisconnectReason::ShuttingDown});
}

// A stop cuts the wait at once but keeps the link: the goodbye goes after the reply the terminal owes, so the
// terminal sees the protocol kept to its end.
TEST(TcpTerminalStop, AStopDuringAHeldReplyKeepsTheLinkAndSaysGoodbyeAfterTheOwedReply) {
    SimTerminal sim(QByteArray("25 2026-03-07 08:05:09\n"));
    StopSignal stop;
    // The 2000 ms call bound lies above the 800 ms by which the simulator delays its reply, so a
    // time-out cannot be what ends the wait.
    TcpTerminal terminal(TcpTerminal::Timeouts{2000ms, 2000ms}, &stop);
    EventRecorder recorder(terminal);
    ASSERT_TRUE(terminal.connectTerminal(sim.address(), kTerminalPort));
    sim.command(QStringLiteral("slow-load 800"), QStringLiteral("slow-load 800"));
    // loadAttendanceLog blocks the test's thread, so the stop has to come from another one. It is
    // raised after about 200 ms, when the load is waiting for its delayed reply.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.raise();
    });
    QElapsedTimer clock;
    clock.start();
    const TerminalStatus cut = terminal.loadAttendanceLog(kTerminalNumber);
    const qint64 cutAfter = clock.elapsed();
    // Joined before the next ASSERT, which could leave the test: destroying a std::thread that is
    // still joinable terminates the program.
    stopper.join();
    EXPECT_EQ(cut.cause(), TerminalStatus::Cause::Stopped);
    // The reply is due after 800 ms, so a return in less than 700 ms can only come from the stop.
    EXPECT_LT(cutAfter, 700) << "the stop did not cut the wait";
    EXPECT_TRUE(terminal.isConnected()) << "the link is kept for the goodbye";
    // Once the stop is raised, a new call fails with the same cause although the link is up; the
    // count of "op arm" lines below confirms that no request went out for it.
    EXPECT_EQ(terminal.armEventDelivery(kTerminalNumber, 1).cause(), TerminalStatus::Cause::Stopped);

    EXPECT_TRUE(terminal.disconnectTerminal());
    EXPECT_FALSE(terminal.isConnected());
    ASSERT_TRUE(sim.waitForCount(QStringLiteral("op disconnect"), 1));
    const QStringList lines = sim.process().lines();
    EXPECT_LT(lines.indexOf(QStringLiteral("op load 1 entries=1")), lines.indexOf(QStringLiteral("op disconnect")))
        << lines.join(u" | ").toStdString();
    EXPECT_EQ(sim.countOutput(QStringLiteral("op arm")), 0) << "nothing but the goodbye went out after the stop";
    EXPECT_EQ(sim.countOutput(QStringLiteral("bad frame")), 0);
    ASSERT_TRUE(drainQueuedCalls(terminal));
    EXPECT_EQ(recorder.disconnects(), 0);
}

TEST(TcpTerminalStop, AReplyOwedTooLongStillGetsTheGoodbyeSentWithinTheStopsBound) {
    SimTerminal sim;
    StopSignal stop;
    TcpTerminal terminal(TcpTerminal::Timeouts{2000ms, 2000ms}, &stop);
    ASSERT_TRUE(terminal.connectTerminal(sim.address(), kTerminalPort));
    // Here the owed reply never comes at all, unlike the delayed one in the test before, so the
    // goodbye cannot wait for it without a limit.
    sim.command(QStringLiteral("silent on"), QStringLiteral("silent on"));
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop.raise();
    });
    EXPECT_EQ(terminal.setTerminalClock(kTerminalNumber, {2026, 1, 1, 7, 0, 0}).cause(),
              TerminalStatus::Cause::Stopped);
    stopper.join();
    QElapsedTimer clock;
    clock.start();
    // Succeeds although the simulator answers neither the interrupted clock call nor the goodbye.
    EXPECT_TRUE(terminal.disconnectTerminal());
    // The limit is the sum of the wait for the owed reply and the wait for the goodbye's reply,
    // plus 300 ms for a busy machine. The clock starts after the join, so the interrupted call is
    // not part of it.
    EXPECT_LT(clock.elapsed(), (kTerminalStopReplyWait + kTerminalGoodbyeReplyWait + 300ms).count());
    EXPECT_FALSE(terminal.isConnected());
    // The silent terminal read the goodbye all the same.
    EXPECT_TRUE(sim.waitForCount(QStringLiteral("ignored op 40"), 1));
}

TEST_F(TcpTerminalTest, AnotherClientTakingTheTerminalIsALostLinkWithThatReason) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    QTcpSocket other;
    // A bare socket that sends nothing is enough: the simulator gives up its present client when
    // another connection arrives, before any greeting.
    other.connectToHost(sim.address(), kTerminalPort);
    ASSERT_TRUE(other.waitForConnected(5000));
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));
    EXPECT_EQ(recorder.reasons, QList<DisconnectReason>{DisconnectReason::ReplacedByAnotherClient});
    EXPECT_FALSE(terminal.isConnected());
}

TEST_F(TcpTerminalTest, RefusalsByTheTerminalFailTheCallButKeepTheLink) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    const TerminalStatus noSuchDay = terminal.setTerminalClock(kTerminalNumber, {2026, 2, 30, 8, 0, 0});
    // Refused means that the terminal did answer. Unlike NoReply and NoLink it says nothing
    // against the link, which is why the connection is expected to stay up.
    EXPECT_EQ(noSuchDay.code(), TerminalStatus::Code::Refused);
    EXPECT_TRUE(describeTerminalStatus(noSuchDay).contains(QStringLiteral("pengaturan jam")))
        << describeTerminalStatus(noSuchDay).toStdString();
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op clock 1 refused 2026-2-30 8:0:0")));
    // Real dates outside the terminal's calendar, 2000 to 2099.
    EXPECT_EQ(terminal.setTerminalClock(kTerminalNumber, {2100, 1, 1, 0, 0, 0}).code(), TerminalStatus::Code::Refused);
    EXPECT_EQ(terminal.setTerminalClock(kTerminalNumber, {1999, 12, 31, 23, 59, 59}).code(),
              TerminalStatus::Code::Refused);
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op clock 1 refused 1999-12-31 23:59:59")));
    EXPECT_EQ(terminal.armEventDelivery(2, 1).code(), TerminalStatus::Code::Refused);  // no such terminal
    EXPECT_TRUE(terminal.isConnected());
    // A call that succeeds proves that the link still works; isConnected() alone would only repeat
    // the driver's own view.
    EXPECT_TRUE(terminal.armEventDelivery(kTerminalNumber, 1));
    // A port that cannot be is refused before the live link is touched.
    EXPECT_EQ(terminal.connectTerminal(sim.address(), 70000).code(), TerminalStatus::Code::Refused);
    EXPECT_TRUE(terminal.isConnected());
}

TEST_F(TcpTerminalTest, SetsTheClock) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    // The calendar's first and last second are in it.
    EXPECT_TRUE(terminal.setTerminalClock(kTerminalNumber, {2000, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(terminal.setTerminalClock(kTerminalNumber, {2099, 12, 31, 23, 59, 59}));
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op clock 2099-12-31 23:59:59")));
    EXPECT_TRUE(terminal.setTerminalClock(kTerminalNumber, {2026, 12, 22, 8, 0, 0}));
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op clock 2026-12-22 08:00:00")));
    // The simulator's clock runs on after being set, so the text stops at "08:0": any time from
    // 08:00:00 to 08:09:59 matches, however slow the machine is.
    sim.command(QStringLiteral("clock"), QStringLiteral("clock 2026-12-22 08:0"));
    // A punch without a time takes the terminal's clock.
    sim.command(QStringLiteral("punch 25"), QStringLiteral("punch 25 2026-12-22 08:0"));
}

// Builds a log whose entries can be worked out again from their index, so a test needs no second
// copy to compare with. For i = 54321 and firstEnroll 1 the line is "54322 2026-10-02 09:21:05".
// Days stop at 28, so each date exists in whatever month it falls. The stamps do not rise with the
// index; the enroll number is what shows the order.
QByteArray logOf(int entries, int firstEnroll = 1) {
    QByteArray text;
    for (int i = 0; i < entries; ++i) {
        text += QStringLiteral("%1 2026-%2-%3 %4:%5:%6\n")
                    .arg(firstEnroll + i)
                    .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                    .arg(i % 24, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                    .toUtf8();
    }
    return text;
}

TEST_F(TcpTerminalTest, DownloadsAHundredThousandEntriesInOrder) {
    constexpr int kEntries = 100000;
    SimTerminal sim(logOf(kEntries));
    ASSERT_TRUE(connectTo(sim));
    int number = kTerminalNumber;
    ASSERT_TRUE(terminal.loadAttendanceLog(number));
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op load 1 entries=100000")));
    QList<AttendanceLogEntry> entries;
    ASSERT_EQ(readLog(entries), NextEntry::EndOfLog);
    ASSERT_EQ(entries.size(), kEntries);
    // Samples both ends, three neighbours and one entry in the middle, and recomputes each from
    // logOf's formulas: index 4096 has to be number 4097 at 2026-05-09 16:16:08.
    for (int i : {0, 1, 4095, 4096, 4097, 54321, kEntries - 1}) {
        const AttendanceLogEntry& e = entries[i];
        EXPECT_EQ(e.enrollNumber, QString::number(1 + i)) << i;
        EXPECT_EQ(e.at, (CivilTime{2026, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i / 60) % 60})) << i;
    }
    // The end stays the end.
    AttendanceLogEntry entry;
    EXPECT_EQ(terminal.nextAttendanceEntry(number, entry).next, NextEntry::EndOfLog);
    EXPECT_TRUE(terminal.isConnected());
}

TEST_F(TcpTerminalTest, EmptyLogEndsAtOnce) {
    SimTerminal sim;
    ASSERT_TRUE(connectTo(sim));
    int number = kTerminalNumber;
    ASSERT_TRUE(terminal.loadAttendanceLog(number));
    QList<AttendanceLogEntry> entries;
    EXPECT_EQ(readLog(entries), NextEntry::EndOfLog);
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_TRUE(terminal.clearAttendanceLog(kTerminalNumber));
    // An empty log read to its end counts as a complete download, so the clear is accepted and
    // sent, and simply removes nothing.
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op clear 1 removed=0 kept=0")));
}

TEST_F(TcpTerminalTest, NextEntryTellsAFailureFromTheEnd) {
    // Without a load, and without a link: failures, never an end.
    int number = kTerminalNumber;
    AttendanceLogEntry entry;
    EXPECT_EQ(terminal.nextAttendanceEntry(number, entry).status.code(), TerminalStatus::Code::NoLink);

    SimTerminal sim(logOf(10));
    ASSERT_TRUE(connectTo(sim));
    sim.command(QStringLiteral("stall-download 4"), QStringLiteral("stall-download 4"));
    ASSERT_TRUE(terminal.loadAttendanceLog(number));
    QList<AttendanceLogEntry> entries;
    EXPECT_EQ(readLog(entries), NextEntry::Failed);
    // The simulator stops after four of the ten entries. Those four are handed out as usual and
    // the failure comes in place of the fifth, so a caller has to look at the result and not just
    // at the entries.
    EXPECT_EQ(entries.size(), 4);
    // Asking again repeats the failure; it must not turn into an end of log, which would make a
    // partial download look complete.
    EXPECT_EQ(terminal.nextAttendanceEntry(number, entry).next, NextEntry::Failed);
    ASSERT_TRUE(spinUntil([&] { return recorder.disconnects() == 1; }));

    // A clear after a broken-off download removes nothing.
    ASSERT_TRUE(connectTo(sim));
    EXPECT_FALSE(terminal.clearAttendanceLog(kTerminalNumber));
    // No "op clear" line at all: the driver turned the call down by itself, and the new connection
    // did not make the broken download count as read.
    EXPECT_EQ(sim.countOutput(QStringLiteral("op clear")), 0);
    EXPECT_EQ(sim.storedLog().size(), 10);
}

TEST_F(TcpTerminalTest, ClearRemovesOnlyWhatWasReadAndKeepsLaterPunches) {
    SimTerminal sim(logOf(3));
    connectAndArm(sim);
    int number = kTerminalNumber;
    ASSERT_TRUE(terminal.loadAttendanceLog(number));
    // Stored after the load but before the entries are read, the moment at which a clear of the
    // whole log would lose a punch.
    sim.command(QStringLiteral("punch 99 2026-12-22 08:00:00"), QStringLiteral("punch 99 2026-12-22 08:00:00 sent"));
    QList<AttendanceLogEntry> entries;
    ASSERT_EQ(readLog(entries), NextEntry::EndOfLog);
    EXPECT_EQ(entries.size(), 3);  // the snapshot, without the punch that came after it

    // The clear covers what the load reported and not what the log holds now: of four stored
    // entries the three downloaded ones go and the later punch stays.
    EXPECT_TRUE(terminal.clearAttendanceLog(kTerminalNumber));
    EXPECT_TRUE(sim.process().waitForLine(QStringLiteral("op clear 1 removed=3 kept=1")));
    EXPECT_EQ(sim.storedLog(), QStringList{QStringLiteral("99 2026-12-22 08:00:00")});
    // The file the terminal keeps says the same.
    QFile file(sim.logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("99 2026-12-22 08:00:00\n"));

    // A second clear needs a new download.
    EXPECT_FALSE(terminal.clearAttendanceLog(kTerminalNumber));
}

TEST_F(TcpTerminalTest, ClearBeforeTheEndRemovesNothing) {
    SimTerminal sim(logOf(3));
    ASSERT_TRUE(connectTo(sim));
    int number = kTerminalNumber;
    ASSERT_TRUE(terminal.loadAttendanceLog(number));
    AttendanceLogEntry entry;
    ASSERT_EQ(terminal.nextAttendanceEntry(number, entry).next, NextEntry::Entry);
    // One entry of three has been read, so the download is not complete and the clear is refused,
    // with the log and the link left as they were.
    EXPECT_EQ(terminal.clearAttendanceLog(kTerminalNumber).code(), TerminalStatus::Code::Refused);
    EXPECT_EQ(sim.storedLog().size(), 3);
    EXPECT_TRUE(terminal.isConnected());
}

// An unreadable file gives a marker text instead of empty bytes, so it cannot pass for an empty
// log and the failed comparison shows the reason.
QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Two addresses, two terminals: each its own link and log file; "@ADDR" picks one, a bare command the first.
TEST(TerminalSim, ServesSeveralAddressesAsTerminalsOfTheirOwn) {
    QTemporaryDir dir;
    const QString first = testing::uniqueLoopbackAddress();
    const QString second = testing::uniqueLoopbackAddress();
    const QString firstLog = dir.filePath(QStringLiteral("first.log"));
    const QString secondLog = dir.filePath(QStringLiteral("second.log"));
    // Logs go with addresses by position: the first --log belongs to the first --listen, as the
    // file checks further down confirm.
    testing::ChildProcess sim(
        testing::programPath(QStringLiteral("terminal-sim")),
        {QStringLiteral("--listen"), first, QStringLiteral("--listen"), second, QStringLiteral("--port"),
         QString::number(kTerminalPort), QStringLiteral("--log"), firstLog, QStringLiteral("--log"), secondLog});
    ASSERT_TRUE(sim.waitForLine(QStringLiteral("listening %1:").arg(second)));
    TcpTerminal toFirst{kTestTimeouts};
    TcpTerminal toSecond{kTestTimeouts};
    EventRecorder heardFirst{toFirst};
    EventRecorder heardSecond{toSecond};
    ASSERT_TRUE(toFirst.connectTerminal(first, kTerminalPort));
    ASSERT_TRUE(toSecond.connectTerminal(second, kTerminalPort));
    ASSERT_TRUE(toFirst.armEventDelivery(kTerminalNumber, 1));
    ASSERT_TRUE(toSecond.armEventDelivery(kTerminalNumber, 1));

    sim.write(QStringLiteral("@%1 punch 2 2026-01-01 07:00:02\n").arg(second).toUtf8());
    sim.write("punch 1 2026-01-01 07:00:01\n");
    // With two addresses the simulator puts "@ADDR" before its output lines, so the answer to the
    // bare command names the terminal that took it.
    ASSERT_TRUE(sim.waitForLine(QStringLiteral("@%1 punch 1 2026-01-01 07:00:01 sent").arg(first)));
    ASSERT_TRUE(spinUntil([&] { return !heardFirst.events.isEmpty() && !heardSecond.events.isEmpty(); }));
    // Comparing whole lists also shows that neither terminal's punch reached the other's client.
    EXPECT_EQ(heardFirst.events, QStringList{QStringLiteral("punch 1 2026-1-1 7:0:1")});
    EXPECT_EQ(heardSecond.events, QStringList{QStringLiteral("punch 2 2026-1-1 7:0:2")});
    EXPECT_EQ(fileText(firstLog), QByteArray("1 2026-01-01 07:00:01\n"));
    EXPECT_EQ(fileText(secondLog), QByteArray("2 2026-01-01 07:00:02\n"));

    // One terminal's fault leaves the other's link alone; quit ends both, each saying why.
    sim.write(QStringLiteral("@%1 drop\n").arg(first).toUtf8());
    ASSERT_TRUE(spinUntil([&] { return heardFirst.disconnects() == 1; }));
    EXPECT_TRUE(toSecond.armEventDelivery(kTerminalNumber, 1));
    sim.write("quit\n");
    ASSERT_TRUE(spinUntil([&] { return heardSecond.disconnects() == 1; }));
    EXPECT_EQ(heardSecond.reasons, QList<DisconnectReason>{DisconnectReason::ShuttingDown});
    // quit has to end the process in the normal way, with exit status 0, after both terminals are
    // closed.
    EXPECT_EQ(sim.waitForExit(), 0);
}

// A log file whose last line has no line break (written by hand) is made whole at the start, so that the punches
// appended to it stay lines of their own.
TEST(TerminalSim, APunchIsAppendedBehindALastLineWithoutItsBreak) {
    SimTerminal sim(QByteArray("1 2026-01-01 07:00:01"));
    // No client is connected, so the confirming line ends in "stored" and not in "sent".
    sim.command(QStringLiteral("punch 2 2026-01-01 07:00:02"), QStringLiteral("punch 2 2026-01-01 07:00:02 stored"));
    // The break between the two lines was in neither the preloaded text nor the command; without
    // it both entries would run together into one unreadable line.
    EXPECT_EQ(fileText(sim.logPath()), QByteArray("1 2026-01-01 07:00:01\n2 2026-01-01 07:00:02\n"));
}

}  // namespace
}  // namespace station
