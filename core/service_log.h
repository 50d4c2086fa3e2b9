#pragma once

#include <QDateTime>
#include <QString>

namespace station {

// The service log of an unattended station: every line of the activity log and of the monitor log also goes to
// standard output (and so to the journal) as "YYYY-MM-DDTHH:MM:SS <source>: <line>".
QString formatServiceLogLine(const QDateTime& when, const QString& source, const QString& line);

// Writes one line to standard output at once, stamped with the local time.
void writeServiceLogLine(const QString& source, const QString& line);

}  // namespace station
