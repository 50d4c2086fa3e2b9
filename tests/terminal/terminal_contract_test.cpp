// The contract of TerminalControl (terminal_control.h), held against every implementation: the TCP driver against
// terminal-sim, and the in-process model terminal that the station's handler tests stand on. A test here is about
// what the seam promises, never about one implementation.

#include "event_loop.h"
#include "model_terminal.h"
#include "sim_terminal.h"
#include "tcp_terminal.h"
#include "terminal_printers.h"

#include <QStringList>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace station {
namespace {

using namespace std::chrono_literals;
using Code = TerminalStatus::Code;

// Gives a fixed entry for an index, so a test can name an expected entry without keeping it. Index
// 7 is enroll number 107 at 8:00:07, and index 75 would be 175 at 8:01:15. The enroll number
// differs for each index, which is what the event checks go by.
AttendanceLogEntry entryAt(int index) {
    AttendanceLogEntry entry;
    entry.enrollNumber = QString::number(100 + index);
    entry.verifyMode = 1;
    entry.at = {2026, 3, 7, 8, index / 60 % 60, index % 60};
    return entry;
}

// The text form used both to preload the simulator and to punch on it. Only number, date and time
// are in it, so an entry read back over TCP equals entryAt() only if its other fields, such as
// verifyMode, come back with the values set there.
QString logLine(const AttendanceLogEntry& e) {
    return e.enrollNumber + u' ' + e.at.paddedDateText() + u' ' + e.at.timeText();
}

// One implementation with the terminal's side the test plays.
class TerminalUnderTest {
public:
    // Tests own an implementation through a pointer to this base, so deletion has to reach the
    // derived destructor: InProcess joins its thread there.
    virtual ~TerminalUnderTest() = default;
    // The reference points into this object, so it is good only while the object lives.
    virtual TerminalControl& control() = 0;
    virtual QString address() const = 0;
    // A punch made on the terminal; returns once the terminal holds it (and has sent it, when armed).
    virtual void punch(const AttendanceLogEntry& entry) = 0;
    // The same, `delay` from now, while the test's thread may be inside an operation; returns at once.
    virtual void punchAfter(const AttendanceLogEntry& entry, std::chrono::milliseconds delay) = 0;
    // Every later fetch is answered `hold` late.
    virtual void holdFetches(std::chrono::milliseconds hold) = 0;
    virtual void pressKey(int code) = 0;
    virtual void dropLink() = 0;
    // Another client takes the terminal, which serves one at a time.
    virtual void replaceByAnotherClient() = 0;
    virtual void refuseConnections(bool refuse) = 0;
    // Counts what the terminal itself holds now, not the snapshot a load took. Tests use it to
    // tell whether a clear or a refused call touched the log.
    virtual int storedCount() = 0;
};

// Plays the terminal's side by sending the simulator text commands, while the driver under test
// talks to the same simulator over a real socket.
class OverTcp : public TerminalUnderTest {
public:
    explicit OverTcp(const std::vector<AttendanceLogEntry>& stored)
        : m_sim(preload(stored)),
          m_terminal(TcpTerminal::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}) {}

    TerminalControl& control() override { return m_terminal; }
    QString address() const override { return m_sim.address(); }
    void punch(const AttendanceLogEntry& entry) override {
        m_sim.command(QStringLiteral("punch ") + logLine(entry), QStringLiteral("punch ") + entry.enrollNumber);
    }
    // The simulator does the waiting, so the test's thread is free to block in an operation. Entry
    // 7 with 300 ms is sent as "after 300 punch 107" followed by its date and time.
    void punchAfter(const AttendanceLogEntry& entry, std::chrono::milliseconds delay) override {
        m_sim.command(QStringLiteral("after %1 punch ").arg(delay.count()) + logLine(entry), QStringLiteral("after "));
    }
    void holdFetches(std::chrono::milliseconds hold) override {
        m_sim.command(QStringLiteral("slow-fetch %1 1").arg(hold.count()), QStringLiteral("slow-fetch "));
    }
    void pressKey(int code) override { m_sim.command(QStringLiteral("key %1").arg(code), QStringLiteral("key")); }
    void dropLink() override { m_sim.command(QStringLiteral("drop"), QStringLiteral("dropped")); }
    void replaceByAnotherClient() override {
        // A second connection to the same address and port is what makes the simulator drop the
        // driver. Waiting for its "dropped: replaced" line means the takeover has happened by the
        // time this returns.
        m_other.connectToHost(m_sim.address(), kTerminalPort);
        ASSERT_TRUE(m_other.waitForConnected(5000));
        ASSERT_TRUE(m_sim.waitForCount(QStringLiteral("dropped: replaced"), 1));
    }
    void refuseConnections(bool refuse) override {
        const QString line = refuse ? QStringLiteral("refuse on") : QStringLiteral("refuse off");
        m_sim.command(line, line);
    }
    int storedCount() override { return static_cast<int>(m_sim.storedLog().size()); }

private:
    // One line for each entry, in the order given; an empty log gives empty text. It is static
    // because it runs in the initializer list, before any member exists.
    static QByteArray preload(const std::vector<AttendanceLogEntry>& stored) {
        QByteArray text;
        for (const AttendanceLogEntry& e : stored) {
            text += logLine(e).toUtf8() + '\n';
        }
        return text;
    }

    // Declared first so that it is built before the driver and destroyed after it: the simulator
    // outlasts both sockets that connect to it.
    testing::SimTerminal m_sim;
    TcpTerminal m_terminal;
    // A member and not a local, because a local socket would close as soon as
    // replaceByAnotherClient() returned.
    QTcpSocket m_other;  // the other client
};

// Calls the model directly in the test's process; only a delayed punch needs a thread of its own.
class InProcess : public TerminalUnderTest {
public:
    explicit InProcess(const std::vector<AttendanceLogEntry>& stored) : m_terminal(stored) {}

    TerminalControl& control() override { return m_terminal; }
    QString address() const override { return QStringLiteral("127.0.0.1"); }
    ~InProcess() override {
        // The thread uses m_terminal through this, so it must finish before the members go.
        // Destroying a std::thread that is still joinable would also end the program.
        if (m_later.joinable()) {
            m_later.join();
        }
    }
    void punch(const AttendanceLogEntry& entry) override { m_terminal.punch(entry); }
    void punchAfter(const AttendanceLogEntry& entry, std::chrono::milliseconds delay) override {
        // Entry and delay are captured by value because the caller's temporaries are gone when the
        // thread wakes. Call this at most once per instance: assigning over a joinable std::thread
        // ends the program.
        m_later = std::thread([this, entry, delay] {
            std::this_thread::sleep_for(delay);
            m_terminal.punch(entry);
        });
    }
    void holdFetches(std::chrono::milliseconds hold) override { m_terminal.setFetchDelay(hold); }
    void pressKey(int code) override { m_terminal.pressKey(code); }
    void dropLink() override { m_terminal.dropLink(); }
    // There is no second client in process, so the model is told to end the link with the reason
    // such a takeover gives.
    void replaceByAnotherClient() override { m_terminal.sayGoodbye(DisconnectReason::ReplacedByAnotherClient); }
    void refuseConnections(bool refuse) override { m_terminal.refuseConnections(refuse); }
    int storedCount() override { return static_cast<int>(m_terminal.storedLog().size()); }

private:
    testing::ModelTerminal m_terminal;
    std::thread m_later;
};

// The test parameter. It holds a factory and not a finished terminal, so each test builds its own
// with the log it needs.
struct Implementation {
    const char* name;
    std::function<std::unique_ptr<TerminalUnderTest>(const std::vector<AttendanceLogEntry>&)> make;
};

// GoogleTest finds this by argument lookup and prints the name in failures, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Implementation& implementation, std::ostream* os) {
    *os << implementation.name;
}

// Everything the terminal raised, in order, with whether it came from inside an operation and the reasons of lost
// links.
struct Raised {
    // Make this before connecting, so that no event is missed. The lambdas hold this, so the
    // object must stay where it was built. They run at the moment of the emit, which is what lets
    // note() tell whether an operation was in progress.
    explicit Raised(TerminalControl& terminal) {
        QObject::connect(&terminal, &TerminalControl::attendanceEvent,
                         [this](const AttendanceEvent& e) { note(QStringLiteral("punch ") + e.enrollNumber); });
        QObject::connect(&terminal, &TerminalControl::keyEvent,
                         [this](int code) { note(QStringLiteral("key %1").arg(code)); });
        QObject::connect(&terminal, &TerminalControl::disconnectedEvent, [this](DisconnectReason why) {
            reasons.append(why);
            note(QStringLiteral("disconnected"));
        });
    }
    void note(const QString& what) {
        events.append(what);
        // Once set, this stays set: a single event raised inside during() marks the whole test.
        duringAnOperation = duringAnOperation || insideOperation;
    }
    // Runs an operation, noting any event it raised from inside.
    template <typename Operation>
    auto during(Operation operation) {
        // The flag covers just the time the operation runs, so events raised later by the event
        // loop do not count. The operation must return a value, which is handed on to the caller.
        insideOperation = true;
        auto result = operation();
        insideOperation = false;
        return result;
    }

    QStringList events;
    QList<DisconnectReason> reasons;
    bool insideOperation = false;
    bool duringAnOperation = false;
};

// Each test below runs once per implementation, so an expectation may use only what both of them
// promise.
class TerminalContract : public ::testing::TestWithParam<Implementation> {
protected:
    // Preloads entryAt(0) up to entryAt(storedEntries - 1). make(3) holds enroll numbers 100, 101
    // and 102, so a test that punches index 3 or higher adds an entry it can tell from those.
    std::unique_ptr<TerminalUnderTest> make(int storedEntries = 0) {
        std::vector<AttendanceLogEntry> stored;
        for (int i = 0; i < storedEntries; ++i) {
            stored.push_back(entryAt(i));
        }
        return GetParam().make(stored);
    }
    static TerminalStatus connect(TerminalUnderTest& t) {
        return t.control().connectTerminal(t.address(), kTerminalPort);
    }
    // Ends a check that nothing more is raised: a fresh armed link and a key pressed on it, whose event comes after
    // anything the terminal still had to raise.
    static void roundTrip(TerminalUnderTest& t, Raised& raised, int marker) {
        ASSERT_TRUE(connect(t));
        ASSERT_TRUE(t.control().armEventDelivery(kTerminalNumber, 1));
        // The marker must be a key the test has not pressed before. Otherwise the wait below would
        // find the old event and end at once, proving nothing about what was still to come.
        t.pressKey(marker);
        const QString key = QStringLiteral("key %1").arg(marker);
        ASSERT_TRUE(testing::spinUntil([&] { return raised.events.contains(key); }, 5s));
    }
    // Reads the loaded log to its end or failure.
    static NextEntry readAll(TerminalControl& terminal, std::vector<AttendanceLogEntry>& entries) {
        AttendanceLogEntry entry;
        EntryRead read;
        // Stops on an end and on a failure alike; entries read before a failure stay in the
        // vector.
        while ((read = terminal.nextAttendanceEntry(kTerminalNumber, entry)).next == NextEntry::Entry) {
            entries.push_back(entry);
        }
        // Ties the two results together: an end must carry an ok status and a failure must not, so
        // a caller can rely on either one.
        EXPECT_EQ(read.status.isOk(), read.next == NextEntry::EndOfLog);
        return read.next;
    }
};

TEST_P(TerminalContract, WithoutALinkEveryOperationButConnectIsNoLink) {
    auto t = make(2);
    TerminalControl& c = t->control();
    AttendanceLogEntry entry;
    EXPECT_EQ(c.disconnectTerminal().code(), Code::NoLink);
    EXPECT_EQ(c.loadAttendanceLog(kTerminalNumber).code(), Code::NoLink);
    const EntryRead read = c.nextAttendanceEntry(kTerminalNumber, entry);
    EXPECT_EQ(read.next, NextEntry::Failed);
    EXPECT_EQ(read.status.code(), Code::NoLink);
    EXPECT_EQ(c.clearAttendanceLog(kTerminalNumber).code(), Code::NoLink);
    EXPECT_EQ(c.setTerminalClock(kTerminalNumber, {2026, 1, 1, 7, 0, 0}).code(), Code::NoLink);
    CivilTime clock;
    EXPECT_EQ(c.readTerminalClock(kTerminalNumber, clock).code(), Code::NoLink);
    EXPECT_EQ(c.armEventDelivery(kTerminalNumber, 1).code(), Code::NoLink);
    // The clear that was turned away must not have removed anything.
    EXPECT_EQ(t->storedCount(), 2);
}

TEST_P(TerminalContract, TheStoredLogIsReadAsASnapshotFromItsFirstEntryToItsEnd) {
    auto t = make(3);
    TerminalControl& c = t->control();
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    EXPECT_TRUE(c.loadedEntryCount() == 3 || c.loadedEntryCount() == -1) << c.loadedEntryCount();
    t->punch(entryAt(3));  // after the load: in the log, not in the snapshot
    std::vector<AttendanceLogEntry> read;
    ASSERT_EQ(readAll(c, read), NextEntry::EndOfLog);
    EXPECT_EQ(read, (std::vector<AttendanceLogEntry>{entryAt(0), entryAt(1), entryAt(2)}));
    AttendanceLogEntry more;
    EXPECT_EQ(c.nextAttendanceEntry(kTerminalNumber, more).next, NextEntry::EndOfLog) << "the end stays the end";
    // A new load takes the log as it is now.
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    read.clear();
    ASSERT_EQ(readAll(c, read), NextEntry::EndOfLog);
    // Three preloaded entries and the punch made after the first load.
    EXPECT_EQ(read.size(), 4u);
}

TEST_P(TerminalContract, ClearRemovesExactlyTheSnapshotReadToItsEnd) {
    auto t = make(3);
    TerminalControl& c = t->control();
    ASSERT_TRUE(connect(*t));
    // There is a link but no snapshot yet, so the answer is Refused and not NoLink.
    EXPECT_EQ(c.clearAttendanceLog(kTerminalNumber).code(), Code::Refused) << "nothing was read";
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    AttendanceLogEntry entry;
    ASSERT_EQ(c.nextAttendanceEntry(kTerminalNumber, entry).next, NextEntry::Entry);
    EXPECT_EQ(c.clearAttendanceLog(kTerminalNumber).code(), Code::Refused) << "read only in part";
    EXPECT_EQ(t->storedCount(), 3);

    // Starts again with a fresh snapshot, since the one above was read for one entry of three.
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    std::vector<AttendanceLogEntry> read;
    ASSERT_EQ(readAll(c, read), NextEntry::EndOfLog);
    t->punch(entryAt(9));  // came in after the snapshot: it stays
    EXPECT_TRUE(c.clearAttendanceLog(kTerminalNumber));
    // Four entries were held, and the three in the snapshot went. A clear of the whole log would
    // leave 0 here and lose a punch that nobody had read.
    EXPECT_EQ(t->storedCount(), 1);
    // The entry left over was never read. If the old snapshot still allowed a clear, a repeated
    // call could put it at risk.
    EXPECT_EQ(c.clearAttendanceLog(kTerminalNumber).code(), Code::Refused) << "a snapshot is cleared once";
    EXPECT_EQ(t->storedCount(), 1);
}

TEST_P(TerminalContract, ALinkLostMidReadIsAFailureNeverAnEndAndIsRaisedOnceBeforeTheReadFails) {
    auto t = make(3);
    TerminalControl& c = t->control();
    Raised raised(c);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    t->dropLink();
    std::vector<AttendanceLogEntry> read;
    // An implementation may still hand out what it already holds; the read never ends as an end.
    EXPECT_EQ(raised.during([&] { return readAll(c, read); }), NextEntry::Failed);
    // Checked without running the event loop in between, so the event must have been raised before
    // the failed read returned.
    EXPECT_EQ(raised.events, QStringList{QStringLiteral("disconnected")}) << "the loss came after the failure";
    EXPECT_EQ(raised.reasons, QList<DisconnectReason>{DisconnectReason::NoGoodbye});
    EXPECT_EQ(c.clearAttendanceLog(kTerminalNumber).code(), Code::NoLink);
    EXPECT_EQ(t->storedCount(), 3);
    EXPECT_EQ(c.armEventDelivery(kTerminalNumber, 1).code(), Code::NoLink);
    // The new link gives a second "disconnected" time to show up; the exact list below would then
    // fail.
    roundTrip(*t, raised, 9);
    EXPECT_EQ(raised.events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("key 9")}));
}

TEST_P(TerminalContract, AnEventSentWhileAReplyIsHeldIsRaisedBeforeTheCallReturns) {
    auto t = make(1);
    TerminalControl& c = t->control();
    Raised raised(c);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(c.armEventDelivery(kTerminalNumber, 1));
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    // Set after the load, so the first nextAttendanceEntry() is the call that waits. The 1500 ms
    // stay below the 2000 ms timeouts OverTcp gives the driver, and the punch at 300 ms leaves
    // 1200 ms in which the call is still blocked.
    t->holdFetches(1500ms);
    t->punchAfter(entryAt(7), 300ms);  // well inside the held fetch
    AttendanceLogEntry entry;
    ASSERT_EQ(raised.during([&] { return c.nextAttendanceEntry(kTerminalNumber, entry); }).next, NextEntry::Entry);
    EXPECT_EQ(entry, entryAt(0));
    EXPECT_EQ(raised.events, QStringList{QStringLiteral("punch 107")}) << "the punch waited behind the reply";
    // The list alone does not show when the punch came; this shows it was raised while the call
    // was still running.
    EXPECT_TRUE(raised.duringAnOperation);
}

TEST_P(TerminalContract, ATerminalTakenByAnotherClientSaysSoWithTheLostLink) {
    auto t = make();
    TerminalControl& c = t->control();
    Raised raised(c);
    ASSERT_TRUE(connect(*t));
    t->replaceByAnotherClient();
    // No operation is in progress here, so the loss has to be noticed and raised from the event
    // loop.
    ASSERT_TRUE(testing::spinUntil([&] { return !raised.events.isEmpty(); }, 5s));
    EXPECT_EQ(raised.reasons, QList<DisconnectReason>{DisconnectReason::ReplacedByAnotherClient});
    EXPECT_EQ(c.armEventDelivery(kTerminalNumber, 1).code(), Code::NoLink);
    roundTrip(*t, raised, 3);  // the station takes its terminal back
    EXPECT_EQ(raised.events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("key 3")}));
}

TEST_P(TerminalContract, EventsComeInTheirOrderFromTheEventLoopAndTheStationsOwnDisconnectRaisesNone) {
    auto t = make();
    TerminalControl& c = t->control();
    Raised raised(c);
    ASSERT_TRUE(connect(*t));
    ASSERT_TRUE(c.armEventDelivery(kTerminalNumber, 1));
    t->punch(entryAt(1));
    t->pressKey(5);
    t->punch(entryAt(2));
    ASSERT_TRUE(testing::spinUntil([&] { return raised.events.size() == 3; }, 5s)) << raised.events.size();
    EXPECT_EQ(raised.events,
              (QStringList{QStringLiteral("punch 101"), QStringLiteral("key 5"), QStringLiteral("punch 102")}));
    // Run through during() so that an event raised by the disconnect itself would set
    // duringAnOperation, which is checked below.
    EXPECT_TRUE(raised.during([&] { return c.disconnectTerminal(); }));
    t->punch(entryAt(3));  // not sent: there is no link
    roundTrip(*t, raised, 7);
    // Neither "disconnected" nor "punch 103" may appear: the station ended the link itself, and
    // the third punch is not sent later when events are armed again.
    EXPECT_EQ(raised.events, (QStringList{QStringLiteral("punch 101"), QStringLiteral("key 5"),
                                          QStringLiteral("punch 102"), QStringLiteral("key 7")}));
    EXPECT_FALSE(raised.duringAnOperation);
    // The punch made without a link was still stored, so all three are in the log.
    EXPECT_EQ(t->storedCount(), 3);
}

TEST_P(TerminalContract, AConnectThatFailsReplacesALiveLinkAndReportsItLost) {
    auto t = make();
    TerminalControl& c = t->control();
    Raised raised(c);
    ASSERT_TRUE(connect(*t));
    t->refuseConnections(true);
    // The link is up at this point. The connect gives it up and then fails, so the station ends
    // with no link and must be told that the old one is gone.
    const TerminalStatus refused = raised.during([&] { return connect(*t); });
    EXPECT_EQ(refused.code(), Code::NoLink);
    EXPECT_EQ(raised.events, QStringList{QStringLiteral("disconnected")}) << "raised before the connect returned";
    // Lets calls still queued for the terminal run, so a second report of the same loss would show
    // in the repeated check.
    ASSERT_TRUE(testing::drainQueuedCalls(c));
    EXPECT_EQ(raised.events, QStringList{QStringLiteral("disconnected")});
    t->refuseConnections(false);
    EXPECT_TRUE(connect(*t));
}

TEST_P(TerminalContract, TheClockTakesOnlyARealTimeWithinTheTerminalsCalendar) {
    auto t = make();
    TerminalControl& c = t->control();
    ASSERT_TRUE(connect(*t));
    EXPECT_TRUE(c.setTerminalClock(kTerminalNumber, {2026, 12, 22, 8, 0, 0}));
    // A day February lacks, an hour past 23, and the seconds just before 2000 and just after 2099.
    for (const CivilTime& impossible : {CivilTime{2026, 2, 30, 8, 0, 0}, CivilTime{2026, 1, 1, 24, 0, 0},
                                        CivilTime{1999, 12, 31, 23, 59, 59}, CivilTime{2100, 1, 1, 0, 0, 0}}) {
        EXPECT_EQ(c.setTerminalClock(kTerminalNumber, impossible).code(), Code::Refused)
            << impossible.paddedDateText().toStdString() << ' ' << impossible.timeText().toStdString();
    }
    // Arming answers NoLink when the link is down, so it serves here as a probe of the link.
    EXPECT_TRUE(c.armEventDelivery(kTerminalNumber, 1)) << "a refusal leaves the link up";
}

// What a check of the terminal reads: its clock as set, however often it is read, and the log it holds untouched.
TEST_P(TerminalContract, TheClockReadsBackAsSetAndReadingChangesNothing) {
    auto t = make(2);
    TerminalControl& c = t->control();
    ASSERT_TRUE(connect(*t));
    const CivilTime set{2026, 12, 22, 8, 0, 0};
    ASSERT_TRUE(c.setTerminalClock(kTerminalNumber, set));
    // This refusal must leave the clock alone; if it took effect, the reads below would be more
    // than 70 years ahead.
    ASSERT_FALSE(c.setTerminalClock(kTerminalNumber, {2100, 1, 1, 0, 0, 0}));
    // Read twice, so that a read which disturbed the clock would show in the second round.
    for (int read = 0; read < 2; ++read) {
        CivilTime clock;
        ASSERT_TRUE(c.readTerminalClock(kTerminalNumber, clock));
        // The terminal's clock runs on from the moment it was set.
        const qint64 ahead = set.toLocalDateTime().secsTo(clock.toLocalDateTime());
        EXPECT_GE(ahead, 0) << clock.paddedDateText().toStdString() << ' ' << clock.timeText().toStdString();
        EXPECT_LE(ahead, 2);
    }
    ASSERT_TRUE(c.loadAttendanceLog(kTerminalNumber));
    EXPECT_EQ(c.loadedEntryCount(), 2);
    EXPECT_EQ(t->storedCount(), 2);
    EXPECT_TRUE(c.armEventDelivery(kTerminalNumber, 1)) << "the link is up";
}

// The last argument names each run after its implementation instead of a number. GoogleTest needs
// these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Implementations, TerminalContract,
    ::testing::Values(Implementation{"TcpDriver",
                                     [](const std::vector<AttendanceLogEntry>& stored) {
                                         return std::unique_ptr<TerminalUnderTest>(new OverTcp(stored));
                                     }},
                      Implementation{"ModelTerminal",
                                     [](const std::vector<AttendanceLogEntry>& stored) {
                                         return std::unique_ptr<TerminalUnderTest>(new InProcess(stored));
                                     }}),
    [](const ::testing::TestParamInfo<Implementation>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace station
