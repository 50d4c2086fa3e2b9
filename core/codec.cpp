#include "codec.h"

namespace station {
namespace {

std::optional<QString> shift(const QString& text, int delta) {
    QString result(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int code = text.at(i).unicode() + delta;
        // With offset 7, "A" (65) encodes to ":" (58); code 3 cannot be encoded (-4), nor 250
        // decoded (257).
        if (text.at(i).unicode() > 0xFF || code < 0 || code > 0xFF) {
            return std::nullopt;
        }
        result[i] = QChar(static_cast<char16_t>(code));
    }
    return result;
}

}  // namespace

std::optional<QString> shiftEncode(const QString& text) {
    return shift(text, -kScrambleOffset);
}

std::optional<QString> shiftDecode(const QString& text) {
    return shift(text, kScrambleOffset);
}

}  // namespace station
