/*
 * Numbers the configured terminals in the order of the settings and words the operator's lines for
 * each.
 */
#include "terminal_place.h"

namespace station {

QList<TerminalPlace> TerminalPlace::of(const Settings& settings) {
    const QList<TerminalSetting> terminals = settings.terminals();
    QList<TerminalPlace> places;
    for (int index = 0; index < terminals.size(); ++index) {
        // Each entry gets the same flag, so either all lines carry a label or none does.
        places.append({index, terminals[index], terminals.size() > 1});
    }
    return places;
}

QString TerminalPlace::line(const QString& text) const {
    return named ? QStringLiteral("%1: %2").arg(text, terminal.label()) : text;
}

}  // namespace station
