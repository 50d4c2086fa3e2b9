#pragma once

#include "store.h"
#include "upload_form.h"

#include <QString>

#include <optional>
#include <variant>

namespace station {

// Why a pending row is never sent. It stays pending, so nothing is lost; the operator hears of it once.
enum class HeldBack {
    Undecodable,    // its data does not unscramble
    NotFourPieces,  // its record text does not split into exactly enroll number, date, time and unit
};

// The fields of the request a record text becomes: its four pieces, when it splits into exactly four. Any other
// count gives none: a "|" inside the enroll number (outside input from the terminal) would otherwise choose the
// unit, date and time that the server receives.
std::optional<UploadFields> uploadFieldsOf(const QString& recordText);

// What a pending row becomes: the fields of its request, or why it is held back. The one place where a row is
// judged fit to be sent.
std::variant<UploadFields, HeldBack> requestOf(const PendingRow& row);

}  // namespace station
