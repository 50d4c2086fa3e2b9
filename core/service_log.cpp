#include "service_log.h"

#include <cstdio>

namespace station {

QString formatServiceLogLine(const QDateTime& when, const QString& source, const QString& line) {
    QString flat = line;
    // One log entry stays one output line, whatever a roster name may contain.
    flat.replace(u'\r', u' ').replace(u'\n', u' ');
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u' ' + source + QStringLiteral(": ") + flat;
}

void writeServiceLogLine(const QString& source, const QString& line) {
    const QByteArray bytes = (formatServiceLogLine(QDateTime::currentDateTime(), source, line) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace station
