#pragma once

#include <QString>

namespace station {

// The main window's status boxes as handlers see them. Handlers decide on what the boxes show (repainted from the
// status words every 3.5 seconds), not on the words themselves.
class IndicatorBoxes {
public:
    virtual ~IndicatorBoxes() = default;
    virtual QString serverBoxText() const = 0;    // Text11: server reachability
    virtual QString terminalBoxText() const = 0;  // Text6: terminal reachability
    virtual QString linkBoxText() const = 0;      // Text2 (hidden): terminal link state
    virtual void setLinkBoxText(const QString& text) = 0;
};

}  // namespace station
