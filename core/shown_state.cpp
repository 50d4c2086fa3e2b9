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
    // Only the connection supervision makes a link up, right after a connect succeeded. The terminals not shown yet
    // (a reset to more of them) show as unchecked until the repaint.
    m_shown.terminals.resize(live.terminals.size());
    for (int terminal = 0; terminal < live.terminals.size(); ++terminal) {
        if (live.terminals[terminal].linkUp && !m_shown.terminals[terminal].linkUp) {
            m_shown.terminals[terminal].linkUp = true;
            emit linkShownUp(terminal);
        }
    }
}

}  // namespace station
