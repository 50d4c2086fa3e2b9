#pragma once

#include "civil_time.h"
#include "status.h"

namespace station {

// The server's clock as its time reply gives it: each field exactly as read, with no range check; a field that
// cannot be read is 0.
using ServerTime = CivilTime;

// Where the clock synchronisation gets the server's time. The web-service client is the real one; the terminal
// side needs nothing else of the server, so it does not link the server link.
class ServerTimeSource {
public:
    virtual ~ServerTimeSource() = default;
    // The server's time, or an error when the request got no reply at all.
    virtual StatusOr<ServerTime> fetchServerTime() = 0;
};

}  // namespace station
