#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "server_time.h"
#include "settings.h"
#include "terminal_control.h"

namespace station {

// Sets the terminal's clock from the server's clock when the operator asks (Command4).
class ClockSync {
public:
    ClockSync(const Settings& settings, TerminalControl& terminal, ServerTimeSource& server, IndicatorView& indicators,
              OperatorPrompt& prompt, ActivityLog& log);

    // Asks first; on No nothing happens. Runs only while the indicators show the link up and the server answering:
    // the server's time is read first, then, when it is a real time within the terminal's calendar, the terminal
    // is connected afresh and its clock set.
    void syncClock();

private:
    // Connects afresh and sets the clock; the message for the operator.
    QString setClock(const ServerTime& time);

    const Settings& m_settings;
    TerminalControl& m_terminal;
    ServerTimeSource& m_server;
    IndicatorView& m_indicators;
    OperatorPrompt& m_prompt;
    ActivityLog& m_log;
};

// True when the year is one the terminal's calendar holds (kTerminalFirstYear to kTerminalLastYear).
bool isInTerminalCalendar(const CivilTime& time);

}  // namespace station
