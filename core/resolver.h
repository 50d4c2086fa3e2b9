#pragma once

#include "status.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace station {

class StopSignal;

// Why a name lookup found no address; a failed lookup's status carries it, with the name as its host.
enum class LookupCause {
    NotFound,       // NotFound: the name service knows no such name; detail() holds its own words
    NoAddress,      // NotFound: the name has no address of the asked family
    NoIPv4Address,  // NotFound: a numeric IPv6 address where IPv4 was asked for
    TimedOut,       // NoReply: the name service did not answer; found() is the time waited, in ms
    Stopped,        // Stopped: the station is stopping
    Busy,           // Busy: too many earlier lookups still wait for the name service
    NoResources,    // Unavailable: the system could not start the lookup
};

// What a name lookup found: the addresses as numeric text ("10.0.0.5", "::1") in the order the name service gave
// them, or why there are none.
struct Resolution {
    // The system resolver's own code: an EAI_* value for Family::Any, an h_errno value (HOST_NOT_FOUND, TRY_AGAIN,
    // ...) for Family::IPv4, or one of the resolver's codes below. 0 when addresses were found.
    int code = 0;
    QList<QByteArray> addresses;
    // Why there are none: a LookupCause with the name as its host and the code; ok when found.
    Status failure = Status::ok();

    bool found() const { return code == 0; }

    // A lookup that found nothing; `words` are the name service's own, when it gave any.
    static Resolution failed(int code, LookupCause cause, const QByteArray& host, QString words = {});

    static constexpr int kTimedOut = -1000;   // the name service did not answer within the bound
    static constexpr int kStopped = -1001;    // the station is stopping
    static constexpr int kBusy = -1002;       // too many earlier lookups are still waiting for the name service
    static constexpr int kNoAddress = -1003;  // the name exists but has no address of the asked family
};

// The station's one name resolver, used by the ping, the terminal driver and the HTTP client. The system resolver
// can wait five seconds per attempt for a silent name server; this one gives up after its bound, so a silent name
// service costs a caller about two seconds, never ten. A numeric address is never sent to the name service.
class Resolver {
public:
    enum class Family {
        Any,   // IPv4 and IPv6, as the system orders them for connecting
        IPv4,  // IPv4 only, in the order the name service lists them
    };
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBound{2000};

    // A blocking lookup of a name that is not numeric.
    using Function = std::function<Resolution(const QByteArray& host, Family family)>;
    static Resolution systemLookup(const QByteArray& host, Family family);

    // True for an IPv4 or IPv6 address written as numbers (brackets around IPv6 allowed), by the rules of the
    // system's numeric parser.
    static bool isNumericHost(const QByteArray& host);

    explicit Resolver(Function lookup = systemLookup, std::chrono::milliseconds bound = kBound);

    // A numeric host is given back as it is, without a lookup. A name is looked up on a short-lived thread and
    // waited for until the bound, the deadline or the stop signal, whichever comes first; a lookup that does not
    // finish in time is abandoned (it ends on its own and its result is dropped). While several abandoned lookups
    // still wait, further names fail at once rather than pile up threads. Safe to call from any thread.
    Resolution resolve(const QByteArray& host, Family family = Family::Any, const StopSignal* stop = nullptr,
                       Clock::time_point deadline = Clock::time_point::max()) const;

    std::chrono::milliseconds bound() const { return m_bound; }

private:
    Function m_lookup;
    std::chrono::milliseconds m_bound;
};

}  // namespace station
