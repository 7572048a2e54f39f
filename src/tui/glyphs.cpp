#include "tui/glyphs.hpp"

#include <array>

namespace velmora::tui {

namespace {

struct Entry {
    std::string_view utf8;
    NarrowGlyph glyph;
};

// Light, round, heavy and double borders all map to the one line set; blocks, shades,
// the bullet and the arrows to their ACS letters.
constexpr std::array kGlyphs = {
    Entry{"─", {'q', '-'}}, Entry{"│", {'x', '|'}}, Entry{"┌", {'l', '+'}}, Entry{"┐", {'k', '+'}},
    Entry{"└", {'m', '+'}}, Entry{"┘", {'j', '+'}}, Entry{"├", {'t', '+'}}, Entry{"┤", {'u', '+'}},
    Entry{"┬", {'w', '+'}}, Entry{"┴", {'v', '+'}}, Entry{"┼", {'n', '+'}}, Entry{"╭", {'l', '+'}},
    Entry{"╮", {'k', '+'}}, Entry{"╰", {'m', '+'}}, Entry{"╯", {'j', '+'}}, Entry{"━", {'q', '='}},
    Entry{"┃", {'x', '|'}}, Entry{"┏", {'l', '+'}}, Entry{"┓", {'k', '+'}}, Entry{"┗", {'m', '+'}},
    Entry{"┛", {'j', '+'}}, Entry{"═", {'q', '='}}, Entry{"║", {'x', '|'}}, Entry{"╔", {'l', '+'}},
    Entry{"╗", {'k', '+'}}, Entry{"╚", {'m', '+'}}, Entry{"╝", {'j', '+'}}, Entry{"█", {'0', '#'}},
    Entry{"▓", {'a', '#'}}, Entry{"▒", {'a', ':'}}, Entry{"░", {'a', '.'}}, Entry{"•", {'~', '*'}},
    Entry{"●", {'~', '*'}}, Entry{"·", {'~', '.'}}, Entry{"▲", {'-', '^'}}, Entry{"▼", {'.', 'v'}},
    Entry{"↑", {'-', '^'}}, Entry{"↓", {'.', 'v'}}, Entry{"→", {'+', '>'}}, Entry{"←", {',', '<'}},
    Entry{"…", {0, '.'}},   Entry{"–", {0, '-'}},   Entry{"—", {0, '-'}},   Entry{"✓", {0, '+'}},
    Entry{"✗", {0, 'x'}},   Entry{"▏", {0, '|'}},   Entry{"≥", {'z', '>'}}, Entry{"≤", {'y', '<'}},
};

}  // namespace

NarrowGlyph narrow_glyph(std::string_view cell) {
    // Where char is signed, a byte of 0x80 or more would compare as negative and pass for ASCII
    // without the cast.
    if (cell.size() == 1 && static_cast<unsigned char>(cell[0]) < 0x80) {
        return {0, cell[0]};
    }
    for (const Entry& e : kGlyphs) {
        if (e.utf8 == cell) {
            return e.glyph;
        }
    }
    // The match covers the full text, so a listed character with a combining mark after it also
    // ends here, as '?'.
    return {};
}

Canvas ascii_frame(const Canvas& frame) {
    Canvas out(frame.width(), frame.height());
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const Cell& c = frame.at(x, y);
            // Empty text is caught first because narrow_glyph would turn it into '?'.
            const char ch = c.text.empty() ? ' ' : narrow_glyph(c.text.view()).ascii;
            out.put(x, y, std::string_view(&ch, 1), c.style);
        }
    }
    return out;
}

}  // namespace velmora::tui
