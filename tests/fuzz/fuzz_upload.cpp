// The upload: the server's reply (UTF-8, as the client decodes it) through the acceptance test, and the input as
// a record text (Latin-1, one character a byte, and unscrambled as the upload reads stored rows) through the form
// body builder.

#include "codec.h"
#include "fuzz_support.h"
#include "upload_form.h"
#include "upload_request.h"

#include <QRegularExpression>
#include <QStringList>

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

void checkFormBody(const QString& recordText) {
    const QStringList pieces = recordText.split(u'|');
    const std::optional<station::UploadFields> fields = station::uploadFieldsOf(recordText);
    const std::optional<QString> body =
        fields ? std::optional<QString>(station::uploadFormBody(*fields)) : std::nullopt;
    // Only a record text of exactly four pieces is sent: a "|" in a value must not choose the others.
    FUZZ_CHECK(body.has_value() == (pieces.size() == 4));
    if (!body) {
        return;
    }
    static const QStringList kKeys = {QStringLiteral("SatuanOrganisasiID"), QStringLiteral("finger_id"),
                                      QStringLiteral("tanggal"), QStringLiteral("jam"), QStringLiteral("data")};
    const QStringList values = {pieces[3], pieces[0], pieces[1], pieces[2], recordText};
    // Whatever the record holds, the body splits back into the five pairs, keys in their order, and each value
    // unescaped is the piece it came from.
    const QStringList pairs = body->split(u'&');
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
    if (!recordText.contains(QRegularExpression(QStringLiteral("[%&=+]")))) {
        FUZZ_CHECK(body->endsWith(QStringLiteral("&data=") + recordText));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes = station::fuzz::inputView(data, size);
    checkAcceptance(QString::fromUtf8(bytes));
    const QString recordText = QString::fromLatin1(bytes);
    checkFormBody(recordText);
    if (const std::optional<QString> unscrambled = station::shiftDecode(recordText)) {
        checkFormBody(*unscrambled);
    }
    return 0;
}
