#pragma once

#include <QString>

namespace station::testing {

// A loopback address (127.x.y.z) of this test's own, so that tests running in parallel with ctest -j can each
// listen on a fixed port such as the terminal's 4370 without colliding.
QString uniqueLoopbackAddress();

// A TCP port on the address that nothing listens on right now.
quint16 freePort(const QString& address = QStringLiteral("127.0.0.1"));

}  // namespace station::testing
