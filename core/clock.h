#pragma once

#include <QDateTime>

#include <chrono>

namespace station {

// Where the station reads the time: the wall clock for what it records, shows and reports, the monotonic one for
// bounds and periods. One seam, so that a test moves a fake clock instead of sleeping or allowing slack.
// Implementations are read from any thread.
class Clock {
public:
    using Monotonic = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Local wall time.
    virtual QDateTime now() const = 0;
    // Only differences of these mean anything; they never go back.
    virtual Monotonic monotonicNow() const = 0;

    qint64 secondsSinceEpoch() const { return now().toSecsSinceEpoch(); }

    // The machine's clocks; lives as long as the program.
    static const Clock& system();
};

}  // namespace station
