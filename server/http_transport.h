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
    // For https: the PEM certificates of the authorities the server's certificate must come from, in place of the
    // system's certificate store, as bytes (never a path the library would open and follow). Empty: the system's
    // store.
    QByteArray caCertificates = {};
};

// Whatever the server answered, whatever its status.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;  // the Content-Type header's value as sent; empty when there was none
};

// Why a request got no reply at all. The status names the server (host() and port()) where it has one; its kind
// tells "no reply" (the server may answer the next request) from a refusal that holds for every request until
// someone acts (a certificate, the TLS handshake, the authorities to check against).
enum class HttpCause {
    NotReady,                     // Unavailable: the HTTP library could not be set up
    UnusableAddress,              // BadValue: the URL (host()) is not one the transport sends to
    LookupFailed,                 // the server's name was not resolved: inner() is the lookup's status, whose kind
                                  // this one has
    NoMemory,                     // Unavailable
    NameNotFound,                 // NotFound: the library's own lookup failed
    ConnectFailed,                // NoReply: the connection was refused, or the server cannot be reached
    TimedOut,                     // NoReply: found() is the time waited, in ms
    ConnectionCut,                // NoReply: reset, or closed before the reply was whole; code() is the reply's
                                  // HTTP status when its status line came, else 0
    ReplyTooLarge,                // NoReply: the reply went beyond allowed() bytes; code() is its HTTP status
    LostOnReturn,                 // NoReply: no byte came back while the server took no connection, and none
                                  // came once it took them again: the connection is taken for lost
    ReplyNotKept,                 // Failed: the reply could not be stored
    MalformedUrl,                 // BadValue: the library refused the URL
    NotHttp,                      // NoReply: what came back is no HTTP reply
    Stopped,                      // Stopped: the station is stopping
    CertificateForOtherName,      // Refused: the certificate does not name host()
    CertificateExpired,           // Refused
    CertificateNotYetValid,       // Refused
    CertificateUnknownAuthority,  // Refused: from no authority of the system's store
    CertificateNotOwnAuthority,   // Refused: not from the authority of the station folder's ca.pem
    CertificateUnverified,        // Refused: code() is the check's result, 0 when the TLS library's is unknown
    TlsHandshake,                 // Refused: the server does not speak TLS 1.2 or later on that port
    OwnAuthorityUnreadable,       // Unavailable: ca.pem cannot be read or holds no certificate; inner() is the
                                  // file's own status when it was not read
    SystemAuthoritiesUnreadable,  // Unavailable: the system's store of authorities cannot be read
    Other,                        // Failed: code() is the library's own
    CannotProbe,                  // Unavailable: this transport cannot look at a server without a request
};

// The seam between the server link and the network. A request that gets no reply at all (name not resolved,
// refused, reset, timed out, reply too large, a server certificate that does not verify) is an error Status with
// an HttpCause, which callers can tell from any reply. A status never holds a header value.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual StatusOr<HttpReply> send(const HttpRequest& request) = 0;
    // Whether the server takes a connection at the request URL's host and port (and, over TLS, finishes the
    // handshake), without sending the request: a cheap look whether a server that stopped answering is back.
    virtual Status probe(const HttpRequest& request) {
        (void)request;
        return Status::unavailable().because(HttpCause::CannotProbe);
    }
    // Closes whatever connection is kept for the next request, so that an idle client holds none of a server's
    // workers; the next request connects afresh.
    virtual void closeConnections() {}
};

}  // namespace station
