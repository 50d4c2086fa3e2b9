/*
 * Checks how ClockSync moves the server's time to the terminal, and what the operator is told when
 * it cannot. The fixture's run performs one synchronisation against fakes for the transport,
 * terminal, indicators, prompt and log; the tests set those up first and then inspect the recorded
 * calls and messages. The last test replaces the transport and terminal with CurlTransport and
 * TcpTerminal, talking to a simulator and a reference-server process.
 */
#include "clock_sync.h"

#include "child_process.h"
#include "curl_transport.h"
#include "fake_indicators.h"
#include "fake_terminal.h"
#include "fake_transport.h"
#include "server_client.h"
#include "loopback.h"
#include "recording_log.h"
#include "scripted_prompt.h"
#include "sim_terminal.h"
#include "tcp_terminal.h"

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::FakeIndicators;
using testing::FakeTerminal;
using testing::FakeTransport;
using testing::RecordingLog;
using testing::ScriptedPrompt;

const QString kAsk = QStringLiteral("SINKRONISASI WAKTU MESIN FP?");
const QString kDone = QStringLiteral("Waktu sudah disinkronisasi..");
// The trailing space matters: this text is compared as a whole message and also used as the prefix
// of longer ones.
const QString kNotConnected = QStringLiteral("Koneksi ke alat FP / Server belum berhasil ");
const QString kTimePath = QStringLiteral("/ravo-api/index.php/FP_waktu");

// Records how many server requests had been made when the terminal was connected.
class OrderedTerminal : public FakeTerminal {
public:
    explicit OrderedTerminal(const FakeTransport& transport) : m_transport(transport) {}
    TerminalStatus connectTerminal(const QString& address, int port) override {
        // Taken before the base class runs, so it holds the requests made up to this connection.
        // It stays -1 if no connection is tried, which tells that case from a connection made
        // before any request.
        requestsBeforeConnect = m_transport.requests.size();
        return FakeTerminal::connectTerminal(address, port);
    }
    qsizetype requestsBeforeConnect = -1;

private:
    const FakeTransport& m_transport;
};

class ClockSyncTest : public ::testing::Test {
protected:
    // The prompt is replaced for each run, so prompt.shown covers the latest run alone. The
    // terminal's calls, the transport's requests and the log's counts keep adding up across runs
    // in one test, which is why some tests compare differences or totals.
    void run(QList<bool> answers) {
        prompt = ScriptedPrompt(std::move(answers));
        ServerClient client(transport, settings, credentials);
        ClockSync(settings, terminal, client, boxes, prompt, log).syncClock();
    }

    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.9")};
    ServerCredentials credentials;
    FakeTransport transport;
    // Must be declared after transport, to which it holds a reference: members are built in order
    // and destroyed in reverse.
    OrderedTerminal terminal{transport};
    FakeIndicators boxes;
    ScriptedPrompt prompt;
    RecordingLog log;
};

TEST_F(ClockSyncTest, SetsTheTerminalClockFromTheServerTime) {
    boxes.link = QStringLiteral("TERSAMBUNG");
    boxes.server = QStringLiteral("tersambung");  // the monitor's lower-case word counts
    // The inner quotes are part of the body, since the server sends the time as a JSON string:
    // time first, then day, month and year.
    transport.always(kTimePath, FakeTransport::reply("\"08:05:09 25-12-2026\""));
    run({true});
    EXPECT_EQ(terminal.requestsBeforeConnect, 1);  // the server is asked before the terminal is connected
    ASSERT_EQ(terminal.callsOf(FakeTerminal::Op::Connect).size(), 1);
    EXPECT_EQ(terminal.callsOf(FakeTerminal::Op::Connect).first(),
              (FakeTerminal::Call{FakeTerminal::Op::Connect, {4370}, QStringLiteral("127.0.0.9")}));
    // The parts arrive reordered, largest unit first: "08:05:09 25-12-2026" becomes 2026, 12, 25,
    // 8, 5, 9 after the leading 1.
    EXPECT_EQ(terminal.callsOf(FakeTerminal::Op::SetClock).first().args, QList({1, 2026, 12, 25, 8, 5, 9}));
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk), ScriptedPrompt::message(kDone)}));
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(ClockSyncTest, NotConnectedStatesContactNobody) {
    // Every pair has at least one side in error, and the server's words come in both cases, so one
    // good side is not enough and case makes no difference.
    const std::pair<const char*, const char*> states[] = {
        {"TERSAMBUNG", "ERROR"}, {"TERSAMBUNG", "error"}, {"ERROR", "tersambung"}, {"ERROR", "ERROR"}};
    for (const auto& [link, server] : states) {
        boxes.link = QString::fromLatin1(link);
        boxes.server = QString::fromLatin1(server);
        run({true});
        EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(kNotConnected)) << link << " " << server;
    }
    // Checked once after the loop: the fakes accumulate, so a request or call from one of the four
    // runs would still show here.
    EXPECT_TRUE(transport.requests.isEmpty());
    EXPECT_TRUE(terminal.calls.isEmpty());
    // Focus returns to the log once per run, even though nothing was contacted.
    EXPECT_EQ(log.focusCount, 4);
}

TEST_F(ClockSyncTest, NoMeansNothing) {
    boxes.link = boxes.server = QStringLiteral("TERSAMBUNG");
    // Both indicators are good, so the operator's answer is the sole reason for stopping. The
    // question is then the only thing shown, and focus is not moved.
    run({false});
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk)}));
    EXPECT_TRUE(transport.requests.isEmpty());
    EXPECT_TRUE(terminal.calls.isEmpty());
    EXPECT_EQ(log.focusCount, 0);
}

TEST_F(ClockSyncTest, ClockIsSetOnlyFromARealTimeThroughALink) {
    boxes.link = boxes.server = QStringLiteral("TERSAMBUNG");
    struct Case {
        const char* name;
        FakeTransport::Answer reply;
        bool connects;
        const char* says;
    };
    // The first three replies are unusable as a time and the fourth is missing, so these runs must
    // end before the terminal is connected. The last has a valid time and gets as far as the
    // connection, which fails. The final column is a fragment of the message expected.
    const Case cases[] = {
        {"short reply: day, month and year read as 0", FakeTransport::reply("\"08:05:09"), false, "tidak sah"},
        {"month 13", FakeTransport::reply("\"08:05:09 25-13-2026\""), false, "tidak sah"},
        {"hour 25", FakeTransport::reply("\"25:05:09 25-12-2026\""), false, "tidak sah"},
        {"no reply at all", FakeTransport::noReply(), false, "tidak menjawab"},
        {"terminal refuses the connection", FakeTransport::reply("\"08:05:09 25-12-2026\""), true,
         "Koneksi ke alat FP / Server belum berhasil"},
    };
    // Set as the fallback, this applies to each connection tried in the loop, so no row can reach
    // the clock.
    terminal.connectResults.fallback = FakeTerminal::noLink();
    for (const Case& c : cases) {
        transport.always(kTimePath, c.reply);
        // The call count carries over from earlier rows, so the row is judged by the difference.
        const int connectsBefore = terminal.count(FakeTerminal::Op::Connect);
        run({true});
        EXPECT_EQ(terminal.count(FakeTerminal::Op::Connect) - connectsBefore, c.connects ? 1 : 0) << c.name;
        EXPECT_TRUE(prompt.shown.last().text.contains(QString::fromLatin1(c.says)))
            << c.name << ": " << prompt.shown.last().text.toStdString();
        EXPECT_NE(prompt.shown.last(), ScriptedPrompt::message(kDone)) << c.name;
    }
    // Covers all rows together: neither a bad time nor a failed connection may lead to a clock
    // write.
    EXPECT_EQ(terminal.count(FakeTerminal::Op::SetClock), 0);
}

// A terminal that answered and refused the time has a working link: the operator is told that, not that the
// connection failed. A link that failed, before or during the setting, says why.
TEST_F(ClockSyncTest, TellsARefusedTimeFromAFailedLink) {
    boxes.link = boxes.server = QStringLiteral("TERSAMBUNG");
    transport.always(kTimePath, FakeTransport::reply("\"08:05:09 25-12-2026\""));
    struct Case {
        const char* name;
        TerminalStatus connect;
        TerminalStatus clock;
        bool linkProblem;
        QString says;
    };
    // Each row gives the connection result, the clock result, whether the message must open with
    // kNotConnected, and a fragment it must contain. For the refused clock that fragment is the
    // time itself, in year-first form; for the others it is the failure's own text.
    const Case cases[] = {
        {"clock refused", TerminalStatus::ok(), FakeTerminal::refused(), false, QStringLiteral("2026-12-25 08:05:09")},
        {"connect failed", FakeTerminal::noLink(), TerminalStatus::ok(), true, QStringLiteral("tidak terhubung (uji)")},
        {"greeting refused", FakeTerminal::refused(), TerminalStatus::ok(), true, QStringLiteral("ditolak (uji)")},
        {"no reply to the clock", TerminalStatus::ok(), FakeTerminal::noReply(), true,
         QStringLiteral("tidak menjawab (uji)")},
    };
    for (const Case& c : cases) {
        // Assigning the whole queue also discards a leftover: the two rows that fail on connecting
        // never use their clock result, and it must not reach the next row.
        terminal.connectResults.next = {c.connect};
        terminal.clockResults.next = {c.clock};
        run({true});
        const QString shown = prompt.shown.last().text;
        // Compared for equality, so the prefix must be absent for a refused clock just as it must
        // be present for a link failure.
        EXPECT_EQ(shown.startsWith(kNotConnected), c.linkProblem) << c.name << ": " << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.says)) << c.name << ": " << shown.toStdString();
        // Whatever went wrong, the operator must be told that the clock was not changed.
        EXPECT_TRUE(shown.contains(QStringLiteral("tidak diubah"))) << c.name << ": " << shown.toStdString();
    }
    // The two are "clock refused" and "no reply to the clock"; the other rows stop at the
    // connection.
    EXPECT_EQ(terminal.count(FakeTerminal::Op::SetClock), 2);  // only over a link that was made
}

// With reference-server giving a known time, the simulated terminal's clock moves to it.
TEST(ClockSyncWithSimulator, MovesTheSimulatorClockToTheServerTime) {
    testing::SimTerminal sim;
    // Port 0 lets the system choose a free port, read below from the "listening" line. The time
    // keeps its inner quotes because it is given as the JSON text of the reply.
    testing::ChildProcess server(
        testing::programPath(QStringLiteral("reference-server")),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0"),
         QStringLiteral("--time"), QStringLiteral("\"06:30:15 17-08-2027\"")});
    // An assertion that ends the test, because first() on the next line needs a matching line to
    // exist.
    ASSERT_TRUE(server.waitForLine(QStringLiteral("listening ")));
    const QString port = server.lines().filter(QStringLiteral("listening ")).first().section(u':', -1);

    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:") + port, sim.address()};
    const ServerCredentials credentials;
    CurlTransport transport;
    ServerClient client(transport, settings, credentials);
    TcpTerminal terminal;
    FakeIndicators boxes;
    boxes.link = QStringLiteral("TERSAMBUNG");
    boxes.server = QStringLiteral("tersambung");
    ScriptedPrompt prompt({true});
    RecordingLog log;
    ClockSync(settings, terminal, client, boxes, prompt, log).syncClock();

    EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(kDone));
    sim.command(QStringLiteral("clock"), QStringLiteral("clock "));
    // The latest clock line is the one judged. The two prefixes accept seconds 10 to 29, so a
    // clock set to 06:30:15 may have run on for up to 14 seconds before it is read.
    const QStringList clock = sim.process().lines().filter(QStringLiteral("clock "));
    // The simulator's clock runs on from the time it was set.
    EXPECT_TRUE(clock.last().startsWith(QStringLiteral("clock 2027-08-17 06:30:1")) ||
                clock.last().startsWith(QStringLiteral("clock 2027-08-17 06:30:2")))
        << clock.last().toStdString();
}

}  // namespace
}  // namespace station
