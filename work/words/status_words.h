#pragma once

#include "status.h"

#include <QString>

namespace station {

// What failed and why, in the station's words, made from a status's kind, cause and details: the file by what it
// is and its path, the server and its port, the bound that ran out, the system's own words for its error, and
// what to do where there is something to do. The same status always reads the same; empty for ok. A status whose
// words were chosen already (Status::error with words) reads as those words.
QString describeStatus(const Status& status);

// For a server setting the station cannot use (node1.txt that cannot be read, or no server address): the server
// indicator's note, and the one activity line that says what to fix and what happens meanwhile.
QString unusableServerNote(const Status& why);
QString unusableServerLine(const Status& why);

// What to do about a status that keeps the station in `folder` from starting, in one sentence for the operator,
// naming the command the IT staff mend it with; empty where describeStatus says it already.
QString startRemedy(const Status& status, const QString& folder);

}  // namespace station
