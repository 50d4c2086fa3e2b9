#pragma once

#include "indicator_boxes.h"
#include "log_box.h"
#include "settings.h"
#include "status_words.h"
#include "terminal_control.h"

namespace station {

// Keeps the terminal link up without the operator: connects when the terminal answers pings while the link is
// marked down, re-arms event delivery, and logs the control's disconnected and key events. The window calls one
// method per tick or event; nothing here waits on a timer.
class ConnectionSupervisor {
public:
    ConnectionSupervisor(TerminalControl& terminal, IndicatorBoxes& boxes, StatusWords& words, ActivityLog& log,
                         const Settings& settings);

    void onConnectTick();  // Timer3
    void onRearmTick();    // Timer1
    void onDisconnected();
    void onKey(int keyCode);
    void onUnload();

private:
    TerminalControl& m_terminal;
    IndicatorBoxes& m_boxes;
    StatusWords& m_words;
    ActivityLog& m_log;
    const Settings& m_settings;
};

}  // namespace station
