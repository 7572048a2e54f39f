#pragma once
// Contrast of the 16 ANSI colours as xterm shows them by default (its standard RGB
// values), by the WCAG formula: (L1 + 0.05) / (L2 + 0.05) of the relative luminances.
// kDefaultColor stands for the terminal's own colour, which may be black or white.
#include <algorithm>
#include <array>
#include <cmath>

#include "tui/canvas.hpp"

namespace velmora::tui {

struct Rgb {
    int r;
    int g;
    int b;
};

inline constexpr std::array<Rgb, 16> kXtermColors = {{
    {0x00, 0x00, 0x00},
    {0xcd, 0x00, 0x00},
    {0x00, 0xcd, 0x00},
    {0xcd, 0xcd, 0x00},
    {0x00, 0x00, 0xee},
    {0xcd, 0x00, 0xcd},
    {0x00, 0xcd, 0xcd},
    {0xe5, 0xe5, 0xe5},
    {0x7f, 0x7f, 0x7f},
    {0xff, 0x00, 0x00},
    {0x00, 0xff, 0x00},
    {0xff, 0xff, 0x00},
    {0x5c, 0x5c, 0xff},
    {0xff, 0x00, 0xff},
    {0x00, 0xff, 0xff},
    {0xff, 0xff, 0xff},
}};

inline double relative_luminance(const Rgb& c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

inline double contrast_ratio(const Rgb& a, const Rgb& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lowest contrast of a foreground/background pair of palette numbers over both a black
// and a white terminal (for kDefaultColor on either side). The terminal's own pair counts
// as readable.
inline double worst_contrast(int fg, int bg) {
    if (fg == kDefaultColor && bg == kDefaultColor) {
        return 21.0;
    }
    const Rgb black = kXtermColors[0];
    const Rgb white = kXtermColors[15];
    if (fg == kDefaultColor || bg == kDefaultColor) {
        // The terminal's own colour is black or white: the other one has to read on both.
        const Rgb& c = kXtermColors[static_cast<std::size_t>(fg == kDefaultColor ? bg : fg)];
        return std::min(contrast_ratio(c, black), contrast_ratio(c, white));
    }
    return contrast_ratio(kXtermColors[static_cast<std::size_t>(fg)],
                          kXtermColors[static_cast<std::size_t>(bg)]);
}

}  // namespace velmora::tui
