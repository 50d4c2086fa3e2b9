#pragma once

#include <QString>

namespace station {

// The three process-wide status words. The monitor and the connection supervision write them; the main window
// copies them into its indicator boxes every 3.5 seconds, and handlers read the boxes, not these words. Beside
// them, the monitor's notes on its last checks, shown as the tooltips of the two visible boxes. Written and read on
// the window's thread only.
struct StatusWords {
    QString terminalReachability = QStringLiteral("ERROR");  // shown in Text6
    QString terminalLinkState = QStringLiteral("ERROR");     // shown in the hidden Text2
    QString serverReachability = QStringLiteral("ERROR");    // shown in Text11
    QString terminalCheckNote;                               // Text6's tooltip; empty before the first check
    QString serverCheckNote;                                 // Text11's tooltip
};

// True exactly when the text, without leading and trailing spaces and upper-cased, is "TERSAMBUNG".
bool isConnectedWord(const QString& text);

}  // namespace station
