#pragma once

#include "punch.h"
#include "store.h"

#include <variant>

namespace station {

// Why a pending row is never sent. It stays pending, so nothing is lost; the operator hears of it once.
enum class HeldBack {
    Undecodable,     // its data does not unscramble
    NotFourPieces,   // its record text does not split into exactly enroll number, date, time and unit
    ImpossibleDate,  // its date or time does not exist, or its year is outside the terminal's calendar
};

// What a pending row becomes: the punch to send, with the texts its record wrote it in, or why it is held back.
// The one place where a row is judged fit to be sent.
std::variant<RecordedPunch, HeldBack> requestOf(const PendingRow& row);

}  // namespace station
