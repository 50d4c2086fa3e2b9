#pragma once

#include "log_box.h"

#include <QWidget>

namespace station {

class LogBoxWidget;

// Form3, the hidden monitor window: its log box Text1, where every check's line goes. It is never shown; the checks
// (ReachabilityChecks) and their two timers (the station's schedule) live outside it, and reach the rest of the
// station only through the station's state.
class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    explicit MonitorWindow(QWidget* parent = nullptr);
    ~MonitorWindow() override;

    // The monitor log.
    LogBox& monitorLog() const;

private:
    LogBoxWidget* m_text1;
};

}  // namespace station
