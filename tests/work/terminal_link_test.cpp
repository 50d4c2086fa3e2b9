// The terminal link beside the window: its order, its one read at a time, its cancel and its bound, over the
// in-process model terminal on the link's thread.

#include "event_loop.h"
#include "fake_clock.h"
#include "fake_terminal.h"
#include "linked_terminal.h"
#include "model_terminal.h"

#include <QStringList>

#include <limits>
#include <optional>

#include <thread>

#include <gtest/gtest.h>

namespace station {
namespace {

using namespace std::chrono_literals;
using testing::LinkedTerminal;
using testing::ModelTerminal;

// The number doubles as the enroll number and sets the time: entry(99) is at 08:01:39. Times
// repeat after 3600 entries; the enroll numbers do not.
AttendanceLogEntry entry(int i) {
    return {QString::number(i), 1, 0, {2026, 12, 1, 8, i / 60 % 60, i % 60}, 0};
}

std::unique_ptr<ModelTerminal> terminalWith(int entries, std::chrono::milliseconds perFetch = 0ms,
                                            FakeClock* fetchClock = nullptr) {
    std::vector<AttendanceLogEntry> stored;
    stored.reserve(entries);
    for (int i = 0; i < entries; ++i) {
        stored.push_back(entry(i));
    }
    auto terminal = std::make_unique<ModelTerminal>(std::move(stored));
    terminal->setFetchDelay(perFetch, fetchClock);
    (void)terminal->connectTerminal(QStringLiteral("127.0.0.1"), kTerminalPort);
    (void)terminal->armEventDelivery(kTerminalNumber, 1);
    return terminal;
}

// What came back from the link, in the order it came, as text: its events, and the chunks and ends of the reads
// followed, each chunk taken as it comes.
struct Heard {
    explicit Heard(TerminalLink& link) : m_link(link) {
        QObject::connect(&link, &TerminalLink::attendanceEvent,
                         [this](const AttendanceEvent& e) { items.append(QStringLiteral("punch ") + e.enrollNumber); });
    }
    // A new read, followed and started; kept until the test ends.
    int read() {
        LogRead* read = m_reads.emplace_back(m_link.newLogRead()).get();
        QObject::connect(read, &LogRead::chunkReady, [this, read] {
            while (read->hasChunk()) {
                items.append(QStringLiteral("chunk %1: %2").arg(read->id()).arg(read->takeChunk().entries.size()));
            }
        });
        QObject::connect(read, &LogRead::finished, [this](const LogReadResult& r) {
            results.append(r);
            items.append(QStringLiteral("end %1").arg(r.readId));
        });
        read->start();
        return read->id();
    }
    QStringList items;
    QList<LogReadResult> results;

private:
    TerminalLink& m_link;
    std::vector<std::unique_ptr<LogRead>> m_reads;
};

TEST(TerminalLink, AnEventThatCameAheadOfAReadComesAheadOfItsFirstChunk) {
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(3); });
    Heard heard(linked.link);
    linked.terminal().punch(entry(99));  // sent as an event, and in the log before the snapshot
    const int id = heard.read();
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    EXPECT_EQ(heard.items, (QStringList{QStringLiteral("punch 99"), QStringLiteral("chunk %1: 4").arg(id),
                                        QStringLiteral("end %1").arg(id)}));
    EXPECT_TRUE(heard.results.first().reachedEnd);
    EXPECT_EQ(heard.results.first().entriesRead, 4);
}

TEST(TerminalLink, ANewReadEndsTheOneUnderWayAndACancelReachesOnlyTheReadsAskedBeforeIt) {
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(3 * ModelTerminal::kEntriesPerFetch, 100ms); });
    Heard heard(linked.link);
    const int first = heard.read();
    ASSERT_TRUE(testing::spinUntil([&] { return heard.items.size() >= 1; }));
    const int second = heard.read();
    ASSERT_TRUE(testing::spinUntil([&] { return heard.results.size() == 2; }));
    EXPECT_EQ(heard.results[0].readId, first);
    EXPECT_TRUE(heard.results[0].cancelled) << "taken over by the newer read";
    EXPECT_EQ(heard.results[1].readId, second);
    EXPECT_TRUE(heard.results[1].reachedEnd);
    EXPECT_EQ(heard.results[1].entriesRead, 3 * ModelTerminal::kEntriesPerFetch);

    linked.link.cancelReads();
    const int third = heard.read();  // asked after the cancel: it goes
    ASSERT_TRUE(testing::spinUntil([&] { return heard.results.size() == 3; }));
    EXPECT_EQ(heard.results[2].readId, third);
    EXPECT_TRUE(heard.results[2].reachedEnd);
}

TEST(TerminalLink, TheFirstLinkIsArmedBeforeItIsReportedUp) {
    LinkedTerminal<ModelTerminal> linked;  // never armed
    Heard heard(linked.link);
    bool up = false;
    // A status that reports failure leaves up false, so the wait below does not pass on a connect
    // that failed.
    QObject::connect(&linked.link, &TerminalLink::connected, [&](const TerminalStatus& status) { up = bool(status); });
    linked.link.connectTerminal(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testing::spinUntil([&] { return up; }));
    // The punch comes right after the link is reported up. Were the arming to follow the report,
    // this event could be lost.
    linked.terminal().punch(entry(7));
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.items.isEmpty(); }));
    EXPECT_EQ(heard.items, QStringList{QStringLiteral("punch 7")});
}

TEST(TerminalLink, AReadAsksForMoreOnlyOnceItsOwnerHasTakenTheChunksAheadAndACancelReachesItWaiting) {
    TerminalLink::Bounds bounds;
    bounds.entriesPerChunk = 10;
    bounds.chunksAhead = 2;
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(100); }, bounds);
    Heard heard(linked.link);
    heard.read();
    // The owner's thread takes nothing meanwhile (its events wait): the read stops at two chunks, whatever the
    // terminal holds, however long it is given once it got there.
    for (int waited = 0; linked.terminal().entriesHandedOut() < 20 && waited < 10000; waited += 10) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(linked.terminal().entriesHandedOut(), 20);
    linked.link.cancelReads();
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    EXPECT_TRUE(heard.results.first().cancelled);
    EXPECT_EQ(heard.results.first().entriesRead, 20);
    EXPECT_EQ(heard.items.size(), 3);  // the two chunks, then the end

    // Taken as they come, the next read goes to the end.
    heard.items.clear();
    heard.results.clear();
    const int id = heard.read();
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    EXPECT_TRUE(heard.results.first().reachedEnd);
    EXPECT_EQ(heard.results.first().entriesRead, 100);
    EXPECT_EQ(heard.items.size(), 11);
    EXPECT_EQ(heard.items.last(), QStringLiteral("end %1").arg(id));
}

// A reader that takes nothing: the read stops at the chunks ahead, a cancel still ends it, and it finishes only once
// those chunks are taken, so that its end never overtakes what it read.
TEST(TerminalLink, AReadFinishesOnlyOnceItsChunksAreTakenAndACancelReachesItUntaken) {
    TerminalLink::Bounds bounds;
    bounds.entriesPerChunk = 10;
    bounds.chunksAhead = 2;
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(100); }, bounds);
    std::unique_ptr<LogRead> read = linked.link.newLogRead();
    int ready = 0;
    std::optional<LogReadResult> finished;
    QObject::connect(read.get(), &LogRead::chunkReady, [&ready] { ++ready; });
    QObject::connect(read.get(), &LogRead::finished, [&finished](const LogReadResult& r) { finished = r; });
    read->start();
    ASSERT_TRUE(testing::spinUntil([&ready] { return ready == 2; }));
    read->cancel();
    // The arming is served after the cancel, so its end is back by then.
    linked.link.armEventDelivery();
    ASSERT_TRUE(testing::spinUntil([&linked] { return !linked.link.isArming(); }));
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(linked.terminal().entriesHandedOut(), 20);
    EXPECT_FALSE(finished.has_value()) << "finished ahead of its chunks";
    EXPECT_FALSE(read->isFinished());

    int taken = 0;
    while (read->hasChunk()) {
        taken += static_cast<int>(read->takeChunk().entries.size());
    }
    EXPECT_EQ(taken, 20);
    ASSERT_TRUE(testing::spinUntil([&finished] { return finished.has_value(); }));
    EXPECT_TRUE(finished->cancelled);
    EXPECT_EQ(finished->entriesRead, 20);
    EXPECT_TRUE(read->isFinished());
}

TEST(TerminalLink, AReadThatBringsNothingNewForTooLongEndsAsFailed) {
    TerminalLink::Bounds bounds;
    bounds.noProgress = 150ms;
    FakeClock clock;  // each fetch's round trip moves it
    LinkedTerminal<ModelTerminal> linked(
        [&clock] { return terminalWith(2 * ModelTerminal::kEntriesPerFetch, 400ms, &clock); }, bounds, clock);
    Heard heard(linked.link);
    heard.read();
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    const LogReadResult& result = heard.results.first();
    EXPECT_FALSE(result.reachedEnd);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.status.code(), TerminalStatus::Code::NoReply);
    EXPECT_LT(result.entriesRead, 2 * ModelTerminal::kEntriesPerFetch);
}

// The terminal's events are not held behind a slow reply: a punch made while a fetch waits reaches the owner
// while the terminal still holds that fetch's entry back.
TEST(TerminalLink, APunchDuringAHeldFetchArrivesBeforeTheFetchEnds) {
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(1, 1500ms); });
    Heard heard(linked.link);
    const int id = heard.read();
    ASSERT_TRUE(testing::spinUntil([&] { return linked.terminal().isHoldingFetch(); }));
    linked.terminal().punch(entry(99));
    ASSERT_TRUE(testing::spinUntil([&] { return heard.items.contains(QStringLiteral("punch 99")); }, 5s));
    EXPECT_EQ(linked.terminal().entriesHandedOut(), 0) << "the punch waited for the reply";
    EXPECT_EQ(heard.items, QStringList{QStringLiteral("punch 99")});
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    EXPECT_EQ(heard.items, (QStringList{QStringLiteral("punch 99"), QStringLiteral("chunk %1: 1").arg(id),
                                        QStringLiteral("end %1").arg(id)}));
}

TEST(TerminalLink, TheTerminalsReasonForALostLinkReachesTheOwner) {
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(0); });
    QList<DisconnectReason> reasons;
    QObject::connect(&linked.link, &TerminalLink::disconnectedEvent,
                     [&reasons](DisconnectReason why) { reasons.append(why); });
    linked.terminal().sayGoodbye(DisconnectReason::ReplacedByAnotherClient);
    ASSERT_TRUE(testing::spinUntil([&] { return !reasons.isEmpty(); }));
    EXPECT_EQ(reasons, QList<DisconnectReason>{DisconnectReason::ReplacedByAnotherClient});
}

// A terminal that hands out more than it said its log holds, or more than any log holds, keeps no read going: the
// read ends as failed at the first entry past it, with what came within it kept.
TEST(TerminalLink, AReadEndsAsFailedPastWhatTheTerminalAnnouncedAndPastTheBound) {
    using Cause = TerminalStatus::Cause;
    const struct {
        const char* what;
        int announced;
        int handedOut;
        int read;
        Cause cause;  // None: read to its end
    } cases[] = {
        {"as many as announced", 8, 8, 8, Cause::None},
        {"more than announced", 5, 8, 5, Cause::MoreThanAnnounced},
        {"announced as 2^31 - 1", std::numeric_limits<int>::max(), 130, 100, Cause::MoreThanBound},
        {"not announced", -1, 130, 100, Cause::MoreThanBound},
        {"announced beyond the bound", 120, 130, 100, Cause::MoreThanBound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalLink::Bounds bounds;
        bounds.maxEntries = 100;
        bounds.entriesPerChunk = 16;
        LinkedTerminal<testing::FakeTerminal> linked(
            [&c] {
                auto terminal = std::make_unique<testing::FakeTerminal>();
                terminal->announced = c.announced;
                for (int i = 0; i < c.handedOut; ++i) {
                    terminal->log.append(entry(i));
                }
                return terminal;
            },
            bounds);
        std::unique_ptr<LogRead> read = linked.link.newLogRead();
        int taken = 0;
        QObject::connect(read.get(), &LogRead::chunkReady, [&] {
            while (read->hasChunk()) {
                taken += static_cast<int>(read->takeChunk().entries.size());
            }
        });
        std::optional<LogReadResult> result;
        QObject::connect(read.get(), &LogRead::finished, [&](const LogReadResult& r) { result = r; });
        read->start();
        ASSERT_TRUE(testing::spinUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->reachedEnd, c.cause == Cause::None);
        EXPECT_FALSE(result->cancelled);
        EXPECT_EQ(result->status.cause(), c.cause);
        if (c.cause != Cause::None) {
            EXPECT_EQ(result->status.code(), TerminalStatus::Code::Refused);
            EXPECT_EQ(result->status.entries(), c.read);
        }
        EXPECT_EQ(result->entriesRead, c.read);
        EXPECT_EQ(taken, c.read);
    }
}

// node2.txt may name the terminal's port after its host; the connect and the clock's connect go there.
TEST(TerminalLink, ConnectsToThePortTheAddressNames) {
    LinkedTerminal<testing::FakeTerminal> linked;
    int connects = 0;
    QObject::connect(&linked.link, &TerminalLink::connected, [&connects](const TerminalStatus&) { ++connects; });
    const struct {
        const char* address;
        const char* host;
        int port;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", kTerminalPort},
        {"10.0.0.5:5005", "10.0.0.5", 5005},
        {"[::1]:4371", "::1", 4371},
        {"mesin fp", "mesin fp", kTerminalPort},  // no address: the driver's lookup says so
    };
    for (const auto& c : cases) {
        linked.link.connectTerminal(QString::fromUtf8(c.address));
        ASSERT_TRUE(testing::spinUntil([&] { return connects > 0; }));
        connects = 0;
    }
    QList<testing::FakeTerminal::Call> expected;
    for (const auto& c : cases) {
        expected.append({testing::FakeTerminal::Op::Connect, {c.port}, QString::fromUtf8(c.host)});
    }
    EXPECT_EQ(linked.terminal().callsOf(testing::FakeTerminal::Op::Connect), expected);
}

}  // namespace
}  // namespace station
