#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace station {

// Tells the service manager that started the station (a systemd unit of Type=notify) that it is ready, that its
// window's thread still runs, and that it stops. The watchdog's ticks come from a timer of the thread the object
// lives on, the window's, so that a window that hangs stops them and the manager restarts the station; a worker
// that still runs beside a hung window does not keep it alive. Without NOTIFY_SOCKET in the environment (started by
// hand, from an autostart entry, by a test) it does nothing.
class ServiceWatchdog : public QObject {
    Q_OBJECT

public:
    explicit ServiceWatchdog(QObject* parent = nullptr);

    // Whether a service manager listens for the station's notices.
    bool isManaged() const { return m_managed; }
    // Between two ticks: half the period the manager allows (WatchdogSec=); zero when it keeps no watchdog on this
    // process.
    std::chrono::milliseconds interval() const;

    // READY=1, then the ticks (WATCHDOG=1) start.
    void ready();
    // STOPPING=1; the ticks end.
    void stopping();

private:
    void notify(const char* state);

    bool m_managed = false;
    QTimer m_timer;
};

}  // namespace station
