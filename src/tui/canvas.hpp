#pragma once
// A grid of cells that widgets draw into. The ncurses terminal flushes it; the fake
// terminal of the tests reads it back as text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tui/geometry.hpp"

namespace velmora::tui {

// Colours are ANSI palette numbers 0–15, or kDefaultColor for the terminal's own.
inline constexpr int kDefaultColor = -1;

// Three bytes: a frame holds one per cell, and each fresh page of a frame costs a fault.
struct CellStyle {
    std::int8_t fg = kDefaultColor;
    std::int8_t bg = kDefaultColor;
    bool bold : 1 = false;
    bool reverse : 1 = false;
    bool underline : 1 = false;
    bool dim : 1 = false;
    bool operator==(const CellStyle&) const = default;
};

// The text of one cell: a character and its combining marks in UTF-8, or nothing right of a
// wide character. Kept inline, so that a frame is one block of memory (a 100x30 frame of
// heap strings was 144 KiB, and each of its pages a fault on the first frame; with 15-byte
// cells it is 44 KiB). Eleven bytes hold a letter with five combining marks, a flag or an
// emoji joined to another; marks that do not fit are dropped, a character is never cut.
class CellText {
  public:
    static constexpr std::size_t kCapacity = 11;

    CellText() = default;
    CellText(std::string_view utf8) { assign(utf8); }
    CellText(const char* utf8) : CellText(std::string_view(utf8)) {}
    CellText& operator=(std::string_view utf8) {
        assign(utf8);
        return *this;
    }
    CellText& operator=(const char* utf8) { return *this = std::string_view(utf8); }

    bool empty() const { return size_ == 0; }
    void clear() { *this = CellText(std::string_view()); }
    std::string_view view() const { return {bytes_, size_}; }
    operator std::string_view() const { return view(); }
    // Adds a code point; one that does not fit whole is dropped.
    void append(char32_t cp);

    // The bytes past the text are always zero, so equal texts are equal objects: a frame
    // compares its thousands of cells with one fixed-size comparison each.
    friend bool operator==(const CellText& a, const CellText& b) {
        return std::memcmp(&a, &b, sizeof(CellText)) == 0;
    }
    friend bool operator==(const CellText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CellText& a, const char* b) { return a.view() == b; }

  private:
    void assign(std::string_view utf8);

    std::uint8_t size_ = 1;
    char bytes_[kCapacity] = {' '};
};
static_assert(sizeof(CellText) == 1 + CellText::kCapacity, "compared byte by byte: no padding");

struct Cell {
    CellText text;  // " " unless drawn
    CellStyle style;
    bool operator==(const Cell&) const = default;
};

class Canvas {
  public:
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }

    // Draws text from (x, y) on one row, clipped to the current clip rectangle and to
    // max_cols columns. Control characters are drawn as '?'. Returns the columns used.
    int put(int x, int y, std::string_view utf8, const CellStyle& style, int max_cols = 1 << 30);
    // Fills a rectangle with blanks of a style.
    void fill(const Rect& r, const CellStyle& style);
    // Changes the style of cells already drawn (e.g. reverse video for a caret).
    void restyle(const Rect& r, const CellStyle& style);
    // Draws what is already in a rectangle faint (e.g. a screen beneath a dialog).
    void dim(const Rect& r);

    // Drawing is limited to the intersection of all pushed rectangles.
    void push_clip(const Rect& r);
    void pop_clip();
    Rect clip() const { return clips_.back(); }

    // The text of one row / of the whole grid (rows joined by '\n'), trailing blanks removed.
    std::string row_text(int y) const;
    std::string text() const;

  private:
    Cell& cell(int x, int y) { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
    void clear_wide_neighbours(int x, int y);

    int width_;
    int height_;
    std::vector<Cell> cells_;
    std::vector<Rect> clips_;
};

}  // namespace velmora::tui
