#include "attendance_record.h"

#include "codec.h"
#include "text.h"

namespace station {
namespace {

// At least `width` digits, zeros added in front; a minus sign stays in front of the zeros.
QString padded(int value, int width) {
    const QString digits = QString::number(qAbs(static_cast<qint64>(value))).rightJustified(width, u'0');
    return value < 0 ? u'-' + digits : digits;
}

QString timeText(const AttendanceRecord& r) {
    return twoDigits(r.hour) + u':' + twoDigits(r.minute) + u':' + twoDigits(r.second);
}

QString recordText(const AttendanceRecord& r, const QString& dateText) {
    return trimSpaces(r.enrollNumber + u'|' + dateText + u'|' + timeText(r) + u'|' + r.unitId);
}

QString downloadDateText(const AttendanceRecord& r) {
    return padded(r.year, 4) + u'-' + padded(r.month, 2) + u'-' + padded(r.day, 2);
}

std::optional<StoredPunch> build(const QString& text, QString tanggal) {
    std::optional<QString> data = shiftEncode(text);
    if (!data) {
        return std::nullopt;
    }
    return StoredPunch{std::move(tanggal), *std::move(data)};
}

}  // namespace

QString twoDigits(int value) { return (u'0' + QString::number(value)).right(2); }

QString realtimeRecordText(const AttendanceRecord& r) {
    return recordText(r, QString::number(r.year) + u'-' + twoDigits(r.month) + u'-' + twoDigits(r.day));
}

QString downloadRecordText(const AttendanceRecord& r) { return recordText(r, downloadDateText(r)); }

std::optional<StoredPunch> buildRealtimePunch(const AttendanceRecord& r) {
    return build(realtimeRecordText(r),
                 QString::number(r.year) + u'-' + QString::number(r.month) + u'-' + QString::number(r.day));
}

std::optional<StoredPunch> buildDownloadPunch(const AttendanceRecord& r) {
    return build(downloadRecordText(r), downloadDateText(r));
}

QStringList readRecordPieces(const QString& recordText) { return recordText.split(u'|'); }

std::optional<RecordFields> readRecordFields(const QString& recordText) {
    QStringList pieces = readRecordPieces(recordText);
    if (pieces.size() != 4) {
        return std::nullopt;
    }
    return RecordFields{std::move(pieces[0]), std::move(pieces[1]), std::move(pieces[2]), std::move(pieces[3])};
}

}  // namespace station
