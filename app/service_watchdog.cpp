/*
 * Sends the station's life signs to systemd through sd_notify. The constructor only works out the
 * tick interval; ready starts the timer and stopping ends it, and every notice passes through
 * notify, which drops it when the process is not managed.
 */
#include "service_watchdog.h"

#include <QLoggingCategory>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace station {
namespace {

Q_LOGGING_CATEGORY(lcService, "station.service")

}  // namespace

ServiceWatchdog::ServiceWatchdog(QObject* parent)
    : QObject(parent), m_managed(!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET")) {
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
    std::uint64_t periodUs = 0;
    // The period is the manager's, for this process only (WATCHDOG_PID), and ticking at half of it leaves a whole
    // half for a tick that comes late.
    if (m_managed && sd_watchdog_enabled(0, &periodUs) > 0 && periodUs > 0) {
        // A period of 30,000,000 microseconds gives a tick every 15,000 ms. One under 2,000 would
        // round down to zero, which makes a timer fire without pause and reads as no watchdog in
        // interval, hence the floor of 1 ms.
        m_timer.setInterval(std::max<std::chrono::milliseconds>(
            std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(periodUs / 2))));
    }
}

std::chrono::milliseconds ServiceWatchdog::interval() const {
    return m_managed && m_timer.interval() > 0 ? m_timer.intervalAsDuration() : std::chrono::milliseconds(0);
}

void ServiceWatchdog::ready() {
    notify("READY=1");
    if (interval().count() > 0) {
        qCInfo(lcService, "watchdog: a notice every %lld ms", static_cast<long long>(interval().count()));
        m_timer.start();
    }
}

void ServiceWatchdog::stopping() {
    // Stopped first, so no tick follows the stopping notice.
    m_timer.stop();
    notify("STOPPING=1");
}

void ServiceWatchdog::notify(const char* state) {
    if (!m_managed) {
        return;
    }
    const int sent = sd_notify(0, state);
    // sd_notify reports failure as a negative errno, so the sign is turned for strerror.
    if (sent < 0) {
        qCWarning(lcService, "cannot tell the service manager %s: %s", state, std::strerror(-sent));
    }
}

}  // namespace station
