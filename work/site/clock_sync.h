#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "progress_view.h"
#include "server_requests.h"
#include "settings.h"
#include "terminal_link.h"
#include "terminal_place.h"

#include <QList>
#include <QObject>

namespace station {

// One terminal as the clock sync sees it: where it is, and the link that sets its clock.
struct ClockSite {
    TerminalPlace place;
    TerminalLink* link = nullptr;
};

// Sets the terminals' clocks from the server's clock when the operator asks (Command4). Both waits go beside the
// window behind a progress view: the server's time (ServerRequests; the operator may cancel it), then each
// terminal's fresh connect and its clock (TerminalLink, which is let finish).
class ClockSync : public QObject {
    Q_OBJECT

public:
    // `sites` in the order they are set; one at least.
    ClockSync(QList<ClockSite> sites, ServerRequests& server, IndicatorView& indicators, OperatorPrompt& prompt,
              ProgressView& progress, ActivityLog& log, QObject* parent = nullptr);
    // The first terminal of the settings, set through `link`.
    ClockSync(const Settings& settings, TerminalLink& link, ServerRequests& server, IndicatorView& indicators,
              OperatorPrompt& prompt, ProgressView& progress, ActivityLog& log, QObject* parent = nullptr);

    // Asks first; on No nothing happens. Runs only while the indicators show the server answering and a terminal's
    // link up: the server's time is read first, then, when it is a real time within the terminal's calendar, each
    // terminal whose link shows up is connected afresh and its clock set, in turn, in one progress view; the
    // operator is told at the end what each came to. Asked while a sync is on its way, it does nothing.
    void syncClock();
    bool isRunning() const { return m_step != Step::Idle; }

signals:
    // The work has ended and the operator has been told.
    void finished();
    // A terminal's clock (its place in the sites' list) was set to the time.
    void clockSet(int terminal, const station::CivilTime& time);

private:
    enum class Step { Idle, AskingServer, SettingClock };
    // What setting one terminal's clock came to; not asked when its link did not show up.
    struct SiteResult {
        bool asked = false;
        TerminalStatus connected = TerminalStatus::ok();
        TerminalStatus set = TerminalStatus::ok();
    };

    void onServerTime(const StatusOr<ServerTime>& time);
    void setNext();
    void onClockSet(int site, const TerminalStatus& connected, const TerminalStatus& set);
    void finish();
    void conclude(const QString& message);
    // The message for the operator once the terminal was asked.
    static QString outcomeText(const CivilTime& time, const TerminalStatus& connected, const TerminalStatus& set);
    // " Pintu Utara (10.0.0.5), 1 dari 3" with several terminals, nothing with one.
    QString whichTerminal(int site) const;
    // The operator's words name the terminals: the station has several.
    bool named() const { return m_sites.size() > 1 || m_sites.first().place.named; }

    QList<ClockSite> m_sites;
    ServerRequests& m_server;
    IndicatorView& m_indicators;
    OperatorPrompt& m_prompt;
    ProgressView& m_progress;
    ActivityLog& m_log;
    Step m_step = Step::Idle;
    CivilTime m_time;
    QList<SiteResult> m_results;  // of the setting under way, one a terminal come to
};

}  // namespace station
