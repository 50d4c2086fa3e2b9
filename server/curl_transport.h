#pragma once

#include "http_transport.h"
#include "resolver.h"

#include <chrono>

namespace station {

class StopSignal;

// Bounds of every request, in one place.
struct CurlLimits {
    // Name lookup plus TCP connect. A server on the office network answers a connect in milliseconds; three seconds
    // covers a congested link. The lookup alone is bounded by the resolver as well (about two seconds).
    std::chrono::milliseconds connectTimeout{3000};
    // The whole request, from the lookup to the last reply byte. A server answers an upload in well under a
    // second; ten seconds is generous for the requests the operator waits for at the window (roster, time). The
    // upload, which runs beside the window, takes a longer bound of its own (kUploadRequestTimeout), so that a
    // slow but working server still makes progress.
    std::chrono::milliseconds requestTimeout{10000};
    // The largest reply kept, counted as it arrives. A roster of thousands of employees is well under 1 MiB.
    qsizetype maxReplyBytes = qsizetype{8} * 1024 * 1024;

    // A request that has had no byte back for stallProbeAfter has the server probed beside it (a connection of its
    // own, every stallProbeInterval); zero: never. While the server takes no connection the request is held past
    // requestTimeout, up to heldRequestBound: giving it up then could only send it twice once the server answers,
    // since the server may still read it. Once the server takes connections again, its reply gets returnGrace; a
    // connection that still brings nothing is taken for lost (LostOnReturn), so that the punch goes again at once
    // instead of after the whole bound.
    std::chrono::milliseconds stallProbeAfter{0};
    std::chrono::milliseconds stallProbeInterval{2000};
    std::chrono::milliseconds returnGrace{2000};
    std::chrono::milliseconds heldRequestBound{120000};
};

// HTTP over libcurl's blocking interface. One easy handle is kept and reused, so a keep-alive connection carries
// consecutive uploads and a TLS session is resumed on a new connection; every option is set afresh for each
// request. http and https, each URL only by its own scheme; no redirects, no proxy from the environment. Over https
// the server's certificate and host name are always verified, against the request's authority file or the system's
// store, with TLS 1.2 at least; a certificate that fails is an error naming its cause. A host name is resolved by
// the station's resolver within the connect bound and handed to libcurl as an address; numeric addresses go to
// libcurl directly. With a stop signal, raising it ends a request in progress within about a second (libcurl's
// progress callback) as an error, so no reply is ever read from it.
class CurlTransport : public HttpTransport {
public:
    // The stop signal, if any, must outlive the transport.
    explicit CurlTransport(CurlLimits limits = {}, Resolver resolver = Resolver(), const StopSignal* stop = nullptr);
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    StatusOr<HttpReply> send(const HttpRequest& request) override;
    // A connection only, on a handle of its own so that the kept connection stays as it is; bounded by the
    // connect bound.
    Status probe(const HttpRequest& request) override;
    // The kept connection goes; the handle keeps its TLS sessions, so the next connection resumes one.
    void closeConnections() override;

private:
    CurlLimits m_limits;
    Resolver m_resolver;
    const StopSignal* m_stop;
    void* m_handle = nullptr;  // CURL*, kept out of this header so users need not see libcurl
    void* m_multi = nullptr;   // CURLM*, in which m_handle runs; it keeps the connection between requests
};

}  // namespace station
