#pragma once

#include <QString>

namespace station {

// What one upload carries: the four pieces of a record text and the whole text.
struct UploadFields {
    QString unitId;        // piece 3
    QString enrollNumber;  // piece 0
    QString date;          // piece 1
    QString time;          // piece 2
    QString recordText;
    bool operator==(const UploadFields&) const = default;
};

// The form body of one upload: unit id, enroll number, date, time and the whole record text, each inserted as it
// is, but for "%", "&", "=" and "+", which are percent-encoded so that no value can change the form's fields.
QString uploadFormBody(const UploadFields& fields);

// The reply text of an upload counts as acceptance exactly when, trimmed of spaces (code 32 only), it is four
// characters long; what the characters are does not matter.
bool isAcceptedReply(const QString& reply);

// Only a success status (2xx) with such a text accepts the punch. An error page, or a redirect of a proxy or a
// captive portal, that happens to hold four characters ("Gone") must not mark a row the server never took.
bool isAcceptedUpload(int httpStatus, const QString& reply);

}  // namespace station
