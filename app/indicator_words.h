#pragma once

#include "station_state.h"
#include "station_state_file.h"

#include <QString>

namespace station {

// The words the indicator boxes show for the station's state: "tersambung" for a peer that answers, "ERROR"
// before the first check and for a terminal that does not answer, "ping ERROR" for a terminal whose name does not
// resolve (or whose check at start-up failed either way), "error" for a server that fails either way.
QString terminalReachabilityWord(const PeerState& terminal);  // Text6
QString serverReachabilityWord(const PeerState& server);      // Text11
// "TERSAMBUNG" or "ERROR".
QString linkStateWord(bool linkUp);  // Text2

// True exactly when the text, without leading and trailing spaces and upper-cased, is "TERSAMBUNG".
bool isConnectedWord(const QString& text);

// For the server indicator's tooltip: how many punches are not yet sent (pending < 0: not known) and what the last
// upload came to, and when.
QString uploadNote(const StationReport& report, qint64 pending);

}  // namespace station
