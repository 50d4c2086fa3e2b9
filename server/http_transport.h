#pragma once

#include "status.h"

#include <QByteArray>
#include <QList>

#include <utility>

namespace station {

// One HTTP request as the server link forms it: the URL exactly as built, our own headers in the order given.
struct HttpRequest {
    QByteArray method;
    QByteArray url;  // "http://..." or "https://..."
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // For https: a PEM file of the authorities the server's certificate must come from, in place of the system's
    // certificate store. Empty: the system's store.
    QByteArray caFile = {};
};

// Whatever the server answered, whatever its status.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;  // the Content-Type header's value as sent; empty when there was none
};

// The seam between the server link and the network. A request that gets no reply at all (name not resolved,
// refused, reset, timed out, reply too large, a server certificate that does not verify) is an error Status, which
// callers can tell from any reply. Error texts say the cause in the operator's words, one text per cause, and never
// hold a header value.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual StatusOr<HttpReply> send(const HttpRequest& request) = 0;
    // Whether the server takes a connection at the request URL's host and port (and, over TLS, finishes the
    // handshake), without sending the request: a cheap look whether a server that stopped answering is back.
    virtual Status probe(const HttpRequest& request) {
        (void)request;
        return Status::error(QStringLiteral("tidak dapat diperiksa"));
    }
};

}  // namespace station
