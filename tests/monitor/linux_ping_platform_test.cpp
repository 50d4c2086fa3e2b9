/*
 * Runs the Linux ping platform against the real C library and the loopback interface, partly by
 * direct calls and partly through PingIPv4. Tests that send an echo first open a handle and skip
 * with the system's error where that is refused, so a skip says nothing about echo behaviour.
 * Where a test must see which names are asked, a lambda takes the place of the real lookup.
 */
#include "linux_ping_platform.h"
#include "ping_ipv4.h"
#include "stop_signal.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace station {
namespace {

std::string refusedBothSockets(int error) {
    return "this machine refuses both ICMP sockets (error " + std::to_string(error) +
           "): allow the datagram socket in net.ipv4.ping_group_range or run with CAP_NET_RAW";
}

TEST(LinuxPingPlatformTest, ParsesTheClassicDottedForms) {
    LinuxPingPlatform platform;
    struct Case {
        const char* text;
        const char* address;  // nullptr: not an address
    };
    // A leading 0x means hexadecimal and a leading 0 octal, so 0x7f is 127 and 010 is 8. With two
    // parts the last one fills the lower 24 bits, which makes 127.1 the address 127.0.0.1. The
    // broadcast address has all bits set, the very value inet_addr returns for bad text, so it
    // counts as no address.
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"127.1", "127.0.0.1"}, Case{"0x7f.1", "127.0.0.1"},
                          Case{"010.0.0.1", "8.0.0.1"}, Case{" 10.0.0.5", nullptr}, Case{"255.255.255.255", nullptr},
                          Case{"terminal", nullptr}, Case{"", nullptr}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform.dottedToAddress(c.text), c.address ? inet_addr(c.address) : kAddressNone);
    }
}

TEST(LinuxPingPlatformTest, ResolvesLocalhostAndRefusesTheEmptyName) {
    LinuxPingPlatform platform;
    PingIPv4 pinger(platform);
    QString ip;
    EXPECT_EQ(pinger.Resolve(QStringLiteral(" localhost "), ip), 0);
    EXPECT_EQ(ip, QStringLiteral("127.0.0.1"));

    // The marker text shows that a failed Resolve leaves the caller's string untouched.
    ip = QStringLiteral("before");
    EXPECT_NE(pinger.Resolve(QString(), ip), 0);
    EXPECT_EQ(ip, QStringLiteral("before"));
}

TEST(LinuxPingPlatformTest, LoopbackAnswersAnEcho) {
    LinuxPingPlatform platform;
    // Opening a handle first tells a machine that refuses ICMP sockets from a ping that really
    // fails.
    const EchoHandle probe = platform.openEcho();
    if (probe == kInvalidEchoHandle) {
        GTEST_SKIP() << refusedBothSockets(platform.lastError());
    }
    ASSERT_TRUE(platform.closeEcho(probe));
    PingIPv4 pinger(platform);
    for (int i = 0; i < 3; ++i) {  // several in a row: each must match its own reply
        EXPECT_TRUE(pinger.Ping(QStringLiteral("127.0.0.1"), 1000, QString()))
            << "Reason " << pinger.Reason << " Status " << pinger.Status;
        EXPECT_EQ(pinger.Status, 0);
        EXPECT_GE(pinger.RoundTripTime, 0);
        EXPECT_LT(pinger.RoundTripTime, 1000);
    }
}

TEST(LinuxPingPlatformTest, ReplyRecordCarriesTheSenderAndTheEchoedPayload) {
    LinuxPingPlatform platform;
    const EchoHandle handle = platform.openEcho();
    if (handle == kInvalidEchoHandle) {
        GTEST_SKIP() << refusedBothSockets(platform.lastError());
    }
    const QByteArray payload("station echo");
    // The 12 payload bytes plus 36 give a 48-byte buffer: the payload starts at offset 28 and ends
    // at 40, with 8 bytes to spare. The 0x55 filling exposes fields left unwritten, as a round
    // trip of 0x55555555 would fail the limit of 1000.
    std::vector<char> reply(static_cast<size_t>(payload.size() + 36), '\x55');
    const quint32 stored = platform.sendEcho(handle, inet_addr("127.0.0.1"), payload, reply.data(),
                                             static_cast<quint32>(reply.size()), 1000);
    // Read before closeEcho, which may replace the error that the message below reports.
    const int sendError = platform.lastError();
    EXPECT_TRUE(platform.closeEcho(handle));
    ASSERT_EQ(stored, 1u) << "error " << sendError;

    // The sender is compared as raw bytes because inet_addr also gives network order; the numeric
    // fields after it are little-endian.
    quint32 from = 0;
    std::memcpy(&from, reply.data(), 4);
    EXPECT_EQ(from, inet_addr("127.0.0.1"));
    EXPECT_EQ(qFromLittleEndian<quint32>(reply.data() + 4), 0u);
    EXPECT_LT(qFromLittleEndian<quint32>(reply.data() + 8), 1000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(reply.data() + 12), payload.size());
    EXPECT_EQ(QByteArray(reply.data() + 28, payload.size()), payload);
}

TEST(LinuxPingPlatformTest, CloseFailureGivesTheSystemError) {
    LinuxPingPlatform platform;
    EXPECT_FALSE(platform.closeEcho(1'000'000));  // far beyond any descriptor this process can hold
    EXPECT_EQ(platform.lastError(), EBADF);
}

// Names go through the station's resolver; numbers never do.
TEST(LinuxPingPlatformTest, NamesGoThroughTheResolver) {
    QList<QByteArray> asked;
    LinuxPingPlatform platform(Resolver([&asked](const QByteArray& host, Resolver::Family family) {
        EXPECT_EQ(family, Resolver::Family::IPv4);
        asked.append(host);
        Resolution r;
        r.addresses = {"10.0.0.7", "10.0.0.8"};
        return r;
    }));
    PingIPv4 pinger(platform);
    QString ip;
    EXPECT_EQ(pinger.Resolve(QStringLiteral("terminal.office"), ip), 0);
    EXPECT_EQ(ip, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(pinger.Resolve(QStringLiteral("10.0.0.5"), ip), 0);
    EXPECT_EQ(asked, QList<QByteArray>{"terminal.office"});
}

// A stopping station ends a lookup and an echo wait at once, each as a failure.
TEST(LinuxPingPlatformTest, RaisedStopEndsTheLookupAndTheEchoWait) {
    StopSignal stop;
    // Raised before either call, so both must notice a stop that is already pending. The platform
    // keeps being used with a pointer to the signal, which is therefore declared first and
    // destroyed last.
    stop.raise();
    int asked = 0;
    LinuxPingPlatform platform(Resolver([&asked](const QByteArray&, Resolver::Family) {
                                   ++asked;
                                   return Resolution{};
                               }),
                               &stop);
    EXPECT_FALSE(platform.lookupHost("terminal.office").has_value());
    EXPECT_EQ(platform.lastError(), Resolution::kStopped);
    EXPECT_EQ(asked, 0);

    const EchoHandle handle = platform.openEcho();
    if (handle == kInvalidEchoHandle) {
        GTEST_SKIP() << refusedBothSockets(platform.lastError());
    }
    std::vector<char> reply(36);
    EXPECT_EQ(platform.sendEcho(handle, inet_addr("127.0.0.1"), {}, reply.data(), 36, 60000), 0u);
    // ECANCELED sets the stop apart from a timeout or a send error, which would also store 0
    // replies.
    EXPECT_EQ(platform.lastError(), ECANCELED);
    EXPECT_TRUE(platform.closeEcho(handle));
}

}  // namespace
}  // namespace station
