#include "upload_form.h"

#include "text.h"

#include <QList>

namespace station {
bool isFormSpecial(QChar c) {
    const char16_t u = c.unicode();
    return u == u'%' || u == u'&' || u == u'=' || u == u'+';
}

// The record's characters travel as they are: a terminal's enroll number holding "&finger_id=" cannot add or replace
// a field; record texts never hold those characters otherwise.
QString formValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (QChar c : value) {
        if (isFormSpecial(c)) {
            escaped += u'%' + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else {
            escaped += c;
        }
    }
    return escaped;
}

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
