/*
 * Turns a punch into the row to be stored, and a stored text back into a punch. Building joins the
 * fields in recordText, then build scrambles the result but leaves tanggal readable. Reading runs
 * the other way: unscramble, split, then check the numbers. Failure comes back as an empty
 * optional or a RecordFault, and no state is kept between calls.
 */
#include "attendance_record.h"

#include "codec.h"
#include "text.h"

#include <algorithm>
#include <array>

namespace station {
namespace {

// Only the ends of the joined text are trimmed: spaces before the enroll number or after the unit
// id go, those beside an inner "|" stay.
QString recordText(const Punch& p, const QString& dateText) {
    return trimSpaces(p.enrollNumber + u'|' + dateText + u'|' + p.at.timeText() + u'|' + p.unitId);
}

std::optional<StoredPunch> build(const QString& text, QString tanggal) {
    std::optional<QString> data = shiftEncode(text);
    if (!data) {
        return std::nullopt;
    }
    return StoredPunch{std::move(tanggal), *std::move(data)};
}

// The three numbers of "a-b-c" or "a:b:c", each of one to four decimal digits.
std::optional<std::array<int, 3>> threeNumbers(const QString& text, QChar separator) {
    // Empty parts count, so "2026--1-5" splits into four and is refused; a minus sign can never
    // pass.
    const QStringList parts = text.split(separator);
    if (parts.size() != 3) {
        return std::nullopt;
    }
    std::array<int, 3> numbers{};
    for (int i = 0; i < 3; ++i) {
        const QString& part = parts[i];
        // At most four digits keep toInt within 9999, so it cannot overflow.
        if (part.isEmpty() || part.size() > 4 ||
            !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            return std::nullopt;
        }
        numbers[static_cast<size_t>(i)] = part.toInt();
    }
    return numbers;
}

}  // namespace

QString realtimeRecordText(const Punch& p) {
    return recordText(p, p.at.liveDateText());
}

QString downloadRecordText(const Punch& p) {
    return recordText(p, p.at.paddedDateText());
}

std::optional<StoredPunch> buildRealtimePunch(const Punch& p) {
    return build(realtimeRecordText(p), p.at.plainDateText());
}

std::optional<StoredPunch> buildDownloadPunch(const Punch& p) {
    return build(downloadRecordText(p), p.at.paddedDateText());
}

QStringList readRecordPieces(const QString& recordText) {
    return recordText.split(u'|');
}

std::variant<RecordedPunch, RecordFault> readRecord(const QString& recordText) {
    QStringList pieces = readRecordPieces(recordText);
    if (pieces.size() != 4) {
        return RecordFault::NotFourPieces;
    }
    const std::optional<std::array<int, 3>> date = threeNumbers(pieces[1], u'-');
    const std::optional<std::array<int, 3>> time = threeNumbers(pieces[2], u':');
    if (!date || !time) {
        return RecordFault::NoDateOrTime;
    }
    const auto [year, month, day] = *date;
    const auto [hour, minute, second] = *time;
    // The date and time are kept twice: "2026-1-5" gives the numbers 2026, 1 and 5, while dateText
    // stays unpadded as the record wrote it.
    return RecordedPunch{{std::move(pieces[0]), {year, month, day, hour, minute, second}, std::move(pieces[3])},
                         std::move(pieces[1]),
                         std::move(pieces[2]),
                         recordText};
}

std::variant<RecordedPunch, RecordFault> readStoredForm(const QString& data) {
    const std::optional<QString> recordText = shiftDecode(data);
    if (!recordText) {
        return RecordFault::Undecodable;
    }
    return readRecord(*recordText);
}

}  // namespace station
