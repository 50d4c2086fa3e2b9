#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "settings.h"
#include "station_state.h"
#include "terminal_link.h"

#include <QObject>

namespace station {

// Keeps the terminal link up without the operator: connects when the indicators show the terminal answering pings
// while the link is down, re-arms event delivery, and logs the terminal's disconnected and key events. The schedule
// calls one method per tick and the station one per event; the link does the waiting beside the window and its
// outcome comes back here. It writes the link's state to the live state only: the indicators follow from there.
class ConnectionSupervisor : public QObject {
    Q_OBJECT

public:
    ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state, ActivityLog& log,
                         const Settings& settings, QObject* parent = nullptr);

    void onConnectTick();  // Timer3
    void onRearmTick();    // Timer1
    void onDisconnected();
    void onKey(int keyCode);

signals:
    // A connect made the link up: the first since the start, or one after a lost link.
    void linkUp();

private:
    void onConnected(const TerminalStatus& status);

    TerminalLink& m_link;
    const IndicatorView& m_indicators;
    LiveState& m_state;
    ActivityLog& m_log;
    const Settings& m_settings;
};

}  // namespace station
