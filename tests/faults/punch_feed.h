#pragma once

#include "fault_rig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>

#include <chrono>
#include <functional>

namespace station::testing {

// The terminal's stored log before a test: `count` distinct punches from `first` on.
QList<Punch> preloadedLog(int count, const QDateTime& first);

// Employees punching at the terminal while the test waits: one new punch every interval.
class PunchFeed {
public:
    PunchFeed(SimTerminal& sim, std::chrono::milliseconds interval) : m_sim(sim), m_interval(interval) {}

    // Makes the next punch when its time has come, for a test that runs the event loop itself.
    void tick();
    // Punches on while the event loop runs, until the condition holds or the time is up; the condition's last value.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void runFor(std::chrono::milliseconds duration);
    qsizetype made() const { return m_made.size(); }

private:
    SimTerminal& m_sim;
    std::chrono::milliseconds m_interval;
    QList<Punch> m_made;
    QElapsedTimer m_sinceLast;
};

}  // namespace station::testing
