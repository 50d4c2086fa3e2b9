#pragma once

#include <QString>
#include <QStringView>

namespace station {

// Removes leading and trailing space characters (code 32) only; tabs and line breaks stay. The station's texts
// are compared this way throughout, so QString::trimmed(), which removes all white space, is never the same.
QString trimSpaces(QStringView text);

// Text from outside (a roster name, a server's or a library's words) made safe for one line of a log read on a
// terminal or in the journal: a carriage return or line feed becomes a space, so one entry stays one line; every
// other control character (C0, DEL, C1 such as U+0085), the line and paragraph separators and the bidirectional
// controls (which can reorder what a reader sees, U+202E) are written as \uXXXX. Everything else stays.
QString escapeForLog(QStringView text);

}  // namespace station
