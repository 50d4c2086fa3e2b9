#include "upload_request.h"

#include "attendance_record.h"
#include "codec.h"
#include "terminal_types.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>

namespace station {

namespace {

// The three numbers of "a-b-c" or "a:b:c", each of decimal digits only.
std::optional<std::array<int, 3>> threeNumbers(const QString& text, QChar separator) {
    const QStringList parts = text.split(separator);
    if (parts.size() != 3) {
        return std::nullopt;
    }
    std::array<int, 3> numbers{};
    for (int i = 0; i < 3; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 4 ||
            !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            return std::nullopt;
        }
        numbers[static_cast<size_t>(i)] = part.toInt();
    }
    return numbers;
}

}  // namespace

bool isPossiblePunchTime(const QString& date, const QString& time) {
    const std::optional<std::array<int, 3>> ymd = threeNumbers(date, u'-');
    const std::optional<std::array<int, 3>> hms = threeNumbers(time, u':');
    if (!ymd || !hms) {
        return false;
    }
    const auto [year, month, day] = *ymd;
    const auto [hour, minute, second] = *hms;
    return year >= kTerminalFirstYear && year <= kTerminalLastYear && QDate::isValid(year, month, day) &&
           QTime::isValid(hour, minute, second);
}

std::optional<UploadFields> uploadFieldsOf(const QString& recordText) {
    std::optional<RecordFields> fields = readRecordFields(recordText);
    if (!fields) {
        return std::nullopt;
    }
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
    // A terminal whose clock is broken stamps days that never were; the server must not count them as worked.
    if (!isPossiblePunchTime(fields->date, fields->time)) {
        return HeldBack::ImpossibleDate;
    }
    return *std::move(fields);
}

}  // namespace station
