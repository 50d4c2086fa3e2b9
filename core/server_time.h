#pragma once

#include "status.h"

#include <cstdint>

namespace station {

// The server's clock as its time reply gives it: each field exactly as read, with no range check; a field that
// cannot be read is 0.
struct ServerTime {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    bool operator==(const ServerTime&) const = default;
};

// Where the clock synchronisation gets the server's time. The web-service client is the real one; the terminal
// side needs nothing else of the server, so it does not link the server link.
class ServerTimeSource {
public:
    virtual ~ServerTimeSource() = default;
    // The server's time, or an error when the request got no reply at all.
    virtual StatusOr<ServerTime> fetchServerTime() = 0;
};

}  // namespace station
