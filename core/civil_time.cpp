#include "civil_time.h"

namespace station {
namespace {

// At least `width` digits, zeros added in front; a minus sign stays in front of the zeros.
QString padded(int value, int width) {
    // Widened to 64 bits first, since the lowest int has no positive int counterpart; -5 at width
    // 4 gives "-0005".
    const QString digits = QString::number(qAbs(static_cast<qint64>(value))).rightJustified(width, u'0');
    return value < 0 ? u'-' + digits : digits;
}

}  // namespace

QString twoDigits(int value) {
    return (u'0' + QString::number(value)).right(2);
}

bool CivilTime::isReal() const {
    // QDate also takes negative years, so the year is checked separately.
    return year > 0 && QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second);
}

bool CivilTime::isTerminalTime() const {
    return isReal() && year >= kTerminalFirstYear && year <= kTerminalLastYear;
}

QString CivilTime::paddedDateText() const {
    return padded(year, 4) + u'-' + padded(month, 2) + u'-' + padded(day, 2);
}

QString CivilTime::liveDateText() const {
    // The year padded as the download pads it, so that a punch of a year below 1000 has one stored form whichever
    // way it comes in.
    return padded(year, 4) + u'-' + twoDigits(month) + u'-' + twoDigits(day);
}

QString CivilTime::plainDateText() const {
    return QString::number(year) + u'-' + QString::number(month) + u'-' + QString::number(day);
}

QString CivilTime::timeText() const {
    return twoDigits(hour) + u':' + twoDigits(minute) + u':' + twoDigits(second);
}

QString CivilTime::plainTimeText() const {
    return QString::number(hour) + u':' + QString::number(minute) + u':' + QString::number(second);
}

QDateTime CivilTime::toLocalDateTime() const {
    if (!isReal()) {
        return {};
    }
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

CivilTime CivilTime::fromDateTime(const QDateTime& at) {
    const QDate d = at.date();
    const QTime t = at.time();
    // An invalid QDateTime gives 0 for the date parts and -1 for the time parts, so isReal() is
    // false; milliseconds are dropped.
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

}  // namespace station
