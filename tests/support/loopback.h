#pragma once

#include <QString>

namespace station::testing {

// A loopback address (127.x.y.z) of this test's own, so that tests running in parallel with ctest -j can each
// listen on a fixed port such as the terminal's 4370 without colliding.
QString uniqueLoopbackAddress();

// A TCP port on the address that nothing listens on right now.
quint16 freePort(const QString& address = QStringLiteral("127.0.0.1"));

// Empty when this process may open an ICMP socket (the station's reachability checks need one, so a station
// started by a test can see its terminal and server); otherwise why not.
QString icmpRefusedReason();

}  // namespace station::testing
