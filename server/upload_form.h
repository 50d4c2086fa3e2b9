#pragma once

#include "punch.h"

#include <QString>

namespace station {

// The form body of one upload: unit id, enroll number, date and time as the record wrote them, and the whole record
// text, each inserted as it is, but for "%", "&", "=" and "+", which are percent-encoded so that no value can change
// the form's fields.
QString uploadFormBody(const RecordedPunch& punch);

// The reply text of an upload counts as acceptance exactly when, trimmed of spaces (code 32 only), it is four
// characters long; what the characters are does not matter.
bool isAcceptedReply(const QString& reply);

// Only a success status (2xx) with such a text accepts the punch. An error page, or a redirect of a proxy or a
// captive portal, that happens to hold four characters ("Gone") must not mark a row the server never took.
bool isAcceptedUpload(int httpStatus, const QString& reply);

}  // namespace station
