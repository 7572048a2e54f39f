/*
 * Turns a scroll position into a thumb within a track and paints both in one column.
 * scroll_thumb() holds the arithmetic, and draw_scrollbar() only asks it which rows the thumb
 * covers.
 */
#include "tui/scrollbar.hpp"

#include <algorithm>

namespace velmora::tui {

Thumb scroll_thumb(int track, int total, int visible, int offset) {
    // Past this guard total and max_offset are at least 1, so both divisions are defined.
    if (track <= 0 || total <= visible || visible <= 0) {
        return {0, track > 0 ? track : 0};
    }
    const int size = std::clamp(track * visible / total, 1, track);
    const int max_offset = total - visible;
    offset = std::clamp(offset, 0, max_offset);
    const int room = track - size;
    // Rounds to the nearest row. With track 10, total 100, visible 20: size 2, room 8, max_offset
    // 80; offset 40 gives (320 + 40) / 80 = 4, and offset 1 gives 0, which is then moved to 1.
    int top = static_cast<int>((static_cast<long>(room) * offset + max_offset / 2) / max_offset);
    // Away from either end the thumb never touches it, so "more above/below" stays visible.
    if (offset > 0 && top == 0 && room > 0) {
        top = 1;
    }
    if (offset < max_offset && top == room && room > 0) {
        top = room - 1;
    }
    return {top, size};
}

void draw_scrollbar(Canvas& canvas, int x, int y, int height, int total, int visible, int offset,
                    const CellStyle& base) {
    if (height <= 0 || total <= visible) {
        return;
    }
    const Thumb t = scroll_thumb(height, total, visible, offset);
    CellStyle track = base;
    track.reverse = track.bold = track.underline = false;
    track.dim = true;
    CellStyle thumb = base;
    thumb.reverse = thumb.underline = false;
    thumb.dim = false;
    for (int row = 0; row < height; ++row) {
        const bool on = row >= t.top && row < t.top + t.size;
        canvas.put(x, y + row, on ? "█" : "│", on ? thumb : track);
    }
}

}  // namespace velmora::tui
