// The terminal link beside the window: its order, its one read at a time, its cancel and its bound, over the
// in-process model terminal on the link's thread.

#include "event_loop.h"
#include "linked_terminal.h"
#include "model_terminal.h"

#include <QStringList>

#include <thread>

#include <gtest/gtest.h>

namespace station {
namespace {

using namespace std::chrono_literals;
using testing::LinkedTerminal;
using testing::ModelTerminal;

AttendanceLogEntry entry(int i) {
    return {QString::number(i), 1, 0, {2026, 12, 1, 8, i / 60 % 60, i % 60}, 0};
}

std::unique_ptr<ModelTerminal> terminalWith(int entries, std::chrono::milliseconds perFetch = 0ms) {
    std::vector<AttendanceLogEntry> stored;
    for (int i = 0; i < entries; ++i) {
        stored.push_back(entry(i));
    }
    auto terminal = std::make_unique<ModelTerminal>(std::move(stored));
    terminal->setFetchDelay(perFetch);
    (void)terminal->connectTerminal(QStringLiteral("127.0.0.1"), kTerminalPort);
    (void)terminal->armEventDelivery(kTerminalNumber, 1);
    return terminal;
}

// What came back from the link, in the order it came, as text.
struct Heard {
    explicit Heard(TerminalLink& link) {
        QObject::connect(&link, &TerminalLink::attendanceEvent,
                         [this](const AttendanceEvent& e) { items.append(QStringLiteral("punch ") + e.enrollNumber); });
        QObject::connect(&link, &TerminalLink::logChunk,
                         [this](int readId, const QList<AttendanceLogEntry>& entries, int, int) {
                             items.append(QStringLiteral("chunk %1: %2").arg(readId).arg(entries.size()));
                         });
        QObject::connect(&link, &TerminalLink::logRead, [this](const LogReadResult& r) {
            results.append(r);
            items.append(QStringLiteral("end %1").arg(r.readId));
        });
    }
    QStringList items;
    QList<LogReadResult> results;
};

TEST(TerminalLink, AnEventThatCameAheadOfAReadComesAheadOfItsFirstChunk) {
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(3); });
    Heard heard(linked.link);
    linked.terminal().punch(entry(99));  // sent as an event, and in the log before the snapshot
    const int id = linked.link.readLog();
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    EXPECT_EQ(heard.items, (QStringList{QStringLiteral("punch 99"), QStringLiteral("chunk %1: 4").arg(id),
                                        QStringLiteral("end %1").arg(id)}));
    EXPECT_TRUE(heard.results.first().reachedEnd);
    EXPECT_EQ(heard.results.first().entriesRead, 4);
}

TEST(TerminalLink, ANewReadEndsTheOneUnderWayAndACancelReachesOnlyTheReadsAskedBeforeIt) {
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(3 * ModelTerminal::kEntriesPerFetch, 100ms); });
    Heard heard(linked.link);
    const int first = linked.link.readLog();
    ASSERT_TRUE(testing::spinUntil([&] { return heard.items.size() >= 1; }));
    const int second = linked.link.readLog();
    ASSERT_TRUE(testing::spinUntil([&] { return heard.results.size() == 2; }));
    EXPECT_EQ(heard.results[0].readId, first);
    EXPECT_TRUE(heard.results[0].cancelled) << "taken over by the newer read";
    EXPECT_EQ(heard.results[1].readId, second);
    EXPECT_TRUE(heard.results[1].reachedEnd);
    EXPECT_EQ(heard.results[1].entriesRead, 3 * ModelTerminal::kEntriesPerFetch);

    linked.link.cancelReads();
    const int third = linked.link.readLog();  // asked after the cancel: it goes
    ASSERT_TRUE(testing::spinUntil([&] { return heard.results.size() == 3; }));
    EXPECT_EQ(heard.results[2].readId, third);
    EXPECT_TRUE(heard.results[2].reachedEnd);
}

TEST(TerminalLink, TheFirstLinkIsArmedBeforeItIsReportedUp) {
    LinkedTerminal<ModelTerminal> linked;  // never armed
    Heard heard(linked.link);
    bool up = false;
    QObject::connect(&linked.link, &TerminalLink::connected, [&](const TerminalStatus& status) { up = bool(status); });
    linked.link.connectTerminal(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testing::spinUntil([&] { return up; }));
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
    linked.link.readLog();
    // The owner's thread takes nothing meanwhile: the read stops at two chunks, whatever the terminal holds.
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
    const int id = linked.link.readLog();
    ASSERT_TRUE(testing::spinUntil([&] { return !heard.results.isEmpty(); }));
    EXPECT_TRUE(heard.results.first().reachedEnd);
    EXPECT_EQ(heard.results.first().entriesRead, 100);
    EXPECT_EQ(heard.items.size(), 11);
    EXPECT_EQ(heard.items.last(), QStringLiteral("end %1").arg(id));
}

TEST(TerminalLink, AReadThatBringsNothingNewForTooLongEndsAsFailed) {
    TerminalLink::Bounds bounds;
    bounds.noProgress = 150ms;
    LinkedTerminal<ModelTerminal> linked([] { return terminalWith(2 * ModelTerminal::kEntriesPerFetch, 400ms); },
                                         bounds);
    Heard heard(linked.link);
    linked.link.readLog();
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
    const int id = linked.link.readLog();
    testing::spinFor(200ms);  // the read is in the fetch's wait by now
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

}  // namespace
}  // namespace station
