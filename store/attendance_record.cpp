/*
 * Turns a punch into its stored row and splits a record text back into pieces. Both builders take
 * one path: format the text, scramble it, pair it with tanggal. Live and download differ only in
 * their date forms.
 */
#include "attendance_record.h"

#include "codec.h"
#include "text.h"

namespace station {
namespace {

QString recordText(const AttendanceRecord& r, const QString& dateText) {
    // Trimming reaches only the outer ends, before the enroll number and after the unit id.
    return trimSpaces(r.enrollNumber + u'|' + dateText + u'|' + r.at.timeText() + u'|' + r.unitId);
}

std::optional<StoredPunch> build(const QString& text, QString tanggal) {
    std::optional<QString> data = shiftEncode(text);
    if (!data) {
        return std::nullopt;
    }
    return StoredPunch{std::move(tanggal), *std::move(data)};
}

}  // namespace

QString realtimeRecordText(const AttendanceRecord& r) {
    return recordText(r, r.at.liveDateText());
}

QString downloadRecordText(const AttendanceRecord& r) {
    return recordText(r, r.at.paddedDateText());
}

std::optional<StoredPunch> buildRealtimePunch(const AttendanceRecord& r) {
    // For 5 March 2024 the text holds 2024-03-05 while tanggal is 2024-3-5.
    return build(realtimeRecordText(r), r.at.plainDateText());
}

std::optional<StoredPunch> buildDownloadPunch(const AttendanceRecord& r) {
    return build(downloadRecordText(r), r.at.paddedDateText());
}

QStringList readRecordPieces(const QString& recordText) {
    // Empty pieces are kept, so "7||08:00:00|U1" still counts as four.
    return recordText.split(u'|');
}

std::optional<RecordFields> readRecordFields(const QString& recordText) {
    QStringList pieces = readRecordPieces(recordText);
    if (pieces.size() != 4) {
        return std::nullopt;
    }
    return RecordFields{std::move(pieces[0]), std::move(pieces[1]), std::move(pieces[2]), std::move(pieces[3])};
}

}  // namespace station
