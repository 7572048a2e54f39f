#pragma once
// Plain cell geometry shared by the canvas, the layout and the terminals.
#include <algorithm>

namespace velmora::tui {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
    int right() const { return x + width; }    // one past the last column
    int bottom() const { return y + height; }  // one past the last row
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    Rect intersect(const Rect& o) const {
        const int nx = std::max(x, o.x);
        const int ny = std::max(y, o.y);
        const int nr = std::min(right(), o.right());
        const int nb = std::min(bottom(), o.bottom());
        return {nx, ny, std::max(0, nr - nx), std::max(0, nb - ny)};
    }
    // Shrinks by the given edges, never below zero size.
    Rect shrink(int top, int rgt, int bot, int lft) const {
        return {x + lft, y + top, std::max(0, width - lft - rgt), std::max(0, height - top - bot)};
    }
};

}  // namespace velmora::tui
