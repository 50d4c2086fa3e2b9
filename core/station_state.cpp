#include "station_state.h"

namespace station {
namespace {

PeerState carried(PeerState next, const PeerState& previous, const Clock& clock) {
    if (next.reach == previous.reach && previous.since.isValid()) {
        next.since = previous.since;
    } else if (!next.since.isValid() && next.reach != Reach::Unknown) {
        next.since = clock.now();
    }
    return next;
}

}  // namespace

void LiveState::setTerminal(PeerState peer) {
    StationState next = m_state;
    next.terminal = carried(std::move(peer), m_state.terminal, m_clock);
    update(next);
}

void LiveState::setServer(PeerState peer) {
    StationState next = m_state;
    next.server = carried(std::move(peer), m_state.server, m_clock);
    update(next);
}

void LiveState::setTerminalLinkUp(bool up) {
    if (up == m_state.terminalLinkUp) {
        return;
    }
    StationState next = m_state;
    next.terminalLinkUp = up;
    next.linkSince = m_clock.now();
    update(next);
}

void LiveState::reset() {
    StationState fresh;
    fresh.linkSince = m_clock.now();  // down since the start
    update(fresh);
}

void LiveState::update(const StationState& next) {
    if (next == m_state) {
        return;
    }
    m_state = next;
    emit stateChanged(m_state);
}

}  // namespace station
