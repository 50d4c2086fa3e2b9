/*
 * Trims and escapes text without changing its input. Both functions first find the stretch that
 * needs no work, and escapeForLog() builds its result character by character only from the first
 * one to be replaced.
 */
#include "text.h"

namespace station {

QString trimSpaces(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ') {
        ++begin;
    }
    while (end > begin && text[end - 1] == u' ') {
        --end;
    }
    // For text of spaces alone, begin has reached end and the result is empty.
    return text.sliced(begin, end - begin).toString();
}

namespace {

bool isBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool needsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isBidiControl(c);
}

}  // namespace

QString escapeForLog(QStringView text) {
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text[first].unicode())) {
        ++first;
    }
    if (first == text.size()) {
        return text.toString();  // the usual line: nothing to do
    }
    QString result = text.first(first).toString();
    result.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Must precede needsEscape(), which also matches both; CR LF becomes two spaces.
        if (c == u'\r' || c == u'\n') {
            result += u' ';
        } else if (needsEscape(c)) {
            result += QStringLiteral("\\u") + QString::number(c, 16).rightJustified(4, u'0').toUpper();
        } else {
            result += QChar(c);
        }
    }
    return result;
}

}  // namespace station
