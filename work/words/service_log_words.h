#pragma once

#include <QString>

namespace station {

// The service log's line where a stalled reader missed lines: how many, and that the window's log has them all.
QString droppedLinesNote(qint64 dropped);

}  // namespace station
