#pragma once

#include "back_fill.h"
#include "connection_supervisor.h"
#include "indicator_view.h"
#include "log_access.h"
#include "log_box.h"
#include "settings.h"
#include "station_state.h"
#include "terminal_link.h"
#include "terminal_place.h"

#include <QString>

#include <memory>

namespace station {

// One terminal of the station and what is its own: where it is and what it is called (TerminalPlace), its link on
// a thread of its own, the supervision that keeps the link up and logs its events, who reads its log, and the
// back-fill after each of its link ups. Its reach and its link are its entry of the live state, written by the
// monitor's check of it and by its supervision. The station holds one per terminal of its settings; the live
// capture takes the punches of all of them, and the operator's download and clock sync go over them in turn.
class TerminalSite {
public:
    // Everything given must outlive the site. Nothing is asked of the terminal yet.
    TerminalSite(TerminalPlace place, const TerminalLink::Factory& makeTerminal, const QString& stationFolder,
                 const Settings& settings, const IndicatorView& indicators, LiveState& state, ActivityLog& log);
    ~TerminalSite();
    TerminalSite(const TerminalSite&) = delete;
    TerminalSite& operator=(const TerminalSite&) = delete;

    const TerminalPlace& place() const { return m_place; }
    TerminalLink& link() const { return *m_link; }
    ConnectionSupervisor& supervisor() const { return *m_supervisor; }
    LogAccess& logAccess() const { return *m_access; }
    BackFill& backFill() const { return *m_backFill; }

    // Its ticks: Form1's Timer3 and Timer1, for this terminal.
    void onConnectTick() { m_supervisor->onConnectTick(); }
    void onRearmTick() { m_supervisor->onRearmTick(); }

private:
    TerminalPlace m_place;
    std::unique_ptr<TerminalLink> m_link;  // first: everything after it uses it
    std::unique_ptr<ConnectionSupervisor> m_supervisor;
    std::unique_ptr<LogAccess> m_access;
    std::unique_ptr<BackFill> m_backFill;
};

}  // namespace station
