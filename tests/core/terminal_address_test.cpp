/*
 * Runs a table of address texts through TerminalAddress::parse and checks each accepted row's host
 * and port, or each refused row's status and cause.
 */
#include "terminal_address.h"

#include <gtest/gtest.h>

namespace station {
namespace {

// What node2.txt may say: a name or an address the lookup, the ping and the connect all read the same, with the
// terminal's own port unless another is written.
TEST(TerminalAddress, AHostNameOrAddressWithAnOptionalPortInRange) {
    const struct {
        const char* text;
        const char* host;  // empty: refused
        // Compared for accepted rows only, as is the host; the 0 in refused rows is a filler, just
        // as {} is for the cause of accepted ones.
        int port;
        TerminalAddressCause cause;
    } cases[] = {
        {"192.168.1.201", "192.168.1.201", 4370, {}},
        {"mesin-fp.kantor:5005", "mesin-fp.kantor", 5005, {}},
        {"10.0.0.5:65535", "10.0.0.5", 65535, {}},
        {"fe80::1", "fe80::1", 4370, {}},
        {"[::1]:4371", "::1", 4371, {}},
        {"", "", 0, TerminalAddressCause::Empty},
        {"127.0.0.1 ; rm -rf /", "", 0, TerminalAddressCause::Space},
        {"127.0.0.1\r\n", "", 0, TerminalAddressCause::ControlCharacter},
        {"127.0.0.1:99999", "", 0, TerminalAddressCause::BadPort},
        {"127.0.0.1:0", "", 0, TerminalAddressCause::BadPort},
        {"127.0.0.1:-1", "", 0, TerminalAddressCause::BadPort},
        {"127.0.0.1:", "", 0, TerminalAddressCause::NoPort},
        {":4370", "", 0, TerminalAddressCause::HostCharacter},
        {"mesin/fp", "", 0, TerminalAddressCause::HostCharacter},
        {"fe80::1::2::3", "", 0, TerminalAddressCause::HostCharacter},
        {"[::1", "", 0, TerminalAddressCause::NotIpv6},
        {"[mesin]:4370", "", 0, TerminalAddressCause::NotIpv6},
        {"[::1]4370", "", 0, TerminalAddressCause::AfterIpv6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 4370 is the fallback port: "fe80::1" is taken whole as a host and gets it, while the
        // brackets in "[::1]:4371" set the port apart from the address's own colons.
        const StatusOr<TerminalAddress> address = TerminalAddress::parse(QString::fromUtf8(c.text), 4370);
        if (*c.host == '\0') {
            ASSERT_FALSE(address);
            EXPECT_TRUE(address.status().isBadValue());
            EXPECT_TRUE(address.status().is(c.cause));
            EXPECT_EQ(address.status().host(), QString::fromUtf8(c.text));
            continue;
        }
        // A failed ASSERT leaves the whole test, so the address is not dereferenced without a
        // value, but the rows after it do not run either.
        ASSERT_TRUE(address);
        EXPECT_EQ(address->host(), QString::fromUtf8(c.host));
        EXPECT_EQ(address->port(), c.port);
    }
}

}  // namespace
}  // namespace station
