#pragma once

#include "settings.h"

#include <QList>
#include <QString>

namespace station {

// Which of the station's terminals a handler works for: its place in the settings' list (and in the station's
// state), its address and name, and whether the operator's lines name it. They do when the station has several
// terminals; a station with one speaks as it always did.
struct TerminalPlace {
    int index = 0;
    TerminalSetting terminal;
    bool named = false;

    // The station's terminals, in the order of the settings.
    static QList<TerminalPlace> of(const Settings& settings);
    // The first of them, for a handler of a station with one.
    static TerminalPlace first(const Settings& settings) { return of(settings).first(); }

    // The line as it is with one terminal, and with its terminal's label after it with several: "Connected",
    // "Connected: Pintu Utara (10.0.0.5)".
    QString line(const QString& text) const;
};

}  // namespace station
