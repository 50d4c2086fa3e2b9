/*
 * Takes a pending row to the fields of its request in two steps, unscrambling and then splitting,
 * and stops with a reason at the first step that fails.
 */
#include "upload_request.h"

#include "attendance_record.h"
#include "codec.h"

namespace station {

std::optional<UploadFields> uploadFieldsOf(const QString& recordText) {
    std::optional<RecordFields> fields = readRecordFields(recordText);
    if (!fields) {
        return std::nullopt;
    }
    // The whole record text goes along unchanged beside its four pieces.
    return UploadFields{std::move(fields->unitId), std::move(fields->enrollNumber), std::move(fields->date),
                        std::move(fields->time), recordText};
}

std::variant<UploadFields, HeldBack> requestOf(const PendingRow& row) {
    const std::optional<QString> recordText = shiftDecode(row.data);
    if (!recordText) {
        return HeldBack::Undecodable;
    }
    std::optional<UploadFields> fields = uploadFieldsOf(*recordText);
    if (!fields) {
        return HeldBack::NotFourPieces;
    }
    return *std::move(fields);
}

}  // namespace station
