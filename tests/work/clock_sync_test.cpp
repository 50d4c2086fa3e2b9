#include "clock_sync.h"
#include "terminal_messages.h"

#include "attendance_capture.h"
#include "child_process.h"
#include "connection_supervisor.h"
#include "fake_indicators.h"
#include "fake_terminal.h"
#include "fake_transport.h"
#include "linked_terminal.h"
#include "loopback.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "scripted_prompt.h"
#include "server_client.h"
#include "shared_server.h"
#include "sim_terminal.h"
#include "temp_station.h"
#include "terminal_factory.h"
#include "web_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace station {
namespace {

using testing::FakeIndicators;
using testing::FakeTerminal;
using testing::FakeTransport;
using testing::RecordingLog;
using testing::ScriptedPrompt;
using testing::SimTerminal;
using testing::spinUntil;
using testing::TempStation;

// Compared with the prompt character for character, so the punctuation and the trailing space in
// these texts count.
const QString kAsk = QStringLiteral("SINKRONISASI WAKTU MESIN FP?");
const QString kDone = QStringLiteral("Waktu sudah disinkronisasi..");
// Used in two ways: as the whole message when the indicators stop a click, and as the opening
// words when a link fails during the sync. A test that must tell the two apart needs more than
// this text.
const QString kNotConnected = QStringLiteral("Koneksi ke alat FP / Server belum berhasil ");
const QString kTimePath = QStringLiteral("/ravo-api/index.php/FP_waktu");

// Records how many server requests had been made when the terminal was connected.
class OrderedTerminal : public FakeTerminal {
public:
    explicit OrderedTerminal(testing::SharedServer& server) : m_server(server) {}
    TerminalStatus connectTerminal(const QString& address, int port) override {
        requestsBeforeConnect = m_server.requests().size();
        return FakeTerminal::connectTerminal(address, port);
    }
    qsizetype requestsBeforeConnect = -1;

private:
    testing::SharedServer& m_server;
};

class ClockSyncTest : public ::testing::Test {
protected:
    // One click, to its end.
    void run(QList<bool> answers) {
        prompt = ScriptedPrompt(std::move(answers));
        ClockSync sync(settings, linked.link, requests, boxes, prompt, progress, log);
        bool finished = false;
        QObject::connect(&sync, &ClockSync::finished, [&finished] { finished = true; });
        const int begunBefore = progress.begun;
        sync.syncClock();
        if (sync.isRunning()) {
            EXPECT_TRUE(progress.showing);
            ASSERT_TRUE(testing::spinUntil([&finished] { return finished; }));
        }
        EXPECT_FALSE(progress.showing);
        // The server's time can be cancelled; the terminal, once asked, is let finish.
        const QList<bool> cancellable = progress.begunCancellable.mid(begunBefore);
        EXPECT_TRUE(cancellable.isEmpty() || cancellable.first());
        EXPECT_LE(cancellable.size(), 2);
        if (cancellable.size() == 2) {
            EXPECT_FALSE(cancellable.last());
        }
    }
    OrderedTerminal& terminal() { return linked.terminal(); }
    void always(const QString& path, const FakeTransport::Answer& answer) {
        server.with([&](FakeTransport& fake) { fake.always(path, answer); });
    }

    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.9")};
    ServerCredentials credentials;
    testing::SharedServer server;
    ServerRequests requests{settings, credentials, server.transports()};
    testing::LinkedTerminal<OrderedTerminal> linked{[this] { return std::make_unique<OrderedTerminal>(server); }};
    FakeIndicators boxes;
    ScriptedPrompt prompt;
    testing::RecordingProgress progress;
    RecordingLog log;
};

TEST_F(ClockSyncTest, SetsTheTerminalClockFromTheServerTime) {
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    always(kTimePath, FakeTransport::reply("\"08:05:09 25-12-2026\""));
    run({true});
    EXPECT_EQ(terminal().requestsBeforeConnect, 1);  // the server is asked before the terminal is connected
    ASSERT_EQ(terminal().callsOf(FakeTerminal::Op::Connect).size(), 1);
    EXPECT_EQ(terminal().callsOf(FakeTerminal::Op::Connect).first(),
              (FakeTerminal::Call{FakeTerminal::Op::Connect, {4370}, QStringLiteral("127.0.0.9")}));
    EXPECT_EQ(terminal().callsOf(FakeTerminal::Op::SetClock).first().args, QList({1, 2026, 12, 25, 8, 5, 9}));
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk), ScriptedPrompt::message(kDone)}));
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(ClockSyncTest, NotConnectedStatesContactNobody) {
    const std::pair<bool, Reach> states[] = {
        {true, Reach::Unknown}, {true, Reach::Down}, {false, Reach::Up}, {false, Reach::Unknown}};
    for (const auto& [linkUp, serverReach] : states) {
        boxes.shown.terminals[0].linkUp = linkUp;
        boxes.shown.server.reach = serverReach;
        run({true});
        EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(kNotConnected))
            << linkUp << " " << static_cast<int>(serverReach);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(terminal().calls.isEmpty());
    EXPECT_EQ(log.focusCount, 4);
}

TEST_F(ClockSyncTest, NoMeansNothing) {
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    run({false});
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk)}));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(terminal().calls.isEmpty());
    EXPECT_EQ(log.focusCount, 0);
}

TEST_F(ClockSyncTest, ClockIsSetOnlyFromARealTimeThroughALink) {
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    struct Case {
        const char* name;
        FakeTransport::Answer reply;
        bool connects;
        const char* says;
    };
    const Case cases[] = {
        {"short reply: day, month and year read as 0", FakeTransport::reply("\"08:05:09"), false, "tidak sah"},
        {"month 13", FakeTransport::reply("\"08:05:09 25-13-2026\""), false, "tidak sah"},
        {"hour 25", FakeTransport::reply("\"25:05:09 25-12-2026\""), false, "tidak sah"},
        {"no reply at all", FakeTransport::noReply(), false, "tidak menjawab"},
        {"terminal refuses the connection", FakeTransport::reply("\"08:05:09 25-12-2026\""), true,
         "Koneksi ke alat FP / Server belum berhasil"},
    };
    terminal().connectResults.fallback = FakeTerminal::noLink();
    for (const Case& c : cases) {
        always(kTimePath, c.reply);
        const int connectsBefore = terminal().count(FakeTerminal::Op::Connect);
        run({true});
        EXPECT_EQ(terminal().count(FakeTerminal::Op::Connect) - connectsBefore, c.connects ? 1 : 0) << c.name;
        EXPECT_TRUE(prompt.shown.last().text.contains(QString::fromLatin1(c.says)))
            << c.name << ": " << prompt.shown.last().text.toStdString();
        EXPECT_NE(prompt.shown.last(), ScriptedPrompt::message(kDone)) << c.name;
    }
    EXPECT_EQ(terminal().count(FakeTerminal::Op::SetClock), 0);
}

// A real date the terminal's calendar cannot hold would stamp every later punch with it: refused before the
// terminal is touched, with the server's time in the message. The bounds themselves are in the calendar.
TEST_F(ClockSyncTest, TimesOutsideTheTerminalCalendarAreRefused) {
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    struct Case {
        const char* reply;
        bool sets;
        const char* shown;
    };
    const Case cases[] = {
        {"\"23:59:59 31-12-9999\"", false, "9999-12-31 23:59:59"},
        {"\"08:05:09 25-12-1e3\"", false, "1000-12-25 08:05:09"},
        {"\"23:59:59 31-12-1999\"", false, "1999-12-31 23:59:59"},
        {"\"00:00:00 01-01-2100\"", false, "2100-01-01 00:00:00"},
        {"\"00:00:00 01-01-2000\"", true, nullptr},
        {"\"23:59:59 31-12-2099\"", true, nullptr},
    };
    for (const Case& c : cases) {
        always(kTimePath, FakeTransport::reply(c.reply));
        const int connectsBefore = terminal().count(FakeTerminal::Op::Connect);
        run({true});
        const QString said = prompt.shown.last().text;
        EXPECT_EQ(terminal().count(FakeTerminal::Op::Connect) - connectsBefore, c.sets ? 1 : 0) << c.reply;
        if (c.sets) {
            EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(kDone)) << c.reply;
        } else {
            EXPECT_TRUE(said.contains(QString::fromLatin1(c.shown)) &&
                        said.contains(QStringLiteral("2000 sampai 2099")))
                << c.reply << ": " << said.toStdString();
        }
    }
    ASSERT_EQ(terminal().callsOf(FakeTerminal::Op::SetClock).size(), 2);
    EXPECT_EQ(terminal().callsOf(FakeTerminal::Op::SetClock).last().args, QList({1, 2099, 12, 31, 23, 59, 59}));
}

// A terminal that answered and refused the time has a working link: the operator is told that, not that the
// connection failed. A link that failed, before or during the setting, says why.
TEST_F(ClockSyncTest, TellsARefusedTimeFromAFailedLink) {
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    always(kTimePath, FakeTransport::reply("\"08:05:09 25-12-2026\""));
    struct Case {
        const char* name;
        TerminalStatus connect;
        TerminalStatus clock;
        bool linkProblem;
        QString says;
    };
    const Case cases[] = {
        {"clock refused", TerminalStatus::ok(), FakeTerminal::refused(), false, QStringLiteral("2026-12-25 08:05:09")},
        {"connect failed", FakeTerminal::noLink(), TerminalStatus::ok(), true,
         describeTerminalStatus(FakeTerminal::noLink())},
        {"greeting refused", FakeTerminal::refused(), TerminalStatus::ok(), true,
         describeTerminalStatus(FakeTerminal::refused())},
        {"no reply to the clock", TerminalStatus::ok(), FakeTerminal::noReply(), true,
         describeTerminalStatus(FakeTerminal::noReply())},
    };
    for (const Case& c : cases) {
        terminal().connectResults.next = {c.connect};
        terminal().clockResults.next = {c.clock};
        run({true});
        const QString shown = prompt.shown.last().text;
        EXPECT_EQ(shown.startsWith(kNotConnected), c.linkProblem) << c.name << ": " << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.says)) << c.name << ": " << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("tidak diubah"))) << c.name << ": " << shown.toStdString();
    }
    EXPECT_EQ(terminal().count(FakeTerminal::Op::SetClock), 2);  // only over a link that was made
}

// The server's time is waited for beside the window, behind a dialog whose cancel ends the wait: nothing reaches
// the terminal then.
TEST_F(ClockSyncTest, AWaitingServerHoldsNothingAndCancelLeavesTheClock) {
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    always(kTimePath, FakeTransport::reply("\"08:05:09 25-12-2026\""));
    server.hold();
    prompt = ScriptedPrompt({true});
    ClockSync sync(settings, linked.link, requests, boxes, prompt, progress, log);
    bool finished = false;
    QObject::connect(&sync, &ClockSync::finished, [&finished] { finished = true; });
    sync.syncClock();
    ASSERT_TRUE(spinUntil([this] { return server.waiting() == 1; }));
    QObject window;
    EXPECT_TRUE(testing::drainQueuedCalls(window)) << "the window's thread is held";
    EXPECT_EQ(progress.texts.last(), QStringLiteral("Meminta waktu dari server..."));
    ASSERT_TRUE(progress.cancel());
    ASSERT_TRUE(spinUntil([&finished] { return finished; }));
    EXPECT_EQ(prompt.shown.last(),
              ScriptedPrompt::message(QStringLiteral("Sinkronisasi waktu dibatalkan, jam Mesin FP tidak diubah. ")));
    EXPECT_FALSE(progress.showing);
    EXPECT_TRUE(terminal().calls.isEmpty());
    EXPECT_EQ(log.focusCount, 1);
    server.letGo();
}

// reference-server on a loopback address of its own, answering every time request with `timeReply`.
struct TimeServer {
    explicit TimeServer(const QString& timeReply)
        : server(testing::uniqueLoopbackAddress(), records.filePath(QStringLiteral("records")),
                 {QStringLiteral("--time"), timeReply}) {}
    // Declared before the server, whose constructor takes a path inside it. The folder is also
    // removed only after the server object is gone.
    QTemporaryDir records;
    testing::WebServer server;
};

// With reference-server giving a known time, the simulated terminal's clock moves to it.
TEST(ClockSyncWithSimulator, MovesTheSimulatorClockToTheServerTime) {
    SimTerminal sim;
    TimeServer time(QStringLiteral("\"06:30:15 17-08-2027\""));
    const Settings settings{QStringLiteral("U1"), time.server.hostPort(), sim.address()};
    const ServerCredentials credentials;
    ServerRequests requests(settings, credentials);
    TerminalLink link([](const StopSignal& stop) { return makeTcpTerminal(&stop); });
    FakeIndicators boxes;
    boxes.shown.terminals[0].linkUp = true;
    boxes.showServer(true);
    ScriptedPrompt prompt({true});
    testing::RecordingProgress progress;
    RecordingLog log;
    ClockSync sync(settings, link, requests, boxes, prompt, progress, log);
    bool finished = false;
    QObject::connect(&sync, &ClockSync::finished, [&finished] { finished = true; });
    sync.syncClock();
    ASSERT_TRUE(spinUntil([&finished] { return finished; }));

    EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(kDone));
    sim.command(QStringLiteral("clock"), QStringLiteral("clock "));
    const QStringList clock = sim.process().lines().filter(QStringLiteral("clock "));
    // The simulator's clock runs on from the time it was set.
    EXPECT_TRUE(clock.last().startsWith(QStringLiteral("clock 2027-08-17 06:30:1")) ||
                clock.last().startsWith(QStringLiteral("clock 2027-08-17 06:30:2")))
        << clock.last().toStdString();
}

// The whole station side on the real programs: the driver, the link supervision, the clock sync and the live
// capture, against terminal-sim and reference-server. The terminal stops taking connections while the link is up;
// the operator's clock sync then closes the working link and cannot make a new one. That must count as a lost
// link, or the link would stay marked up, nothing would reconnect, and live punches would stop for good.
TEST(ClockSyncWithSimulator, AFailedSyncDoesNotEndLiveCapture) {
    SimTerminal sim;
    TimeServer time(QStringLiteral("\"06:30:15 17-08-2027\""));
    const Settings settings{QStringLiteral("U1"), time.server.hostPort(), sim.address()};
    TempStation station(settings);
    const ServerCredentials credentials;
    ServerRequests requests(settings, credentials);
    TerminalLink link([](const StopSignal& stop) { return makeTcpTerminal(&stop); });
    FakeIndicators boxes;
    LiveState state;
    RecordingLog log;
    testing::RecordingProgress progress;
    ConnectionSupervisor supervisor(link, boxes, state, log, settings);
    AttendanceCapture capture(station.folder(), settings, log);
    QObject::connect(&link, &TerminalLink::disconnectedEvent, [&] { supervisor.onDisconnected(); });
    QObject::connect(&link, &TerminalLink::attendanceEvent,
                     [&](const AttendanceEvent& punch) { capture.onAttendance(punch); });
    // What the monitor and the repaint do while the terminal and the server answer pings.
    PeerState answering;
    answering.reach = Reach::Up;
    state.setTerminal(0, answering);
    state.setServer(answering);
    auto repaint = [&] { boxes.shown = state.state(); };
    auto captured = [&](const QString& stamp) {
        return spinUntil([&] {
            const QStringList lines = log.texts();
            return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(stamp); });
        });
    };

    repaint();
    supervisor.onConnectTick();
    ASSERT_TRUE(spinUntil([&] { return !log.lines.isEmpty(); }));
    supervisor.onRearmTick();
    ASSERT_EQ(log.texts(), QStringList{QStringLiteral("Connected")});
    ASSERT_TRUE(sim.process().waitForLine(QStringLiteral("op arm 1 1")));
    sim.command(QStringLiteral("punch 25 2026-03-07 08:05:09"), QStringLiteral("sent"));
    ASSERT_TRUE(captured(QStringLiteral("2026-3-7 8:5:9")));

    sim.command(QStringLiteral("refuse on"), QStringLiteral("refuse on"));
    repaint();
    ScriptedPrompt prompt({true});
    ClockSync sync(settings, link, requests, boxes, prompt, progress, log);
    bool finished = false;
    QObject::connect(&sync, &ClockSync::finished, [&finished] { finished = true; });
    sync.syncClock();
    ASSERT_TRUE(spinUntil([&finished] { return finished; }));
    EXPECT_TRUE(prompt.shown.last().text.startsWith(kNotConnected)) << prompt.shown.last().text.toStdString();
    EXPECT_EQ(sim.countOutput(QStringLiteral("op clock")), 0);

    ASSERT_TRUE(spinUntil([&] { return log.texts().contains(QStringLiteral("DisConnected")); }))
        << log.texts().join(u" | ").toStdString();
    EXPECT_FALSE(state.state().terminals[0].linkUp);
    sim.command(QStringLiteral("refuse off"), QStringLiteral("refuse off"));
    repaint();
    supervisor.onConnectTick();
    ASSERT_TRUE(spinUntil([&] { return log.texts().last() == QStringLiteral("Connected"); }));
    sim.command(QStringLiteral("punch 26 2026-03-07 08:06:10"), QStringLiteral("sent"));
    EXPECT_TRUE(captured(QStringLiteral("2026-3-7 8:6:10"))) << log.texts().join(u" | ").toStdString();
}

// Three terminals: each whose link shows up is connected afresh and set in turn, one whose link does not is not
// asked, and the operator is told at the end what each came to.
TEST(ClockSyncOfSeveral, EachTerminalWhoseLinkShowsUpIsSetInTurn) {
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"),
                      QStringLiteral("10.0.0.5=Pintu Utara\n10.0.0.6\n10.0.0.7=Gudang\n")};
    const QList<TerminalPlace> places = TerminalPlace::of(settings);
    testing::LinkedTerminal<FakeTerminal> links[3];
    links[2].terminal().clockResults.fallback = FakeTerminal::refused();
    QList<ClockSite> sites;
    for (const TerminalPlace& place : places) {
        sites.append({place, &links[place.index].link});
    }
    testing::SharedServer server;
    server.with([](FakeTransport& fake) { fake.always(kTimePath, FakeTransport::reply("\"08:05:09 25-12-2026\"")); });
    ServerRequests requests(settings, ServerCredentials{}, server.transports());
    FakeIndicators boxes;
    boxes.shown.terminals = QList<TerminalState>(3);
    boxes.shown.terminals[0].linkUp = true;
    boxes.shown.terminals[2].linkUp = true;
    boxes.showServer(true);
    ScriptedPrompt prompt({true});
    testing::RecordingProgress progress;
    RecordingLog log;
    ClockSync sync(sites, requests, boxes, prompt, progress, log);
    QList<int> set;
    bool finished = false;
    QObject::connect(&sync, &ClockSync::clockSet, [&set](int terminal, const CivilTime&) { set.append(terminal); });
    QObject::connect(&sync, &ClockSync::finished, [&finished] { finished = true; });
    sync.syncClock();
    ASSERT_TRUE(spinUntil([&finished] { return finished; }));

    EXPECT_EQ(server.requests().size(), 1) << "the server is asked once";
    EXPECT_EQ(links[0].terminal().callsOf(FakeTerminal::Op::Connect).first().address, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(links[0].terminal().callsOf(FakeTerminal::Op::SetClock).first().args, QList({1, 2026, 12, 25, 8, 5, 9}));
    EXPECT_TRUE(links[1].terminal().calls.isEmpty()) << "its link does not show up";
    EXPECT_EQ(links[2].terminal().count(FakeTerminal::Op::SetClock), 1);
    EXPECT_EQ(set, QList<int>{0});
    EXPECT_EQ(progress.begun, 2) << "the server's time, then the terminals in one view";
    EXPECT_TRUE(progress.texts.contains(
        QStringLiteral("Mengatur jam Mesin FP Gudang (10.0.0.7), 3 dari 3 ke 2026-12-25 08:05:09")))
        << progress.texts.join(u'\n').toStdString();
    EXPECT_FALSE(progress.showing);
    ASSERT_EQ(prompt.shown.size(), 2);
    const QStringList told = prompt.shown.last().text.split(u'\n');
    ASSERT_EQ(told.size(), 3) << prompt.shown.last().text.toStdString();
    EXPECT_EQ(told[0], QStringLiteral("Mesin FP Pintu Utara (10.0.0.5): Waktu sudah disinkronisasi.."));
    EXPECT_EQ(told[1],
              QStringLiteral("Mesin FP 10.0.0.6: Koneksi ke alat FP belum berhasil. Jam Mesin FP tidak diubah."));
    EXPECT_TRUE(told[2].startsWith(
        QStringLiteral("Mesin FP Gudang (10.0.0.7): Mesin FP tidak menerima waktu dari server (2026-12-25 08:05:09)")))
        << told[2].toStdString();
    EXPECT_EQ(log.focusCount, 1);
}

}  // namespace
}  // namespace station
