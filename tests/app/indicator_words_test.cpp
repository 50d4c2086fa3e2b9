/*
 * Checks the words an indicator shows for a peer's state together with the test that tells whether
 * a word counts as connected. The two must agree: each word made for a state is fed back to
 * isConnectedWord, which has to accept it exactly when the peer is Up.
 */
#include "indicator_words.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(IndicatorWords, ConnectedOnlyForTersambungWithSpacesAround) {
    for (const char* word : {"tersambung", "TERSAMBUNG", "  tersambung ", " TerSambung"}) {
        EXPECT_TRUE(isConnectedWord(QString::fromLatin1(word))) << word;
    }
    // Spaces around the word are let through, but a tab, a line break or a full stop is not, so
    // QString::trimmed() would be too generous here.
    for (const char* word : {"ERROR", "ping ERROR", "error", "", "\ttersambung", "tersambung\r\n", "tersambung."}) {
        EXPECT_FALSE(isConnectedWord(QString::fromLatin1(word))) << word;
    }
}

TEST(IndicatorWords, EachStateShowsItsWord) {
    using Failure = PeerState::Failure;
    struct Case {
        const char* name;
        PeerState peer;
        const char* terminal;
        const char* server;
    };
    // The flag after the failure marks a start-up check. It changes the terminal's word for
    // NoAnswer from "ERROR" to "ping ERROR", while the server's stays "error".
    const Case cases[] = {
        {"not checked yet", {}, "ERROR", "ERROR"},
        {"answered", {Reach::Up, Failure::None, false, {}, {}}, "tersambung", "tersambung"},
        {"answered at start-up", {Reach::Up, Failure::None, true, {}, {}}, "tersambung", "tersambung"},
        {"no answer", {Reach::Down, Failure::NoAnswer, false, {}, {}}, "ERROR", "error"},
        {"not resolved", {Reach::Down, Failure::NotResolved, false, {}, {}}, "ping ERROR", "error"},
        {"no answer at start-up", {Reach::Down, Failure::NoAnswer, true, {}, {}}, "ping ERROR", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalReachabilityWord(c.peer), QString::fromLatin1(c.terminal)) << c.name;
        EXPECT_EQ(serverReachabilityWord(c.peer), QString::fromLatin1(c.server)) << c.name;
        // Only the word of an answering peer counts as connected: the indicator's colour follows it.
        EXPECT_EQ(isConnectedWord(terminalReachabilityWord(c.peer)), c.peer.reach == Reach::Up) << c.name;
        EXPECT_EQ(isConnectedWord(serverReachabilityWord(c.peer)), c.peer.reach == Reach::Up) << c.name;
    }
    EXPECT_EQ(linkStateWord(true), QStringLiteral("TERSAMBUNG"));
    EXPECT_EQ(linkStateWord(false), QStringLiteral("ERROR"));
}

}  // namespace
}  // namespace station
