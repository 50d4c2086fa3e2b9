#include "shown_state.h"

namespace station {

ShownState::ShownState(const LiveState& live, QObject* parent) : QObject(parent), m_live(live) {
    connect(&m_live, &LiveState::stateChanged, this, &ShownState::follow);
}

void ShownState::repaintIndicators() {
    const StationState before = m_shown;
    m_shown = m_live.state();
    emit repainted(before, m_shown);
}

void ShownState::follow(const StationState& live) {
    // Only the connection supervision makes the link up, right after a connect succeeded.
    if (live.terminalLinkUp && !m_shown.terminalLinkUp) {
        m_shown.terminalLinkUp = true;
        emit linkShownUp();
    }
}

}  // namespace station
