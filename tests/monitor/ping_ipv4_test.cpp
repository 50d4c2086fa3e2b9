/*
 * Runs PingIPv4 against a scripted platform, so no packet leaves the machine. Resolve turns typed
 * text into a dotted address and reports through its return code, while Ping reports through its
 * bool result and the members Reason, Status and RoundTripTime. Those members live on between
 * calls, so some tests ping twice on one instance to see what the second call overwrites. The fake
 * counts starts, ends, opens and closes and records lookups and echoes, which lets the tests check
 * that what was opened is also released.
 */
#include "ping_ipv4.h"
#include "fake_ping_platform.h"

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::FakePingPlatform;

class PingIPv4Test : public ::testing::Test {
protected:
    // Must stay above pinger, which is built from it: members are initialised in declaration
    // order. Tests change the fake after that and expect the next call to follow.
    FakePingPlatform platform;
    PingIPv4 pinger{platform};
};

// --- Resolve ---

TEST_F(PingIPv4Test, DottedTextIsReturnedAsTypedWithoutTheNameService) {
    struct Case {
        QString text;
        QString expected;
    };
    for (const Case& c : {Case{QStringLiteral(" 10.0.0.5 "), QStringLiteral("10.0.0.5")},
                          Case{QStringLiteral("0x7f.1"), QStringLiteral("0x7f.1")},
                          Case{QStringLiteral("010.0.0.1"), QStringLiteral("010.0.0.1")},
                          Case{QStringLiteral("  127.1"), QStringLiteral("127.1")}}) {
        // A value that no case expects, so an ip that was never written fails the comparison.
        QString ip = QStringLiteral("unchanged");
        EXPECT_EQ(pinger.Resolve(c.text, ip), 0) << c.text.toStdString();
        EXPECT_EQ(ip, c.expected);
    }
    // The fixture's platform is shared by all four cases, so these zeros cover the whole loop.
    EXPECT_EQ(platform.starts, 0);
    EXPECT_EQ(platform.ends, 0);
    EXPECT_TRUE(platform.lookups.isEmpty());
}

TEST_F(PingIPv4Test, OnlySpacesAreTrimmedBeforeTheLookup) {
    QString ip;
    // The outer spaces go, but the tab and newline inside them stay part of the name. A general
    // whitespace trim would look up "terminal" instead.
    pinger.Resolve(QStringLiteral(" \tterminal\n "), ip);
    ASSERT_EQ(platform.lookups.size(), 1);
    EXPECT_EQ(platform.lookups.first(), QByteArray("\tterminal\n"));
}

// As a 32-bit value this address equals INADDR_NONE, which inet_addr also returns for text it
// cannot parse. Here it is treated like a host name: Resolve looks it up, and Ping turns it down
// with Reason 1.
TEST_F(PingIPv4Test, AllOnesAddressGoesToTheLookupAndCannotBePinged) {
    platform.lookupResult = QList<quint32>{FakePingPlatform::address("255.255.255.255")};
    // The address would answer, so the failed ping below cannot be put down to silence.
    platform.answering.insert(FakePingPlatform::address("255.255.255.255"));
    QString ip;
    ASSERT_EQ(pinger.Resolve(QStringLiteral("255.255.255.255"), ip), 0);
    EXPECT_EQ(platform.lookups, QList<QByteArray>{"255.255.255.255"});
    EXPECT_EQ(ip, QStringLiteral("255.255.255.255"));

    EXPECT_FALSE(pinger.Ping(ip, 1000, QString()));
    EXPECT_EQ(pinger.Reason, 1);
    EXPECT_EQ(platform.opens, 0);
}

TEST_F(PingIPv4Test, LookupGivesTheFirstListedAddressAndEndsTheNameService) {
    // The first entry is also the numerically larger one, so sorting the list or taking the last
    // entry would show.
    platform.lookupResult =
        QList<quint32>{FakePingPlatform::address("192.0.2.7"), FakePingPlatform::address("10.1.1.1")};
    QString ip;
    EXPECT_EQ(pinger.Resolve(QStringLiteral("terminal"), ip), 0);
    EXPECT_EQ(ip, QStringLiteral("192.0.2.7"));
    EXPECT_EQ(platform.starts, 1);
    EXPECT_EQ(platform.ends, 1);
}

TEST_F(PingIPv4Test, ResolveFailureCodes) {
    struct Case {
        const char* name;
        // A std::function rather than a plain function pointer, because some of the scripts
        // capture the local list below.
        std::function<void(FakePingPlatform&)> script;
        int code;
        bool ipSet;
        int ends;
    };
    const QList<quint32> found{FakePingPlatform::address("192.0.2.7")};
    // A start-up that failed is not ended, hence 0 ends in the first case; once started, each case
    // ends exactly once. Platform errors are passed on as they are, while a missing text or an
    // empty list gives 1. A failed clean-up wins over the lookup's own result, yet an address
    // already found stays in ip.
    const Case cases[] = {
        {"start-up fails", [](FakePingPlatform& p) { p.startResult = 10091; }, 10091, false, 0},
        {"unknown name", [](FakePingPlatform& p) { p.lookupError = 11001; }, 11001, false, 1},
        {"no text for the address",
         [&](FakePingPlatform& p) {
             p.lookupResult = found;
             p.addressToTextFails = true;
         },
         1, false, 1},
        {"empty address list", [](FakePingPlatform& p) { p.lookupResult = QList<quint32>{}; }, 1, false, 1},
        {"clean-up fails after a found name",
         [&](FakePingPlatform& p) {
             p.lookupResult = found;
             p.endFails = true;
         },
         10093, true, 1},
        {"clean-up fails after an unknown name", [](FakePingPlatform& p) { p.endFails = true; }, 10093, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Script settings and counters would leak into the next case if the fake were shared.
        FakePingPlatform fake;
        c.script(fake);
        PingIPv4 resolver(fake);
        // Three different non-zero values, so that both a reset and a mix-up between members would
        // be noticed below.
        resolver.Reason = 3;
        resolver.Status = 5;
        resolver.RoundTripTime = 9;
        QString ip = QStringLiteral("before");
        EXPECT_EQ(resolver.Resolve(QStringLiteral("terminal"), ip), c.code);
        EXPECT_EQ(ip, c.ipSet ? QStringLiteral("192.0.2.7") : QStringLiteral("before"));
        EXPECT_EQ(fake.ends, c.ends);
        // Resolve reports through its code only.
        EXPECT_EQ(resolver.Reason, 3);
        EXPECT_EQ(resolver.Status, 5);
        EXPECT_EQ(resolver.RoundTripTime, 9);
    }
}

// --- Ping ---

TEST_F(PingIPv4Test, NewInstanceHasZeroMembers) {
    EXPECT_EQ(pinger.Reason, 0);
    EXPECT_EQ(pinger.Status, 0);
    EXPECT_EQ(pinger.RoundTripTime, 0);
}

TEST_F(PingIPv4Test, HostNameIsNotPingedAndOpensNoHandle) {
    // Seeded so that the reset to 0 is visible; a new instance would have 0 anyway.
    pinger.Status = 77;
    EXPECT_FALSE(pinger.Ping(QStringLiteral("terminal"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 1);
    EXPECT_EQ(pinger.Status, 0);
    EXPECT_EQ(platform.opens, 0);
    // Ping does not look names up itself, so a caller has to pass it the address that Resolve
    // gave.
    EXPECT_TRUE(platform.lookups.isEmpty());
}

TEST_F(PingIPv4Test, HandleNotOpened) {
    platform.openFails = true;
    platform.openError = 13;
    EXPECT_FALSE(pinger.Ping(QStringLiteral("127.0.0.1"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 2);
    EXPECT_EQ(pinger.Status, 13);
    EXPECT_TRUE(platform.echoes.isEmpty());
    // No handle was obtained, so there is none to close.
    EXPECT_EQ(platform.closes, 0);
}

TEST_F(PingIPv4Test, EchoIsSentAsGiven) {
    struct Case {
        QString data;
        QByteArray payload;
        quint32 replySize;
    };
    // The reply size is 36 plus the payload's byte count: 0 gives 36, 4 gives 40, 3 gives 39. The
    // accented text goes out as Latin-1, one byte per letter; in UTF-8 it would be 5 bytes and
    // give 41. In the expected bytes the letter t ends the hex escape, as it is no hex digit.
    for (const Case& c : {Case{QString(), QByteArray(), 36}, Case{QStringLiteral("abcd"), "abcd", 40},
                          Case{QStringLiteral("\u00e9t\u00e9"), "\xe9t\xe9", 39}}) {
        FakePingPlatform fake;
        PingIPv4 sender(fake);
        // The result is ignored: nothing answers here, and only what was sent matters.
        sender.Ping(QStringLiteral("10.0.0.5"), 750, c.data);
        ASSERT_EQ(fake.echoes.size(), 1);
        EXPECT_EQ(fake.echoes[0].destination, FakePingPlatform::address("10.0.0.5"));
        EXPECT_EQ(fake.echoes[0].payload, c.payload);
        EXPECT_EQ(fake.echoes[0].replySize, c.replySize);
        EXPECT_EQ(fake.echoes[0].timeoutMs, 750);
        EXPECT_EQ(fake.closes, 1);
    }
}

// Success sets Status to 0 but leaves Reason alone, so Reason means something only after Ping has
// returned false.
TEST_F(PingIPv4Test, AnswerAfterAFailureKeepsTheOldReason) {
    EXPECT_FALSE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 3);
    EXPECT_EQ(pinger.Status, 11010);

    platform.answering.insert(FakePingPlatform::address("10.0.0.5"));
    platform.replyRoundTripMs = 0x01020304;  // all four bytes differ, so a wrong byte order shows
    EXPECT_TRUE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 3);
    EXPECT_EQ(pinger.Status, 0);
    EXPECT_EQ(pinger.RoundTripTime, 0x01020304);
}

// An unanswered echo leaves the last measured time in place, so RoundTripTime must not be read as
// belonging to a failed ping.
TEST_F(PingIPv4Test, UnansweredEchoKeepsTheRoundTripTime) {
    platform.answering.insert(FakePingPlatform::address("10.0.0.5"));
    platform.replyRoundTripMs = 7;
    ASSERT_TRUE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));

    platform.answering.clear();
    EXPECT_FALSE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 3);
    EXPECT_EQ(pinger.Status, 11010);  // read before the close could overwrite it
    EXPECT_EQ(pinger.RoundTripTime, 7);
    // One close for each ping, the unanswered one included.
    EXPECT_EQ(platform.closes, 2);
}

// Ping returns true because a reply came, whatever status that reply carries.
TEST_F(PingIPv4Test, ReplyWithAnErrorStatusCountsAsAnswered) {
    platform.answering.insert(FakePingPlatform::address("10.0.0.5"));
    platform.replyStatus = 11003;
    platform.replyRoundTripMs = 12;
    EXPECT_TRUE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));
    EXPECT_EQ(pinger.RoundTripTime, 12);
}

TEST_F(PingIPv4Test, CloseFailureReplacesTheEchoOutcome) {
    platform.closeFails = true;
    platform.closeError = 6;

    platform.answering.insert(FakePingPlatform::address("10.0.0.5"));
    platform.replyRoundTripMs = 3;
    EXPECT_FALSE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 4);
    EXPECT_EQ(pinger.Status, 6);
    // The time was taken from the reply before the close failed, so it is kept although Ping
    // returns false.
    EXPECT_EQ(pinger.RoundTripTime, 3);

    platform.answering.clear();
    // No reply arrives to carry this 99, so the 3 from the first ping must survive. Reason is 4
    // again and not 3, as the close failure hides the missing answer too.
    platform.replyRoundTripMs = 99;
    EXPECT_FALSE(pinger.Ping(QStringLiteral("10.0.0.5"), 1000, QString()));
    EXPECT_EQ(pinger.Reason, 4);
    EXPECT_EQ(pinger.Status, 6);
    EXPECT_EQ(pinger.RoundTripTime, 3);
}

}  // namespace
}  // namespace station
