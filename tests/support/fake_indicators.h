#pragma once

#include "indicator_view.h"

namespace station::testing {

// The main window's indicators as a plain state, as they show right after start-up: nothing checked, link down.
// They follow nothing by themselves: a test that needs the link shown up at a connect uses ShownState.
struct FakeIndicators : IndicatorView {
    StationState shown;

    StationState shownState() const override { return shown; }

    // The indicators after a repaint that found the peer answering, or not.
    void showServer(bool answering) { shown.server.reach = answering ? Reach::Up : Reach::Down; }
    void showTerminal(bool answering) { shown.terminals[0].reach.reach = answering ? Reach::Up : Reach::Down; }
};

}  // namespace station::testing
