#pragma once

#include "server_time.h"

#include <QString>
#include <QStringView>

#include <cstdint>

namespace station {

// Reads the six fields by character position (counted from 1): hour 2-3, minute 5-6, second 8-9, day 11-12,
// month 14-15, year 17-20, each cut short where the reply ends. Nothing else of the reply is looked at.
ServerTime readServerTime(QStringView reply);

// The leading number of a field, rounded to the nearest integer with halves going to the even neighbour.
// Spaces, tabs and line feeds are ignored anywhere; then an optional sign, digits, an optional decimal part and an
// optional exponent, or "&H" / "&O" and hexadecimal / octal digits. Reading stops at the first character that
// cannot continue the number. No number at the start gives 0, and so does a value outside the signed 32-bit range.
std::int32_t leadingNumber(QStringView field);

}  // namespace station
