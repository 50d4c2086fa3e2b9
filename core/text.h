#pragma once

#include <QString>
#include <QStringView>

namespace station {

// Removes leading and trailing space characters (code 32) only; tabs and line breaks stay. The station's texts
// are compared this way throughout, so QString::trimmed(), which removes all white space, is never the same.
QString trimSpaces(QStringView text);

}  // namespace station
