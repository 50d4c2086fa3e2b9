#pragma once

#include "status.h"

#include <QString>

namespace station {

// Why node2.txt's text is no terminal address (BadValue). The status's host is the whole text as written; its
// detail, where there is one, the piece at fault.
enum class TerminalAddressCause {
    Empty,
    ControlCharacter,
    Space,
    HostCharacter,  // detail(): the host; neither a name nor an address
    NotIpv6,        // detail(): what stands between [ ]
    AfterIpv6,      // anything but ":port" after "]"
    NoPort,         // ":" with no number after it
    BadPort,        // detail(): the port as written; allowed() the highest port
};

// The terminal's address as node2.txt gives it: a host name or an IPv4 address, or an IPv6 address (in [ ] when a
// port follows), with an optional ":port" from 1 to 65535; the terminal's own port when none is written. Anything
// else ("127.0.0.1 ; rm -rf /", a port of 99999) names no terminal: every lookup of it would fail, every 10 s.
class TerminalAddress {
public:
    // The error is a BadValue with a TerminalAddressCause.
    static StatusOr<TerminalAddress> parse(const QString& text, int defaultPort);

    // The host as written, an IPv6 address without its brackets: what is resolved, pinged and connected to.
    const QString& host() const { return m_host; }
    int port() const { return m_port; }

private:
    TerminalAddress() = default;

    QString m_host;
    int m_port = 0;
};

}  // namespace station
