#pragma once

#include "store.h"
#include "upload_form.h"

#include <QString>

#include <optional>
#include <variant>

namespace station {

// Why a pending row is never sent. It stays pending, so nothing is lost; the operator hears of it once.
enum class HeldBack {
    Undecodable,     // its data does not unscramble
    NotFourPieces,   // its record text does not split into exactly enroll number, date, time and unit
    ImpossibleDate,  // its date or time does not exist, or its year is outside the terminal's calendar
};

// True when a record's date ("2026-12-05", the year with four digits) and time ("08:05:09") name a moment that
// exists, in a year of the terminal's calendar (2000 to 2099): what a terminal with a working clock stamps.
bool isPossiblePunchTime(const QString& date, const QString& time);

// The fields of the request a record text becomes: its four pieces, when it splits into exactly four. Any other
// count gives none: a "|" inside the enroll number (outside input from the terminal) would otherwise choose the
// unit, date and time that the server receives.
std::optional<UploadFields> uploadFieldsOf(const QString& recordText);

// What a pending row becomes: the fields of its request, or why it is held back. The one place where a row is
// judged fit to be sent.
std::variant<UploadFields, HeldBack> requestOf(const PendingRow& row);

}  // namespace station
