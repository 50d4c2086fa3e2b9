#include "upload_form.h"

#include "attendance_record.h"
#include "text.h"

namespace station {
namespace {

// The record's characters travel as they are. Only the four that would change the form itself are escaped, so a
// terminal's enroll number holding "&finger_id=" cannot add or replace a field; record texts never hold them.
QString formValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
            case u'%':
                escaped += QStringLiteral("%25");
                break;
            case u'&':
                escaped += QStringLiteral("%26");
                break;
            case u'=':
                escaped += QStringLiteral("%3D");
                break;
            case u'+':
                escaped += QStringLiteral("%2B");
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::optional<QString> uploadFormBody(const QString& recordText) {
    const QStringList pieces = readRecordPieces(recordText);
    if (pieces.size() < 4) {
        return std::nullopt;
    }
    return QStringLiteral("SatuanOrganisasiID=") + formValue(pieces[3]) + QStringLiteral("&finger_id=") +
           formValue(pieces[0]) + QStringLiteral("&tanggal=") + formValue(pieces[1]) + QStringLiteral("&jam=") +
           formValue(pieces[2]) + QStringLiteral("&data=") + formValue(recordText);
}

bool isAcceptedReply(const QString& reply) {
    return trimSpaces(reply).toUcs4().size() == 4;  // characters, not UTF-16 units
}

}  // namespace station
