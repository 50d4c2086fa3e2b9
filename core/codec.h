#pragma once

#include <QString>

#include <optional>

namespace station {

// The scramble offset of the settings files and of every stored attendance record. Files and databases written
// with one offset can only be read with the same offset, so it never changes.
inline constexpr int kScrambleOffset = 7;

// Character codes are single bytes (Latin-1: code n is the character U+00nn). Each character's code is lowered
// (encode) or raised (decode) by kScrambleOffset, with no wrap-around: a character whose shifted code would leave
// 0..255, or a character above U+00FF, gives no result.
std::optional<QString> shiftEncode(const QString& text);
std::optional<QString> shiftDecode(const QString& text);

}  // namespace station
