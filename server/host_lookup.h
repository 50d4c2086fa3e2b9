#pragma once

#include "status.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

namespace station {

// Resolves a host name with a deadline of our own. The system resolver can wait about ten seconds for a silent
// DNS server, whatever time-out libcurl is given, and the station's window waits with it.
class HostLookup {
public:
    // A blocking lookup: the host's addresses as numeric text ("10.0.0.5", "::1"), or an error.
    using Function = std::function<StatusOr<QList<QByteArray>>(const QByteArray& host)>;

    // The system resolver (getaddrinfo).
    static StatusOr<QList<QByteArray>> systemLookup(const QByteArray& host);
    // True for an IPv4 or IPv6 address written as numbers: such a host never goes to a resolver.
    static bool isNumericHost(const QByteArray& host);

    explicit HostLookup(Function lookup = systemLookup);

    // Runs the lookup on a short-lived thread and waits at most `timeout`. A lookup that does not finish in time
    // is abandoned: it ends on its own and its result is dropped. While several abandoned lookups are still
    // running, further lookups fail at once rather than pile up threads.
    StatusOr<QList<QByteArray>> resolve(const QByteArray& host, std::chrono::milliseconds timeout) const;

private:
    Function m_lookup;
};

}  // namespace station
