// The server's time reply, decoded from UTF-8 as the client does, and the leading-number parse on the whole input
// (long digit runs, huge exponents, "&H" and "&O" numbers), where UBSan watches the float-to-int conversions.

#include "fuzz_support.h"
#include "time_reader.h"

#include <cmath>

namespace {

using station::leadingNumber;
using station::readServerTime;

bool isIgnored(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

QString withoutIgnored(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (!isIgnored(c)) {
            out += c;
        }
    }
    return out;
}

// The same text with a space, a tab or a line feed after every character.
QString spacedOut(const QString& text) {
    static const char16_t kFillers[] = {u' ', u'\t', u'\n'};
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        out += QChar(kFillers[i % 3]);
    }
    return out;
}

void checkReply(const QString& reply) {
    const station::ServerTime time = readServerTime(reply);
    // Nothing after position 20 is read.
    FUZZ_CHECK(readServerTime(QStringView(reply).first(qMin<qsizetype>(reply.size(), 20))) == time);
    // Nor the separators at positions 1, 4, 7, 10, 13 and 16.
    QString separatorsReplaced = reply;
    for (qsizetype position : {1, 4, 7, 10, 13, 16}) {
        if (position <= separatorsReplaced.size()) {
            separatorsReplaced[position - 1] = separatorsReplaced[position - 1] == u'x' ? u'y' : u'x';
        }
    }
    FUZZ_CHECK(readServerTime(separatorsReplaced) == time);
}

// Where the text is simple enough to know its value without the reader, the reader must give that value.
void checkKnownValues(const QString& text, qint32 value) {
    const QString t = withoutIgnored(text);
    qsizetype i = 0;
    const bool negative = i < t.size() && t[i] == u'-';
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        ++i;
    }
    const qsizetype digitsStart = i;
    while (i < t.size() && isDigit(t[i])) {
        ++i;
    }
    const qsizetype digits = i - digitsStart;
    if (digits < 1 || digits > 9) {
        return;
    }
    const qint64 whole = t.sliced(digitsStart, digits).toLongLong();
    const auto endsNumber = [&](qsizetype at) {
        return at >= t.size() || !(isDigit(t[at]) || t[at] == u'.' || t[at] == u'e' || t[at] == u'E');
    };
    if (endsNumber(i)) {
        // A plain integer; leading zeros stay decimal.
        FUZZ_CHECK(value == (negative ? -whole : whole));
    } else if (digits <= 6 && t.sliced(i).startsWith(u".5") && endsNumber(i + 2)) {
        // An exact half goes to the even neighbour.
        const qint64 even = whole % 2 == 0 ? whole : whole + 1;
        FUZZ_CHECK(value == (negative ? -even : even));
    }
}

void checkNumber(const QString& text) {
    const qint32 value = leadingNumber(text);
    FUZZ_CHECK(leadingNumber(spacedOut(text)) == value);
    checkKnownValues(text, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(station::fuzz::inputView(data, size));
    checkReply(text);
    checkNumber(text);
    return 0;
}
