/*
 * Pairs an atomic flag with an eventfd, so that a stop reaches both loops that look at the flag
 * and threads blocked in poll(). raise() sets the flag before it writes, so a thread woken by the
 * descriptor finds it set. waitFor() does not read the counter back, which leaves the descriptor
 * readable for other waiters.
 */
#include "stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <thread>

namespace station {

StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void StopSignal::raise() {
    m_raised.store(true, std::memory_order_release);
    if (m_fd >= 0) {
        const std::uint64_t one = 1;
        // Only readability matters: a full counter (never reached) would still be readable.
        (void)!::write(m_fd, &one, sizeof one);
    }
}

bool StopSignal::waitFor(std::chrono::milliseconds timeout) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!raised()) {
        // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Without a descriptor the flag is looked at every 20 ms at most.
        if (m_fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
            continue;
        }
        pollfd watch{m_fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
        }
    }
    return true;
}

}  // namespace station
