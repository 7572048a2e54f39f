/*
 * Draws text, blanks and style changes into a grid of cells and reads the grid back as plain text.
 * Drawing is cut to the top of a clip stack whose bottom entry is the whole grid, which keeps
 * target cells in range. A two-column character lives in its left cell and leaves the right one
 * empty; put and fill break up old pairs before overwriting them, while dim and restyle touch
 * styles alone.
 */
#include "tui/canvas.hpp"

#include <algorithm>

#include "text/utf8.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

void CellText::assign(std::string_view utf8) {
    // Cut at a character boundary: a continuation byte never starts what is left out.
    std::size_t n = std::min(utf8.size(), kCapacity);
    // With "é" in bytes 10 and 11 of a 12-byte text, n starts at 11, meets a continuation byte and
    // drops to 10, so the whole letter is left out.
    while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::copy_n(utf8.data(), n, bytes_);
    std::fill(bytes_ + n, bytes_ + kCapacity, '\0');
    size_ = static_cast<std::uint8_t>(n);
}

void CellText::append(char32_t cp) {
    std::string encoded;
    text::append_utf8(encoded, cp);
    if (size_ + encoded.size() <= kCapacity) {
        std::copy(encoded.begin(), encoded.end(), bytes_ + size_);
        size_ = static_cast<std::uint8_t>(size_ + encoded.size());
    }
}

Canvas::Canvas(int width, int height)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      cells_(static_cast<std::size_t>(width_ * height_)) {
    clips_.push_back(Rect{0, 0, width_, height_});
}

void Canvas::push_clip(const Rect& r) {
    // Intersecting with the current top means back() alone already stands for all pushed
    // rectangles.
    clips_.push_back(clips_.back().intersect(r));
}

void Canvas::pop_clip() {
    // The whole-grid entry stays even after an unmatched pop, since drawing reads back()
    // unchecked.
    if (clips_.size() > 1) {
        clips_.pop_back();
    }
}

// Overwriting half of a wide character leaves a blank in its other half.
void Canvas::clear_wide_neighbours(int x, int y) {
    // An empty cell is a right half, so its partner is on the left; an empty cell to the right
    // makes this one a left half. The cell itself is left for the caller to overwrite.
    Cell& c = cell(x, y);
    if (c.text.empty() && x > 0) {
        cell(x - 1, y).text = " ";
    }
    if (x + 1 < width_ && cell(x + 1, y).text.empty()) {
        cell(x + 1, y).text = " ";
    }
}

int Canvas::put(int x, int y, std::string_view utf8, const CellStyle& style, int max_cols) {
    const Rect clip = clips_.back();
    const int limit = x + std::max(0, max_cols);
    int col = x;
    // A hidden row still runs the loop, so the returned width does not depend on y.
    const bool row_visible = y >= clip.y && y < clip.bottom();
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(utf8))) {
        int w = char_width(cp);
        if (w < 0) {
            cp = U'?';
            w = 1;
        }
        if (w == 0) {
            // Combining mark: joins the character just drawn.
            if (row_visible && col - 1 >= clip.x && col - 1 < clip.right()) {
                int px = col - 1;
                // After a wide character at column 4, col is 6 and cell 5 is empty, so the mark
                // goes to cell 4.
                if (cell(px, y).text.empty() && px > 0) {
                    --px;
                }
                cell(px, y).text.append(cp);
            }
            continue;
        }
        // A wide character that would cross limit is not drawn at all, but one crossing the clip's
        // right edge passes and is blanked below.
        if (col + w > limit || col >= clip.right()) {
            break;  // nothing more of this text can show
        }
        if (row_visible) {
            // Must come before the writes: afterwards the new character's own empty right half
            // would be taken for an old pair and blanked.
            for (int i = 0; i < w; ++i) {
                if (col + i >= clip.x && col + i < clip.right()) {
                    clear_wide_neighbours(col + i, y);
                }
            }
            const bool fits = col >= clip.x && col + w <= clip.right();
            if (fits) {
                Cell& c = cell(col, y);
                c.text.clear();
                c.text.append(cp);
                c.style = style;
                if (w == 2) {
                    cell(col + 1, y) = Cell{"", style};
                }
            } else {
                // A wide character cut by the clip edge: blanks in its visible half.
                for (int i = 0; i < w; ++i) {
                    if (col + i >= clip.x && col + i < clip.right()) {
                        cell(col + i, y) = Cell{" ", style};
                    }
                }
            }
        }
        // Advances even when nothing was drawn: from x = -3 with the clip at 0, three narrow
        // characters are skipped and the fourth lands in column 0.
        col += w;
    }
    return col - x;
}

void Canvas::fill(const Rect& r, const CellStyle& style) {
    const Rect a = r.intersect(clips_.back());
    for (int y = a.y; y < a.bottom(); ++y) {
        for (int x = a.x; x < a.right(); ++x) {
            // A wide character straddling the rectangle's edge also loses its outer half, so a
            // cell just outside the rectangle or clip can change.
            clear_wide_neighbours(x, y);
            cell(x, y) = Cell{" ", style};
        }
    }
}

void Canvas::dim(const Rect& r) {
    const Rect a = r.intersect(clips_.back());
    for (int y = a.y; y < a.bottom(); ++y) {
        for (int x = a.x; x < a.right(); ++x) {
            cell(x, y).style.dim = true;
        }
    }
}

void Canvas::restyle(const Rect& r, const CellStyle& style) {
    const Rect a = r.intersect(clips_.back());
    for (int y = a.y; y < a.bottom(); ++y) {
        for (int x = a.x; x < a.right(); ++x) {
            cell(x, y).style = style;
        }
    }
}

std::string Canvas::row_text(int y) const {
    std::string out;
    for (int x = 0; x < width_; ++x) {
        out += at(x, y).text;
    }
    const auto end = out.find_last_not_of(' ');
    out.erase(end == std::string::npos ? 0 : end + 1);
    return out;
}

std::string Canvas::text() const {
    std::string out;
    for (int y = 0; y < height_; ++y) {
        if (y > 0) {
            out += '\n';
        }
        out += row_text(y);
    }
    return out;
}

}  // namespace velmora::tui
