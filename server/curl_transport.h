#pragma once

#include "host_lookup.h"
#include "http_transport.h"

#include <chrono>

namespace station {

// Bounds of every request, in one place. The station makes its requests on the window's thread, so each bound is
// also how long the window may stand still.
struct CurlLimits {
    // Name lookup plus TCP connect. A server on the office network answers a connect in milliseconds; three seconds
    // covers a congested link without freezing the window for long.
    std::chrono::milliseconds connectTimeout{3000};
    // The whole request, from the lookup to the last reply byte. A server answers an upload in well under a
    // second; ten seconds is generous, and is also the longest a silent server can hold the window, and with it
    // the live punches, at each upload tick. A slower reply is treated as none; the punch waits for the next tick.
    std::chrono::milliseconds requestTimeout{10000};
    // The largest reply kept, counted as it arrives. A roster of thousands of employees is well under 1 MiB.
    qsizetype maxReplyBytes = 8 * 1024 * 1024;
};

// HTTP over libcurl's blocking interface. One easy handle is kept and reused, so a keep-alive connection carries
// consecutive uploads; every option is set afresh for each request. Plain http only, no redirects, no proxy from
// the environment. A host name is resolved by HostLookup within the connect bound and handed to libcurl as an
// address; numeric addresses go to libcurl directly.
class CurlTransport : public HttpTransport {
public:
    explicit CurlTransport(CurlLimits limits = {}, HostLookup lookup = HostLookup());
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    StatusOr<HttpReply> send(const HttpRequest& request) override;

private:
    CurlLimits m_limits;
    HostLookup m_lookup;
    void* m_handle = nullptr;  // CURL*, kept out of this header so users need not see libcurl
};

}  // namespace station
