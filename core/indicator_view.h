#pragma once

#include "station_state.h"

namespace station {

// The main window's indicators as handlers see them. Handlers decide on what the indicators show, which is the
// station's state as of the window's last repaint (every 3.5 seconds), not on the live state: a change counts once
// the operator can see it.
class IndicatorView {
public:
    virtual ~IndicatorView() = default;
    virtual StationState shownState() const = 0;
    // A connect that succeeded shows the link up at once, before the next repaint.
    virtual void showLinkUp() = 0;
};

}  // namespace station
