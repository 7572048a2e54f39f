#pragma once
// Drawing outside a UTF-8 locale: each character beyond ASCII that the screens draw
// (borders, marks, scroll indicators, the bar) has a stand-in from the terminal's
// line-drawing set (ACS, by its letter) and one in plain ASCII, so that no UTF-8 byte
// reaches a terminal that would show it as mojibake. Anything else becomes '?'.
#include <string_view>

#include "tui/canvas.hpp"

namespace velmora::tui {

struct NarrowGlyph {
    char acs = 0;  // the line-drawing letter (as in terminfo's acsc), 0 when none
    char ascii = '?';
};

// For one cell's text. ASCII text stands for itself.
NarrowGlyph narrow_glyph(std::string_view cell);

// The frame as a terminal without UTF-8 and without line drawing shows it: every cell in
// ASCII (the wide characters' second cells blank).
Canvas ascii_frame(const Canvas& frame);

}  // namespace velmora::tui
