#pragma once

#include <atomic>
#include <chrono>

namespace station {

// Raised once when the station stops, and watched by every wait that runs beside the window: a worker that polls a
// socket adds fd() to its poll set, one that waits on something else looks at raised() between short slices. So a
// stop ends a slow request, lookup or echo within moments instead of its full time-out.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // From any thread, any number of times.
    void raise();
    bool raised() const { return m_raised.load(std::memory_order_acquire); }
    // Readable from the moment the signal is raised; -1 when the system had no descriptor to give.
    int fd() const { return m_fd; }
    // Waits up to the timeout; true when the signal was raised (before or meanwhile).
    bool waitFor(std::chrono::milliseconds timeout) const;

private:
    std::atomic<bool> m_raised{false};
    int m_fd = -1;
};

// True when the signal exists and is raised: waits take an optional signal.
inline bool isRaised(const StopSignal* stop) {
    return stop != nullptr && stop->raised();
}

}  // namespace station
