#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "settings.h"
#include "station_state.h"
#include "terminal_control.h"

namespace station {

// Keeps the terminal link up without the operator: connects when the terminal answers pings while the link is
// marked down, re-arms event delivery, and logs the control's disconnected and key events. The window calls one
// method per tick or event; nothing here waits on a timer.
class ConnectionSupervisor {
public:
    ConnectionSupervisor(TerminalControl& terminal, IndicatorView& indicators, LiveState& state, ActivityLog& log,
                         const Settings& settings);

    void onConnectTick();  // Timer3
    void onRearmTick();    // Timer1
    void onDisconnected();
    void onKey(int keyCode);
    void onUnload();

private:
    TerminalControl& m_terminal;
    IndicatorView& m_indicators;
    LiveState& m_state;
    ActivityLog& m_log;
    const Settings& m_settings;
};

}  // namespace station
