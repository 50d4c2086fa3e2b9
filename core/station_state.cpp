/*
 * Keeps the live state of the terminals and the server and announces its changes. Each setter
 * alters a copy and hands it to update, which stores it and emits stateChanged only when it
 * differs.
 */
#include "station_state.h"

#include <algorithm>

namespace station {
namespace {

// While the reach stays the same the old start time wins: Up since 08:00 and Up again at 08:05
// keeps 08:00. A new reach without a time gets the present one, unless it is Unknown.
PeerState carried(PeerState next, const PeerState& previous, const Clock& clock) {
    if (next.reach == previous.reach && previous.since.isValid()) {
        next.since = previous.since;
    } else if (!next.since.isValid() && next.reach != Reach::Unknown) {
        next.since = clock.now();
    }
    return next;
}

}  // namespace

bool StationState::everyTerminalAnswers() const {
    return std::all_of(terminals.begin(), terminals.end(),
                       [](const TerminalState& terminal) { return terminal.reach.reach == Reach::Up; });
}

bool StationState::everyLinkUp() const {
    return std::all_of(terminals.begin(), terminals.end(),
                       [](const TerminalState& terminal) { return terminal.linkUp; });
}

void LiveState::setTerminal(int terminal, PeerState peer) {
    if (terminal < 0 || terminal >= m_state.terminals.size()) {
        return;
    }
    StationState next = m_state;
    next.terminals[terminal].reach = carried(std::move(peer), m_state.terminals[terminal].reach, m_clock);
    update(next);
}

void LiveState::setServer(PeerState peer) {
    StationState next = m_state;
    next.server = carried(std::move(peer), m_state.server, m_clock);
    update(next);
}

// An unchanged link returns before linkSince is stamped, so that time stays the last real change.
void LiveState::setTerminalLinkUp(int terminal, bool up) {
    if (terminal < 0 || terminal >= m_state.terminals.size() || up == m_state.terminals[terminal].linkUp) {
        return;
    }
    StationState next = m_state;
    next.terminals[terminal].linkUp = up;
    next.terminals[terminal].linkSince = m_clock.now();
    update(next);
}

// A count of 0 or less still gives one terminal.
void LiveState::reset(int terminals) {
    StationState fresh;
    TerminalState terminal;
    terminal.linkSince = m_clock.now();  // down since the start
    fresh.terminals = QList<TerminalState>(std::max(terminals, 1), terminal);
    update(fresh);
}

void LiveState::update(const StationState& next) {
    if (next == m_state) {
        return;
    }
    // Stored before the signal, so a handler that asks for the state gets the new one.
    m_state = next;
    emit stateChanged(m_state);
}

}  // namespace station
