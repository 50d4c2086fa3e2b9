#pragma once

#include "clock.h"
#include "indicator_view.h"
#include "log_box.h"
#include "settings.h"
#include "station_state.h"
#include "terminal_link.h"
#include "terminal_place.h"

#include <QDateTime>
#include <QObject>

#include <optional>

namespace station {

// What went wrong with the link, as the supervision last saw it: the connects that failed since the link was last
// up (a link made clears them), and how the last link ended (kept, so that a link another client keeps taking is
// told while it comes back in between).
struct LinkTrouble {
    int failedConnects = 0;                             // in a row, since the last link up (or the start)
    TerminalStatus lastFailure = TerminalStatus::ok();  // the last failed connect's
    QDateTime failingSince;                             // the first of those connects; invalid while none failed
    std::optional<DisconnectReason> lastDrop;           // how the last link ended; none before a first link ended
    QDateTime droppedAt;
    bool operator==(const LinkTrouble&) const = default;
};

// Keeps one terminal's link up without the operator: connects when the indicators show the terminal answering pings
// while its link is down, re-arms event delivery, and logs the terminal's disconnected and key events (its link
// lines naming it when the station has several). The schedule calls one method per tick and the terminal's site one
// per event; the link does the waiting beside the window and its outcome comes back here. It writes the link's
// state to the live state only, at the terminal's place: the indicators follow from there.
class ConnectionSupervisor : public QObject {
    Q_OBJECT

public:
    // `clock` stamps the link's trouble; it must outlive the supervisor.
    ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state, ActivityLog& log,
                         TerminalPlace place, const Clock& clock = Clock::system(), QObject* parent = nullptr);
    // The first terminal of the settings.
    ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state, ActivityLog& log,
                         const Settings& settings, const Clock& clock = Clock::system(), QObject* parent = nullptr);

    void onConnectTick();  // Timer3
    void onRearmTick();    // Timer1
    void onDisconnected(DisconnectReason reason = DisconnectReason::NoGoodbye);
    void onKey(int keyCode);

    // Why the link is down, for the window's status line and tooltip.
    const LinkTrouble& trouble() const { return m_trouble; }

signals:
    // A connect made the link up: the first since the start, or one after a lost link.
    void linkUp();

private:
    void onConnected(const TerminalStatus& status);

    TerminalLink& m_link;
    const IndicatorView& m_indicators;
    LiveState& m_state;
    ActivityLog& m_log;
    TerminalPlace m_place;
    const Clock& m_clock;
    LinkTrouble m_trouble;
};

}  // namespace station
