#pragma once

#include <QString>

#include <optional>

namespace station {

// The form body of one upload: unit id (piece 3), enroll number (piece 0), date (piece 1), time (piece 2) and
// the whole record text, each inserted as it is, but for "%", "&", "=" and "+", which are percent-encoded so that
// no value can change the form's fields. No body for a record text that does not split into exactly four pieces.
std::optional<QString> uploadFormBody(const QString& recordText);

// The reply text of an upload counts as acceptance exactly when, trimmed of spaces (code 32 only), it is four
// characters long; what the characters are does not matter.
bool isAcceptedReply(const QString& reply);

// Only a success status (2xx) with such a text accepts the punch. An error page, or a redirect of a proxy or a
// captive portal, that happens to hold four characters ("Gone") must not mark a row the server never took.
bool isAcceptedUpload(int httpStatus, const QString& reply);

}  // namespace station
