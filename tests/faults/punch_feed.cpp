#include "punch_feed.h"

#include <algorithm>

namespace station::testing {

QList<Punch> preloadedLog(int count, const QDateTime& first) {
    QList<Punch> punches;
    punches.reserve(count);
    for (int i = 0; i < count; ++i) {
        punches.append(distinctPunch(i, first));
    }
    return punches;
}

void PunchFeed::tick() {
    if (m_sinceLast.isValid() && m_sinceLast.elapsed() < m_interval.count()) {
        return;
    }
    // A simulator that has not yet carried out the last punch (it saves its whole log after each, which a
    // sanitizer build makes slow) gets no new one: the feed never runs ahead of the terminal.
    if (m_sim.countOutput(QStringLiteral("punch ")) >= m_made.size()) {
        const Punch punch = distinctPunch(static_cast<int>(m_made.size()));
        m_sim.send(punch.command());
        m_made.append(punch);
        m_sinceLast.start();
    }
}

bool PunchFeed::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition()) {
            return true;
        }
        const qint64 left = timeout.count() - timer.elapsed();
        if (left <= 0) {
            return false;
        }
        tick();
        const qint64 untilNext = m_sinceLast.isValid() ? m_interval.count() - m_sinceLast.elapsed() : 0;
        pumpUntil(condition, std::chrono::milliseconds(std::clamp<qint64>(untilNext, 1, left)));
    }
}

void PunchFeed::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

}  // namespace station::testing
