#include "upload_form.h"

#include "text.h"

#include <QList>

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

QString uploadFormBody(const RecordedPunch& p) {
    return QStringLiteral("SatuanOrganisasiID=") + formValue(p.punch.unitId) + QStringLiteral("&finger_id=") +
           formValue(p.punch.enrollNumber) + QStringLiteral("&tanggal=") + formValue(p.dateText) +
           QStringLiteral("&jam=") + formValue(p.timeText) + QStringLiteral("&data=") + formValue(p.recordText);
}

bool isAcceptedReply(const QString& reply) {
    return trimSpaces(reply).toUcs4().size() == 4;  // characters, not UTF-16 units
}

bool isAcceptedUpload(int httpStatus, const QString& reply) {
    return httpStatus >= 200 && httpStatus <= 299 && isAcceptedReply(reply);
}

}  // namespace station
