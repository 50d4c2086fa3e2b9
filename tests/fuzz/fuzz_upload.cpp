// The upload: the server's reply (UTF-8, as the client decodes it) through the acceptance test, the input as a
// record text (Latin-1, one character a byte, and unscrambled as the upload reads stored rows) through the record
// reader and the form body builder, and the input as a stored form through the judgement of a pending row.

#include "attendance_record.h"
#include "codec.h"
#include "fuzz_support.h"
#include "upload_form.h"
#include "upload_request.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <optional>

namespace {

void checkAcceptance(const QString& reply) {
    const bool accepted = station::isAcceptedReply(reply);
    // Spaces around the reply never count...
    FUZZ_CHECK(station::isAcceptedReply(QStringLiteral("  ") + reply + u' ') == accepted);
    // ...but every other character does, the line break of a reply's last line included.
    if (accepted) {
        FUZZ_CHECK(reply.size() >= 4);
        FUZZ_CHECK(!station::isAcceptedReply(reply + QStringLiteral("\r\n")));
        FUZZ_CHECK(!station::isAcceptedReply(u'\t' + reply));
    }
}

// The form body of four values: whatever they hold, it splits back into the five pairs, keys in their order, and
// each value unescaped is the piece it came from.
void checkFormBody(const station::RecordedPunch& punch) {
    const QString body = station::uploadFormBody(punch);
    static const QStringList kKeys = {QStringLiteral("SatuanOrganisasiID"), QStringLiteral("finger_id"),
                                      QStringLiteral("tanggal"), QStringLiteral("jam"), QStringLiteral("data")};
    const QStringList values = {punch.punch.unitId, punch.punch.enrollNumber, punch.dateText, punch.timeText,
                                punch.recordText};
    const QStringList pairs = body.split(u'&');
    FUZZ_CHECK(pairs.size() == kKeys.size());
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const qsizetype equals = pairs[i].indexOf(u'=');
        FUZZ_CHECK(equals >= 0);
        FUZZ_CHECK(pairs[i].first(equals) == kKeys[i]);
        QString value = pairs[i].sliced(equals + 1);
        FUZZ_CHECK(!value.contains(u'='));
        value.replace(QStringLiteral("%26"), QStringLiteral("&"))
            .replace(QStringLiteral("%3D"), QStringLiteral("="))
            .replace(QStringLiteral("%2B"), QStringLiteral("+"))
            .replace(QStringLiteral("%25"), QStringLiteral("%"));
        FUZZ_CHECK(value == values[i]);
    }
    // Without the four escaped characters, the values go in unchanged.
    if (!punch.recordText.contains(QRegularExpression(QStringLiteral("[%&=+]")))) {
        FUZZ_CHECK(body.endsWith(QStringLiteral("&data=") + punch.recordText));
    }
}

// The three numbers a date ("-") or a time (":") writes, one to four decimal digits each; none for any other text.
std::optional<std::array<int, 3>> threeNumbers(const QString& text, QChar separator) {
    static const QRegularExpression date(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,4})-([0-9]{1,4})-([0-9]{1,4})")));
    static const QRegularExpression time(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,4}):([0-9]{1,4}):([0-9]{1,4})")));
    const QRegularExpressionMatch match = (separator == u'-' ? date : time).match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return std::array<int, 3>{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

void checkRecord(const QString& recordText) {
    const QStringList pieces = recordText.split(u'|');
    const std::variant<station::RecordedPunch, station::RecordFault> read = station::readRecord(recordText);
    // Only a record text of exactly four pieces names a punch: a "|" in a value must not choose the others.
    const auto* fault = std::get_if<station::RecordFault>(&read);
    FUZZ_CHECK((fault && *fault == station::RecordFault::NotFourPieces) == (pieces.size() != 4));
    if (pieces.size() != 4) {
        return;
    }
    // Whatever the four pieces hold, the form carries them as they are.
    checkFormBody({{pieces[0], {}, pieces[3]}, pieces[1], pieces[2], recordText});
    if (fault) {
        FUZZ_CHECK(*fault == station::RecordFault::NoDateOrTime);
        FUZZ_CHECK(!threeNumbers(pieces[1], u'-') || !threeNumbers(pieces[2], u':'));
        return;
    }
    // A punch that is read keeps the record's texts beside it, and its numbers are the ones they write.
    const station::RecordedPunch& punch = std::get<station::RecordedPunch>(read);
    FUZZ_CHECK(punch.recordText == recordText);
    FUZZ_CHECK(punch.punch.enrollNumber == pieces[0] && punch.dateText == pieces[1] && punch.timeText == pieces[2] &&
               punch.punch.unitId == pieces[3]);
    const station::CivilTime& at = punch.punch.at;
    FUZZ_CHECK(threeNumbers(pieces[1], u'-') == (std::array<int, 3>{at.year, at.month, at.day}));
    FUZZ_CHECK(threeNumbers(pieces[2], u':') == (std::array<int, 3>{at.hour, at.minute, at.second}));
    checkFormBody(punch);
}

// A stored row is sent exactly when its record reads as a punch stamped at a moment of the terminal's calendar.
void checkRequest(const QString& data) {
    const station::PendingRow row = station::PendingRow::read(1, data);
    const std::variant<station::RecordedPunch, station::HeldBack> request = station::requestOf(row);
    const auto* read = std::get_if<station::RecordedPunch>(&row.record);
    FUZZ_CHECK(std::holds_alternative<station::RecordedPunch>(request) == (read && read->punch.at.isTerminalTime()));
    if (const auto* sent = std::get_if<station::RecordedPunch>(&request)) {
        FUZZ_CHECK(*sent == *read);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes = station::fuzz::inputView(data, size);
    checkAcceptance(QString::fromUtf8(bytes));
    const QString recordText = QString::fromLatin1(bytes);
    checkRecord(recordText);
    checkRequest(recordText);
    if (const std::optional<QString> unscrambled = station::shiftDecode(recordText)) {
        checkRecord(*unscrambled);
    }
    return 0;
}
