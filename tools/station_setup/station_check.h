#pragma once

#include <QString>
#include <QTextStream>

namespace station {

// station-setup check: whether a station folder's settings reach what they name, for the technician who has just
// installed it. Pings the terminal and the server; connects to the terminal and reads its clock and how many entries
// its log holds, changing nothing (while a station runs on the folder, the terminal's state is read from the
// station's state file instead, and its link is left alone); asks the server's time and the unit's roster with the
// stored credentials. Each step prints one line as it ends, "NAME: ok - WHAT" or "NAME: FAILED - WHY", and the
// last line the count. True when every step passed.
bool checkStation(const QString& folder, QTextStream& out);

}  // namespace station
