#pragma once

#include <QString>

#include <optional>

namespace station {

// The form body of one upload: unit id (piece 3), enroll number (piece 0), date (piece 1), time (piece 2) and
// the whole record text, each inserted as it is, but for "%", "&", "=" and "+", which are percent-encoded so that
// no value can change the form's fields. No body for a record text of fewer than four pieces.
std::optional<QString> uploadFormBody(const QString& recordText);

// The server accepted an upload exactly when its reply, trimmed of spaces (code 32 only), is four characters
// long; what the characters are does not matter.
bool isAcceptedReply(const QString& reply);

}  // namespace station
