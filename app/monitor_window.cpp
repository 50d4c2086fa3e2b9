/*
 * Hosts the reachability checks: two timers drive the monitor, which starts its checks through
 * BackgroundChecks and gets each result back by signal. The objects behind this live from load to
 * unload, while the window, its log box and its timers last longer. The timers may therefore run
 * only between those two calls.
 */
#include "monitor_window.h"

#include "background_checks.h"
#include "linux_ping_platform.h"
#include "log_box_widget.h"
#include "ping_ipv4.h"
#include "reachability_monitor.h"
#include "twips.h"

#include <QTimer>

namespace station {
// The timers are created stopped, because their slots use m_monitor without a null test and it
// does not exist until load.
MonitorWindow::MonitorWindow(const Settings& settings, QString serverHost, LiveState& state, ActivityLog& activityLog,
                             QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_settings(settings),
      m_serverHost(std::move(serverHost)),
      m_state(state),
      m_activityLog(activityLog),
      m_text1(new LogBoxWidget(QString(), this)),
      m_timer1(new QTimer(this)),
      m_timer2(new QTimer(this)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Koneksitas"));
    move(px(4125), px(2520));
    setFixedSize(px(2760), px(4095));

    // This box was created with an empty source, so its lines are not copied to the service log.
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(px(240), px(120), px(2295), px(3135));

    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer1->setInterval(kCheckIntervalMs);
    m_timer2->setInterval(kCheckIntervalMs);
    connect(m_timer1, &QTimer::timeout, this, [this] { m_monitor->onTerminalTick(); });
    connect(m_timer2, &QTimer::timeout, this, [this] { m_monitor->onServerTick(); });
}

MonitorWindow::~MonitorWindow() {
    unload();
}

void MonitorWindow::load() {
    // A repeated load keeps the running monitor; after an unload the set is built anew.
    if (m_monitor) {
        return;
    }
    m_platform = std::make_unique<LinuxPingPlatform>();
    m_pinger = std::make_unique<PingIPv4>(*m_platform);
    m_checks = std::make_unique<BackgroundChecks>();
    // The monitor receives the pinger by reference and a raw pointer to the checks, so both must
    // outlive it.
    m_monitor = std::make_unique<ReachabilityMonitor>(
        m_settings, m_serverHost, m_state, *m_text1, m_activityLog, *m_pinger,
        [checks = m_checks.get()](Check check, const QString& hostText) { checks->start(check, hostText); });
    connect(m_checks.get(), &BackgroundChecks::checkDone, this, [this](Check check, const CheckResult& result) {
        // A result delivered once the monitor is gone is dropped.
        if (m_monitor) {
            m_monitor->finishCheck(check, result);
        }
    });
    m_monitor->onLoad();
    m_timer1->start();
    m_timer2->start();
}

void MonitorWindow::unload() {
    // Goes from the callers down: ticks end first, then the checks stop, and the monitor is
    // destroyed before the objects it was given. Every step accepts an unloaded window, so the
    // destructor can repeat it.
    m_timer1->stop();
    m_timer2->stop();
    if (m_checks) {
        m_checks->stop();
    }
    m_monitor.reset();
    m_checks.reset();
    m_pinger.reset();
    m_platform.reset();
}

}  // namespace station
