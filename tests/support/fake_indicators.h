#pragma once

#include "indicator_view.h"

namespace station::testing {

// The main window's indicators as a plain state, as they show right after start-up: nothing checked, link down.
struct FakeIndicators : IndicatorView {
    StationState shown;
    int linkShownUp = 0;  // how often a connect showed the link up

    StationState shownState() const override { return shown; }
    void showLinkUp() override {
        shown.terminalLinkUp = true;
        ++linkShownUp;
    }

    // The indicators after a repaint that found the peer answering, or not.
    void showServer(bool answering) { shown.server.reach = answering ? Reach::Up : Reach::Down; }
    void showTerminal(bool answering) { shown.terminal.reach = answering ? Reach::Up : Reach::Down; }
};

}  // namespace station::testing
