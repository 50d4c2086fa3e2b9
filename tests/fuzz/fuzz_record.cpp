// The attendance record format. The input is read twice: as a stored form (the data column, which the upload
// unscrambles and reads), and as the fields of a punch for both record builders and the reader after them.
//
// Field layout: flags byte (bit 0: texts are UTF-8, else Latin-1), enroll number (length byte + bytes), year,
// month, day, hour, minute, second (int32 big-endian each), unit id (length byte + bytes).

#include "attendance_record.h"
#include "codec.h"
#include "fuzz_support.h"
#include "text.h"

namespace {

using station::Punch;

void checkStoredForm(const QString& stored) {
    const std::optional<QString> text = station::shiftDecode(stored);
    const std::variant<station::RecordedPunch, station::RecordFault> read = station::readStoredForm(stored);
    if (!text) {
        FUZZ_CHECK(read == decltype(read)(station::RecordFault::Undecodable));
        return;
    }
    FUZZ_CHECK(read == station::readRecord(*text));
    // Decoding a stored form and encoding the result gives the stored form back.
    const std::optional<QString> again = station::shiftEncode(*text);
    FUZZ_CHECK(again.has_value() && *again == stored);

    const QStringList pieces = station::readRecordPieces(*text);
    FUZZ_CHECK(pieces.size() == text->count(u'|') + 1);
    FUZZ_CHECK(pieces.join(u'|') == *text);
}

bool inRange(int value, int lowest, int highest) {
    return value >= lowest && value <= highest;
}

QString withoutLeadingSpaces(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ') {
        ++i;
    }
    return text.sliced(i);
}

QString withoutTrailingSpaces(const QString& text) {
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == u' ') {
        --n;
    }
    return text.first(n);
}

void checkBuilt(const std::optional<station::StoredPunch>& punch, const QString& recordText) {
    const std::optional<QString> scrambled = station::shiftEncode(recordText);
    FUZZ_CHECK(punch.has_value() == scrambled.has_value());
    if (!punch) {
        return;
    }
    FUZZ_CHECK(punch->data == *scrambled);
    const std::optional<QString> back = station::shiftDecode(punch->data);
    FUZZ_CHECK(back.has_value() && *back == recordText);
}

void checkBuilders(const Punch& r) {
    const QString live = station::realtimeRecordText(r);
    const QString download = station::downloadRecordText(r);
    for (const QString& text : {live, download}) {
        FUZZ_CHECK(station::trimSpaces(text) == text);
    }
    const std::optional<station::StoredPunch> livePunch = station::buildRealtimePunch(r);
    const std::optional<station::StoredPunch> downloadPunch = station::buildDownloadPunch(r);
    checkBuilt(livePunch, live);
    checkBuilt(downloadPunch, download);

    const station::CivilTime& at = r.at;
    const bool timeInRange = inRange(at.hour, 0, 99) && inRange(at.minute, 0, 99) && inRange(at.second, 0, 99);
    // A punch read live and the same punch downloaded later must have one stored form, or the download's
    // duplicate scan stores it twice. That holds for years up to four digits and two-digit months and days.
    if (inRange(at.year, 0, 9999) && inRange(at.month, 0, 99) && inRange(at.day, 0, 99)) {
        FUZZ_CHECK(live == download);
        FUZZ_CHECK(livePunch.has_value() == downloadPunch.has_value());
        if (livePunch) {
            FUZZ_CHECK(livePunch->data == downloadPunch->data);
        }
    }

    // What the upload reads back is what the builder was given: the enroll number without its leading spaces,
    // the date as in tanggal, the time, the unit id without its trailing spaces.
    if (r.enrollNumber.contains(u'|') || r.unitId.contains(u'|')) {
        return;
    }
    const QStringList pieces = station::readRecordPieces(download);
    FUZZ_CHECK(pieces.size() == 4);
    FUZZ_CHECK(pieces[0] == withoutLeadingSpaces(r.enrollNumber));
    FUZZ_CHECK(pieces[3] == withoutTrailingSpaces(r.unitId));
    if (downloadPunch) {
        FUZZ_CHECK(pieces[1] == downloadPunch->tanggal);
    }
    if (timeInRange) {
        FUZZ_CHECK(pieces[2] == QString::asprintf("%02d:%02d:%02d", at.hour, at.minute, at.second));
    }

    // Read back, either record names the punch it was built from: the store's encoding loses nothing the upload
    // judges, as long as each number fits the width the record gives it.
    if (!timeInRange || !inRange(at.year, 0, 9999) || !inRange(at.month, 0, 99) || !inRange(at.day, 0, 99)) {
        return;
    }
    const Punch expected{withoutLeadingSpaces(r.enrollNumber), at, withoutTrailingSpaces(r.unitId)};
    for (const QString& text : {live, download}) {
        const std::variant<station::RecordedPunch, station::RecordFault> read = station::readRecord(text);
        FUZZ_CHECK(std::holds_alternative<station::RecordedPunch>(read));
        const station::RecordedPunch& back = std::get<station::RecordedPunch>(read);
        FUZZ_CHECK(back.punch == expected);
        FUZZ_CHECK(back.recordText == text);
        FUZZ_CHECK(back.timeText == pieces[2]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes = station::fuzz::inputView(data, size);
    checkStoredForm(QString::fromLatin1(bytes));

    station::fuzz::FieldReader in(bytes);
    const bool utf8 = (in.byte() & 1) != 0;
    auto text = [&](int maxBytes) {
        const QByteArray raw = in.bytes(maxBytes);
        return utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
    };
    Punch r;
    r.enrollNumber = text(32);
    r.at.year = in.int32();
    r.at.month = in.int32();
    r.at.day = in.int32();
    r.at.hour = in.int32();
    r.at.minute = in.int32();
    r.at.second = in.int32();
    r.unitId = text(32);
    checkBuilders(r);
    return 0;
}
