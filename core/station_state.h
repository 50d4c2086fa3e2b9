#pragma once

#include "clock.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace station {

// What the last reachability check of a peer found.
enum class Reach {
    Unknown,  // not checked yet
    Up,       // it answered
    Down,     // it did not, or its name has no address
};

// One peer as the station sees it: its reach and why, since when.
struct PeerState {
    enum class Failure { None, NoAnswer, NotResolved };

    Reach reach = Reach::Unknown;
    Failure failure = Failure::None;  // with Down
    bool startupCheck = false;        // the state comes from the check at start-up
    QString note;                     // what the last check found, in the operator's words; empty before the first
    QDateTime since;                  // when reach took its value; invalid while Unknown
    bool operator==(const PeerState&) const = default;
};

// One terminal as the station sees it: whether it answers its checks, and whether the link to it is up.
struct TerminalState {
    PeerState reach;
    bool linkUp = false;
    QDateTime linkSince;  // when linkUp took its value (the start, for a link not yet made)
    bool operator==(const TerminalState&) const = default;
};

// The station's state as a value: each terminal's reach and link, and the server's reach. The monitor and the link
// supervision write it (LiveState); the window shows it, and handlers decide on what the window shows.
struct StationState {
    // One per terminal of the settings, in their order; a station has one at least.
    QList<TerminalState> terminals{TerminalState{}};
    PeerState server;

    // Every terminal answers its checks; every terminal's link is up.
    bool everyTerminalAnswers() const;
    bool everyLinkUp() const;
    bool operator==(const StationState&) const = default;
};

// The one live StationState of a station, on the window's thread. Every change that alters the value raises
// stateChanged with the new value.
class LiveState : public QObject {
    Q_OBJECT

public:
    // Stamps each change's `since` from the clock, which must outlive the state.
    explicit LiveState(const Clock& clock = Clock::system(), QObject* parent = nullptr)
        : QObject(parent), m_clock(clock) {}

    const StationState& state() const { return m_state; }

    // A check's outcome; `since` is kept while the reach stays what it was. A terminal is named by its place in
    // the settings' list; one beyond the state's terminals is ignored.
    void setTerminal(int terminal, PeerState peer);
    void setServer(PeerState peer);
    void setTerminalLinkUp(int terminal, bool up);
    // The state of a station with that many terminals that has just started: nothing checked, every link down
    // since now.
    void reset(int terminals = 1);

signals:
    void stateChanged(const station::StationState& state);

private:
    void update(const StationState& next);

    const Clock& m_clock;
    StationState m_state;
};

}  // namespace station

Q_DECLARE_METATYPE(station::StationState)
