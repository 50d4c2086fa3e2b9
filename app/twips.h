#pragma once

#include <QRect>

namespace station {

// The windows are laid out in twips; 15 twips make one pixel at 96 dots per inch.
constexpr int px(int twips) {
    return twips / 15;
}

inline QRect twipsRect(int left, int top, int width, int height) {
    return {px(left), px(top), px(width), px(height)};
}

}  // namespace station
