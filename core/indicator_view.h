#pragma once

#include "station_state.h"

namespace station {

// The main window's indicators as handlers see them. Handlers decide on what the indicators show, which is the
// station's state as of the last repaint (every 3.5 seconds), not on the live state: a change counts once the
// operator can see it. A link that a connect made shows at once. ShownState is the station's one.
class IndicatorView {
public:
    virtual ~IndicatorView() = default;
    virtual StationState shownState() const = 0;
};

}  // namespace station
