#include "upload_form.h"

#include "attendance_record.h"
#include "text.h"

namespace station {

std::optional<QString> uploadFormBody(const QString& recordText) {
    const QStringList pieces = readRecordPieces(recordText);
    if (pieces.size() < 4) {
        return std::nullopt;
    }
    return QStringLiteral("SatuanOrganisasiID=") + pieces[3] + QStringLiteral("&finger_id=") + pieces[0] +
           QStringLiteral("&tanggal=") + pieces[1] + QStringLiteral("&jam=") + pieces[2] + QStringLiteral("&data=") +
           recordText;
}

bool isAcceptedReply(const QString& reply) {
    return trimSpaces(reply).size() == 4;
}

}  // namespace station
