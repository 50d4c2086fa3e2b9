#pragma once

#include "log_box.h"
#include "ping_ipv4.h"
#include "settings.h"
#include "station_state.h"

#include <QWidget>

#include <memory>

class QTimer;

namespace station {

class BackgroundChecks;
class LinuxPingPlatform;
class LogBoxWidget;
class ReachabilityMonitor;

// Form3, the hidden monitor window: its log box Text1 and its two 10-second timers, Timer1 for the terminal check
// and Timer2 for the server check. It is never shown; its checks reach the rest of the station only through the
// station's state. The load's check runs on the window's thread before the main window shows; the ticks' checks run
// beside it and their outcomes and lines are written here when they come back.
class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCheckIntervalMs = 10000;

    // Everything given must outlive the window. The server check pings serverHost (the server address's host).
    MonitorWindow(const Settings& settings, QString serverHost, LiveState& state, ActivityLog& activityLog,
                  QWidget* parent = nullptr);
    ~MonitorWindow() override;

    // The window's load: creates the pinger, checks the terminal once, starts both timers. Runs once until unload().
    void load();
    // Stops the timers, ends a check in progress (within moments) and releases the pingers.
    void unload();

private:
    const Settings& m_settings;
    QString m_serverHost;
    LiveState& m_state;
    ActivityLog& m_activityLog;
    LogBoxWidget* m_text1;
    QTimer* m_timer1;
    QTimer* m_timer2;
    std::unique_ptr<LinuxPingPlatform> m_platform;
    std::unique_ptr<PingIPv4> m_pinger;
    std::unique_ptr<BackgroundChecks> m_checks;
    std::unique_ptr<ReachabilityMonitor> m_monitor;
};

}  // namespace station
