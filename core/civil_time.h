#pragma once

#include <QDateTime>
#include <QString>

namespace station {

// The years the terminal's calendar holds: a clock outside them is refused, so no punch is stamped outside them.
inline constexpr int kTerminalFirstYear = 2000;
inline constexpr int kTerminalLastYear = 2099;

// "0" before the decimal text, then the last two characters: 7 gives "07", 12 gives "12".
QString twoDigits(int value);

// A civil date and time of day as the terminal and the server give it: six integers, each exactly as delivered,
// with no range check of its own. Whether they name a moment that exists is isReal(); the texts below are the
// forms the records, the rows and the activity log write them in.
struct CivilTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const CivilTime&) const = default;

    // A date of the Gregorian calendar from year 1 on and a time of day from 00:00:00 to 23:59:59.
    bool isReal() const;
    // A real moment in a year of the terminal's calendar: the only clock a terminal takes, so the only stamp a
    // terminal with a working clock gives a punch.
    bool isTerminalTime() const;

    // Year with at least four digits, month and day with at least two ("2026-01-05"; a minus sign stays in front
    // of the zeros). The download's record date and tanggal.
    QString paddedDateText() const;
    // Year with at least four digits as in paddedDateText, month and day by twoDigits ("2026-01-05", "0999-01-01").
    // The live record's date.
    QString liveDateText() const;
    // Each part as its decimal text without leading zeros ("2026-1-5"). The live tanggal and the punch line.
    QString plainDateText() const;
    // Hour, minute and second by twoDigits ("08:05:09"). Every record's time.
    QString timeText() const;
    // Each part without leading zeros ("8:5:9"). The punch line.
    QString plainTimeText() const;

    // Local wall-clock time; invalid unless isReal().
    QDateTime toLocalDateTime() const;
    static CivilTime fromDateTime(const QDateTime& at);
};

}  // namespace station
