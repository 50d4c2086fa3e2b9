#pragma once

#include "punch.h"

#include <QString>

namespace station {

// The characters a value percent-encodes wherever the server reads it as a form field, in the upload's body and in
// the roster's query alike: "%", "&", "=" and "+", which it would otherwise take as an escape, the start of another
// field, the end of the field's name or a space. Everything else stays as it is.
bool isFormSpecial(QChar c);
// The value with those characters percent-encoded ("%25", "%26", "%3D", "%2B").
QString formValue(const QString& value);

// The form body of one upload: unit id, enroll number, date and time as the record wrote them, and the whole record
// text, each a formValue, so that no value can change the form's fields.
QString uploadFormBody(const RecordedPunch& punch);

// The reply text of an upload counts as acceptance exactly when, trimmed of spaces (code 32 only), it is four
// characters long; what the characters are does not matter.
bool isAcceptedReply(const QString& reply);

// Only a success status (2xx) with such a text accepts the punch. An error page, or a redirect of a proxy or a
// captive portal, that happens to hold four characters ("Gone") must not mark a row the server never took.
bool isAcceptedUpload(int httpStatus, const QString& reply);

}  // namespace station
