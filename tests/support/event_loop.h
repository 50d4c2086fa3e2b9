#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>

namespace station::testing {

// Runs the event loop until the condition holds or the time is up; the condition's last value.
inline bool spinUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Returns once every call queued to the target before this one has run (calls queued to one object run in the
// order they were queued): the end of a check that the target raised nothing more, without a fixed wait.
inline bool drainQueuedCalls(QObject& target) {
    bool ran = false;
    QMetaObject::invokeMethod(
        &target, [&ran] { ran = true; }, Qt::QueuedConnection);
    return spinUntil([&ran] { return ran; });
}

// Runs the event loop for a while, for checks that something does not happen.
inline void spinFor(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

}  // namespace station::testing
