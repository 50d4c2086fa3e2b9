/*
 * Turns a host name into numeric address text without letting a slow system resolver hold the
 * caller past its deadline. A resolve call runs the blocking lookup on a detached thread and waits
 * on state the two share. Under that state's mutex one of two outcomes is settled: the thread
 * stores its result, or the caller marks the lookup abandoned. Abandoned lookups are counted
 * process-wide, and that count decides whether a new one may start.
 */
#include "host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace station {
namespace {

// Abandoned lookups still running. A silent DNS server holds each for about ten seconds; a few at a time is
// all a station ever needs, since it makes one request at a time.
constexpr int kMaxAbandonedLookups = 4;
std::atomic<int> g_abandonedLookups{0};

// What the caller and its lookup thread share; whoever finishes last frees it.
struct LookupState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<StatusOr<QList<QByteArray>>> result;
    bool abandoned = false;
};

QByteArray withoutBrackets(const QByteArray& host) {
    return host.startsWith('[') && host.endsWith(']') ? host.mid(1, host.size() - 2) : host;
}

}  // namespace

StatusOr<QList<QByteArray>> HostLookup::systemLookup(const QByteArray& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type, such as
    // stream and datagram.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (code != 0) {
        return Status::error(QStringLiteral("nama %1 tidak ditemukan (%2)")
                                 .arg(QString::fromUtf8(host), QString::fromLocal8Bit(::gai_strerror(code))));
    }
    QList<QByteArray> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = a->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        // The family is tested first, since raw was cast as IPv4 for everything that is not IPv6.
        // Repeats are dropped and the resolver's order is kept.
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            ::inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr && !addresses.contains(text)) {
            addresses.append(QByteArray(text));
        }
    }
    ::freeaddrinfo(found);
    if (addresses.isEmpty()) {
        return Status::error(QStringLiteral("nama %1 tidak punya alamat").arg(QString::fromUtf8(host)));
    }
    return addresses;
}

bool HostLookup::isNumericHost(const QByteArray& host) {
    // AI_NUMERICHOST never sends a query: it only parses the text, with the same rules the connect will use.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const QByteArray bare = withoutBrackets(host);
    if (bare.isEmpty() || ::getaddrinfo(bare.constData(), nullptr, &hints, &found) != 0) {
        return false;
    }
    ::freeaddrinfo(found);
    return true;
}

HostLookup::HostLookup(Function lookup) : m_lookup(std::move(lookup)) {}

StatusOr<QList<QByteArray>> HostLookup::resolve(const QByteArray& host, std::chrono::milliseconds timeout) const {
    const QString hostText = QString::fromUtf8(host);
    // With four still running this fails at once; when one of them ends the count is three and a
    // lookup may start again.
    if (g_abandonedLookups.load() >= kMaxAbandonedLookups) {
        return Status::error(
            QStringLiteral("nama %1 belum dapat dicari: pencarian sebelumnya belum selesai").arg(hostText));
    }
    auto state = std::make_shared<LookupState>();
    try {
        std::thread([state, lookup = m_lookup, host] {
            // The lookup runs before the mutex is taken: a caller whose wait times out must
            // reacquire that mutex to return.
            StatusOr<QList<QByteArray>> result = lookup(host);
            std::lock_guard lock(state->mutex);
            // The caller sets the flag and raises the counter under this same mutex, so the lookup
            // has already been counted here and is subtracted once.
            if (state->abandoned) {
                g_abandonedLookups.fetch_sub(1);
                return;
            }
            state->result.emplace(std::move(result));
            state->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return Status::error(QStringLiteral("nama %1 tidak dapat dicari: sistem kehabisan sumber daya").arg(hostText));
    }
    std::unique_lock lock(state->mutex);
    // The predicate is checked before waiting and again at the deadline, so a result stored before
    // the wait began, or just as time ran out, is still returned.
    if (!state->done.wait_for(lock, timeout, [&] { return state->result.has_value(); })) {
        state->abandoned = true;
        g_abandonedLookups.fetch_add(1);
        return Status::error(QStringLiteral("nama %1 tidak ditemukan dalam %2 ms").arg(hostText).arg(timeout.count()));
    }
    return *std::move(state->result);
}

}  // namespace station
