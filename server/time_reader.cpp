#include "time_reader.h"

#include <QByteArray>
#include <QLocale>

#include <cmath>
#include <limits>

namespace station {
namespace {

bool isIgnored(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

int digitValue(QChar c, int base) {
    int value = -1;
    if (isDigit(c)) {
        value = c.unicode() - u'0';
    } else if (c >= u'a' && c <= u'f') {
        value = c.unicode() - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
        value = c.unicode() - u'A' + 10;
    }
    return value < base ? value : -1;
}

std::int32_t toInt32(double value) {
    // Halves go to the even neighbour: rint rounds in the default (to-nearest-even) mode.
    const double rounded = std::rint(value);
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(rounded);
}

// "&H" or "&O" followed by digits of that base; no digits read as 0.
std::int32_t radixNumber(const QString& text, int base) {
    qint64 value = 0;
    for (qsizetype i = 2; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0) {
            break;
        }
        value = value * base + digit;
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return 0;
        }
    }
    return static_cast<std::int32_t>(value);
}

// Sign, digits, decimal part, exponent: the longest prefix of that shape, handed to the C-locale conversion.
std::int32_t decimalNumber(const QString& text) {
    QByteArray number;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        number += static_cast<char>(text[i++].unicode());
    }
    bool anyDigit = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        number += static_cast<char>(text[i].unicode());
        anyDigit = true;
    }
    if (i < text.size() && text[i] == u'.') {
        number += '.';
        for (++i; i < text.size() && isDigit(text[i]); ++i) {
            number += static_cast<char>(text[i].unicode());
            anyDigit = true;
        }
    }
    if (!anyDigit) {
        return 0;
    }
    // An exponent counts only when at least one digit follows its letter and optional sign.
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) {
            ++j;
        }
        if (j < text.size() && isDigit(text[j])) {
            number += 'e';
            number += text.sliced(i + 1, j - i - 1).toLatin1();
            for (; j < text.size() && isDigit(text[j]); ++j) {
                number += static_cast<char>(text[j].unicode());
            }
        }
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(QLatin1StringView(number), &ok);
    // Not ok means the exponent left the range of a double: far outside 32 bits either way.
    return ok ? toInt32(value) : 0;
}

// The field at positions first..last (counted from 1), cut short where the reply ends.
QStringView field(QStringView reply, qsizetype first, qsizetype last) {
    if (reply.size() < first) {
        return {};
    }
    return reply.sliced(first - 1, qMin(last, reply.size()) - first + 1);
}

}  // namespace

std::int32_t leadingNumber(QStringView field) {
    QString text;
    text.reserve(field.size());
    for (QChar c : field) {
        if (!isIgnored(c)) {
            text += c;
        }
    }
    if (text.size() >= 2 && text[0] == u'&') {
        const QChar kind = text[1].toUpper();
        if (kind == u'H') {
            return radixNumber(text, 16);
        }
        if (kind == u'O') {
            return radixNumber(text, 8);
        }
        return 0;
    }
    return decimalNumber(text);
}

ServerTime readServerTime(QStringView reply) {
    ServerTime time;
    time.hour = leadingNumber(field(reply, 2, 3));
    time.minute = leadingNumber(field(reply, 5, 6));
    time.second = leadingNumber(field(reply, 8, 9));
    time.day = leadingNumber(field(reply, 11, 12));
    time.month = leadingNumber(field(reply, 14, 15));
    time.year = leadingNumber(field(reply, 17, 20));
    return time;
}

}  // namespace station
