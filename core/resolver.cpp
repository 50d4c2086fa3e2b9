/*
 * Turns a host name into addresses without holding the caller past a time bound. A numeric host is
 * answered on the spot; a name goes to a detached thread that runs the blocking lookup, while the
 * caller waits on a state the two share under one mutex. Either the thread hands over its result
 * in time, or the caller marks the lookup abandoned and the thread drops the result later. A
 * process-wide count of abandoned lookups, raised by the caller and lowered by the thread, limits
 * how many may pile up.
 */
#include "resolver.h"

#include "stop_signal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace station {
namespace {

using std::chrono::milliseconds;

// Abandoned lookups still running, over every resolver of the process. A silent name server holds each for about
// ten seconds; the station makes a handful of lookups in that time at most (a server check, an upload, a connect).
constexpr int kMaxAbandonedLookups = 8;
std::atomic<int> g_abandonedLookups{0};

// How often a wait that has a stop signal looks at it.
constexpr milliseconds kStopSlice{25};

// What the caller and its lookup thread share; whoever finishes last frees it.
struct LookupState {
    // Guards result and abandoned. At most one of them is ever set: the thread stores a result
    // only while abandoned is false, and the caller gives up only while result is empty.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Resolution> result;
    bool abandoned = false;
};

// "[::1]" becomes "::1"; a text without both brackets comes back unchanged.
QByteArray withoutBrackets(const QByteArray& host) {
    return host.startsWith('[') && host.endsWith(']') ? host.mid(1, host.size() - 2) : host;
}

Status::Kind kindOf(LookupCause cause) {
    // There is no default, so that a compiler can warn when a new cause has no case here.
    switch (cause) {
        case LookupCause::NotFound:
        case LookupCause::NoAddress:
        case LookupCause::NoIPv4Address:
            return Status::Kind::NotFound;
        case LookupCause::TimedOut:
            return Status::Kind::NoReply;
        case LookupCause::Stopped:
            return Status::Kind::Stopped;
        case LookupCause::Busy:
            return Status::Kind::Busy;
        case LookupCause::NoResources:
            return Status::Kind::Unavailable;
    }
    return Status::Kind::Failed;
}

// IPv4 by the classic host lookup: it keeps the name service's own order, which getaddrinfo would sort.
Resolution lookupIPv4(const QByteArray& host) {
    hostent entry{};
    hostent* result = nullptr;
    int hostError = 0;
    std::vector<char> work(1024);
    int rc = 0;
    // ERANGE means that the buffer was too small. It doubles from 1024 bytes, and the last try is
    // made with 1 MiB, so the growth has an end.
    while ((rc = ::gethostbyname_r(host.constData(), &entry, work.data(), work.size(), &result, &hostError)) ==
               ERANGE &&
           work.size() < std::size_t{1024} * 1024) {
        work.resize(work.size() * 2);
    }
    if (result == nullptr) {
        // The resolver's own code (HOST_NOT_FOUND, TRY_AGAIN, ...); for an internal failure the system error.
        const int code = hostError != 0 && hostError != NETDB_INTERNAL ? hostError : rc != 0 ? rc : NO_RECOVERY;
        // The code must not be 0 here, since found() takes 0 for success; NO_RECOVERY stands in
        // when neither value tells anything.
        return Resolution::failed(code, LookupCause::NotFound, host,
                                  QString::fromLocal8Bit(::hstrerror(hostError != 0 ? hostError : code)));
    }
    Resolution found;
    if (entry.h_addrtype == AF_INET && entry.h_length == 4) {
        // The list ends with a null pointer and lies in the work buffer, so each address is copied
        // out as text before that buffer goes.
        for (char** address = entry.h_addr_list; *address != nullptr; ++address) {
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, *address, text, sizeof text) != nullptr) {
                found.addresses.append(QByteArray(text));
            }
        }
    }
    if (found.addresses.isEmpty()) {
        return Resolution::failed(Resolution::kNoAddress, LookupCause::NoAddress, host);
    }
    return found;
}

Resolution lookupAny(const QByteArray& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.constData(), nullptr, &hints, &list);
    if (code != 0) {
        return Resolution::failed(code, LookupCause::NotFound, host, QString::fromLocal8Bit(::gai_strerror(code)));
    }
    Resolution found;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = a->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        // The family is tested first, because raw points at an address only for these two
        // families.
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            ::inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr && !found.addresses.contains(text)) {
            found.addresses.append(QByteArray(text));
        }
    }
    ::freeaddrinfo(list);
    if (found.addresses.isEmpty()) {
        return Resolution::failed(Resolution::kNoAddress, LookupCause::NoAddress, host);
    }
    return found;
}

}  // namespace

Resolution Resolution::failed(int code, LookupCause cause, const QByteArray& host, QString words) {
    Resolution r;
    r.code = code;
    r.failure = Status::error(kindOf(cause))
                    .because(cause)
                    .withHost(QString::fromUtf8(host))
                    .withCode(code)
                    .withDetail(std::move(words));
    return r;
}

Resolution Resolver::systemLookup(const QByteArray& host, Family family) {
    return family == Family::IPv4 ? lookupIPv4(host) : lookupAny(host);
}

bool Resolver::isNumericHost(const QByteArray& host) {
    // AI_NUMERICHOST never sends a query: it only parses the text, with the same rules the connect will use.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const QByteArray bare = withoutBrackets(host);
    // An empty text, which is also what "[]" leaves, does not count as numeric.
    if (bare.isEmpty() || ::getaddrinfo(bare.constData(), nullptr, &hints, &found) != 0) {
        return false;
    }
    ::freeaddrinfo(found);
    return true;
}

Resolver::Resolver(Function lookup, milliseconds bound) : m_lookup(std::move(lookup)), m_bound(bound) {}

Resolution Resolver::resolve(const QByteArray& host, Family family, const StopSignal* stop,
                             Clock::time_point deadline) const {
    // This comes before the stop and busy checks, so a numeric host is answered even while the
    // station stops or the name service is silent.
    if (isNumericHost(host)) {
        Resolution numeric;
        if (family == Family::Any) {
            numeric.addresses.append(withoutBrackets(host));
            return numeric;
        }
        // The classic forms ("127.1", "0x7f.0.0.1") in dotted-decimal; an IPv6 address has no IPv4 address.
        in_addr address{};
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_aton(host.constData(), &address) == 0 ||
            ::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
            return Resolution::failed(Resolution::kNoAddress, LookupCause::NoIPv4Address, host);
        }
        numeric.addresses.append(QByteArray(text));
        return numeric;
    }
    if (isRaised(stop)) {
        return Resolution::failed(Resolution::kStopped, LookupCause::Stopped, host);
    }
    if (g_abandonedLookups.load() >= kMaxAbandonedLookups) {
        return Resolution::failed(Resolution::kBusy, LookupCause::Busy, host);
    }
    const Clock::time_point start = Clock::now();
    // The earlier limit wins: with a bound of 2000 ms, a deadline 500 ms away ends the wait after
    // 500 ms, and the default deadline leaves the bound in force.
    deadline = std::min(deadline, start + m_bound);

    auto state = std::make_shared<LookupState>();
    try {
        // The thread may outlive both this call and the resolver, so it holds its own copies and a
        // share of the state, and no reference to either.
        std::thread([state, lookup = m_lookup, host, family] {
            Resolution result = lookup(host, family);
            std::lock_guard lock(state->mutex);
            if (state->abandoned) {
                g_abandonedLookups.fetch_sub(1);
                return;
            }
            state->result.emplace(std::move(result));
            state->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return Resolution::failed(Resolution::kBusy, LookupCause::NoResources, host);
    }

    std::unique_lock lock(state->mutex);
    for (;;) {
        // The result is looked at before the stop signal and the clock, so an answer that has
        // already arrived is returned even when time is up. It also covers a notification sent
        // before the wait began.
        if (state->result) {
            return *std::move(state->result);
        }
        const Clock::time_point now = Clock::now();
        const bool stopped = isRaised(stop);
        if (stopped || now >= deadline) {
            state->abandoned = true;
            // The count goes up while the mutex is still held. The thread must take that mutex to
            // see abandoned, so its decrement cannot come first and take the count below zero.
            g_abandonedLookups.fetch_add(1);
            if (stopped) {
                return Resolution::failed(Resolution::kStopped, LookupCause::Stopped, host);
            }
            Resolution timedOut = Resolution::failed(Resolution::kTimedOut, LookupCause::TimedOut, host);
            timedOut.failure.withValues(std::chrono::duration_cast<milliseconds>(now - start).count(), m_bound.count());
            return timedOut;
        }
        // Raising the stop signal does not notify this condition, so a wait with a signal wakes
        // every 25 ms to look; without one it sleeps until the deadline. An early wake only runs
        // the checks again.
        const Clock::time_point wake = stop != nullptr ? std::min(deadline, now + kStopSlice) : deadline;
        state->done.wait_until(lock, wake);
    }
}

}  // namespace station
