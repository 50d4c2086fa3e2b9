#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "progress_view.h"
#include "server_requests.h"
#include "settings.h"
#include "terminal_link.h"

#include <QObject>

namespace station {

// Sets the terminal's clock from the server's clock when the operator asks (Command4). Both waits go beside the
// window behind a progress view: the server's time (ServerRequests; the operator may cancel it), then the
// terminal's fresh connect and its clock (TerminalLink, which is let finish).
class ClockSync : public QObject {
    Q_OBJECT

public:
    ClockSync(const Settings& settings, TerminalLink& link, ServerRequests& server, IndicatorView& indicators,
              OperatorPrompt& prompt, ProgressView& progress, ActivityLog& log, QObject* parent = nullptr);

    // Asks first; on No nothing happens. Runs only while the indicators show the link up and the server answering:
    // the server's time is read first, then, when it is a real time within the terminal's calendar, the terminal
    // is connected afresh and its clock set. Asked while a sync is on its way, it does nothing.
    void syncClock();
    bool isRunning() const { return m_step != Step::Idle; }

signals:
    // The work has ended and the operator has been told.
    void finished();
    // The terminal's clock was set to the time.
    void clockSet(const station::CivilTime& time);

private:
    enum class Step { Idle, AskingServer, SettingClock };

    void onServerTime(const StatusOr<ServerTime>& time);
    void onClockSet(const TerminalStatus& connected, const TerminalStatus& set);
    void conclude(const QString& message);
    // The message for the operator once the terminal was asked.
    static QString outcomeText(const CivilTime& time, const TerminalStatus& connected, const TerminalStatus& set);

    const Settings& m_settings;
    TerminalLink& m_link;
    ServerRequests& m_server;
    IndicatorView& m_indicators;
    OperatorPrompt& m_prompt;
    ProgressView& m_progress;
    ActivityLog& m_log;
    Step m_step = Step::Idle;
    CivilTime m_time;
};

}  // namespace station
