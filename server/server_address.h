#pragma once

#include "status.h"

#include <QByteArray>
#include <QString>

namespace station {

// Why node1.txt's text is no server address (BadValue). The status's host is the whole text as written; its
// detail, where there is one, the piece at fault.
enum class AddressCause {
    Empty,
    ControlCharacter,
    Space,
    HttpWritten,           // "http://" written out
    OtherScheme,           // detail(): the scheme
    SchemeWithoutSlashes,  // "https:host": detail() is the scheme's word
    QueryOrFragment,       // detail(): "?" or "#"
    UserInfo,
    NotIpv6,    // detail(): what stands between [ ]
    AfterIpv6,  // anything but ":port" after "]"
    NoHost,
    HostCharacter,  // detail(): the host
    NoPort,         // ":" with no number after it
    BadPort,        // detail(): the port as written; allowed() the highest port
};

// The web service's address, read from node1.txt's text by the station's one rule. A bare "host" or "host:port",
// optionally followed by a path, is plain HTTP and goes into every URL exactly as written; the same after
// "https://" means TLS. Every other text is refused: another scheme, "http://" written out, a space or a control
// character, a query, a fragment or user info (each would send the request somewhere else than the endpoint), a
// host that is not a name or an address, a port that is not a number from 1 to 65535.
class ServerAddress {
public:
    enum class Scheme { Http, Https };

    // The error is a BadValue with an AddressCause.
    static StatusOr<ServerAddress> parse(const QString& text);

    Scheme scheme() const { return m_scheme; }
    bool isTls() const { return m_scheme == Scheme::Https; }
    // The host as written; an IPv6 address without its brackets. This is what is resolved and pinged.
    const QString& host() const { return m_host; }
    // The port as written, or the scheme's own (80, 443) when none is.
    int port() const;
    bool hasPort() const { return m_port != 0; }
    // What follows host and port, as written: empty or starting with "/".
    const QString& path() const { return m_path; }

    // The start of every request's URL, which the endpoint's path and query follow: the scheme and the rest of the
    // text byte for byte, so that a plain HTTP request is exactly "http://" + the text + the path.
    QByteArray urlBase() const;
    // The address as the operator reads it, scheme and port always shown: "https://host:443/path".
    QString shown() const;

private:
    ServerAddress() = default;

    Scheme m_scheme = Scheme::Http;
    QString m_written;  // the text after the scheme, as written
    QString m_host;
    int m_port = 0;  // 0: none written
    QString m_path;
};

}  // namespace station
