#pragma once

#include "clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace station {

// A clock that moves only when the test moves it; both of its times move together. Safe to read from workers.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 22), QTime(7, 0)))
        : m_wall(std::move(start)), m_monotonic(std::chrono::hours(24)) {}

    QDateTime now() const override {
        QMutexLocker lock(&m_mutex);
        return m_wall;
    }
    Monotonic monotonicNow() const override {
        QMutexLocker lock(&m_mutex);
        return m_monotonic;
    }

    void advance(std::chrono::milliseconds by) {
        QMutexLocker lock(&m_mutex);
        m_wall = m_wall.addMSecs(by.count());
        m_monotonic += by;
    }
    // Sets the wall clock alone, as an operator or a time service would; the monotonic time goes on unchanged.
    void setWallTime(QDateTime at) {
        QMutexLocker lock(&m_mutex);
        m_wall = std::move(at);
    }

private:
    mutable QMutex m_mutex;
    QDateTime m_wall;
    Monotonic m_monotonic;
};

}  // namespace station
