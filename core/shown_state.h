#pragma once

#include "indicator_view.h"
#include "station_state.h"

#include <QObject>

namespace station {

// The station's state as the indicators show it: the live state as of the last repaint. It is the one copy that
// handlers decide on (a change counts once the operator can see it) and the one the main window paints; the window
// keeps none of its own. Lives on the window's thread; the live state must outlive it.
class ShownState : public QObject, public IndicatorView {
    Q_OBJECT

public:
    explicit ShownState(const LiveState& live, QObject* parent = nullptr);

    StationState shownState() const override { return m_shown; }

    // Timer5: the live state becomes the shown one, even when nothing changed (the window repaints the boxes).
    void repaintIndicators();

signals:
    // A repaint has shown the state; `before` is what the boxes showed until then.
    void repainted(const station::StationState& before, const station::StationState& now);
    // A terminal's link just made shows at once, before the next repaint; a lost one waits for it like every other
    // change.
    void linkShownUp(int terminal);

private:
    void follow(const StationState& live);

    const LiveState& m_live;
    StationState m_shown;
};

}  // namespace station
