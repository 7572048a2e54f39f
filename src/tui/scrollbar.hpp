#pragma once
// The vertical scroll indicator of the scroll container and the log view: a track with a
// thumb whose size and place show which part of the content is in view.
#include "tui/canvas.hpp"
#include "tui/geometry.hpp"

namespace velmora::tui {

// Rows of the thumb and its first row within a track of `track` rows, for `total` rows of
// content of which `visible` are shown from `offset` on. The thumb is at least one row,
// touches the top only at offset 0 and the bottom only at the end.
struct Thumb {
    int top = 0;
    int size = 0;
    bool operator==(const Thumb&) const = default;
};
Thumb scroll_thumb(int track, int total, int visible, int offset);

// Draws the indicator in one column (x, from y, height rows) when the content does not
// fit; nothing otherwise. Without colours the thumb still differs from the track by glyph.
void draw_scrollbar(Canvas& canvas, int x, int y, int height, int total, int visible, int offset,
                    const CellStyle& base);

}  // namespace velmora::tui
