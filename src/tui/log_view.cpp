#include "tui/log_view.hpp"

#include <algorithm>

#include "text/utf8.hpp"
#include "tui/scrollbar.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

Log::Log(WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("Log");
    bind("up", "scroll_up", "Scroll up", [this]() { scroll_up(); });
    bind("down", "scroll_down", "Scroll down", [this]() { scroll_down(); });
    bind("left", "scroll_left", "Scroll left", [this]() { scroll_left(); });
    bind("right", "scroll_right", "Scroll right", [this]() { scroll_right(); });
    bind("home,g", "scroll_home", "Top", [this]() { scroll_home(); });
    bind("end,G", "scroll_end", "Bottom", [this]() { scroll_end(); });
    bind("pageup", "page_up", "Page up", [this]() { page_up(); });
    bind("pagedown", "page_down", "Page down", [this]() { page_down(); });
}

int Log::max_scroll_y() const {
    return std::max(0, static_cast<int>(lines_.size()) - view_height());
}

void Log::add(std::string line) {
    widest_ = std::max(widest_, text_width(line));
    lines_.push_back(std::move(line));
    if (max_lines_ && lines_.size() > *max_lines_) {
        lines_.pop_front();
        if (!follow_) {
            // The lines in view moved up by one: keep showing the same ones.
            scroll_y_ = std::max(0, scroll_y_ - 1);
        }
    }
}

void Log::write_line(std::string_view line) {
    std::string cur;
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(line))) {
        if (cp == U'\n') {
            add(std::move(cur));
            cur.clear();
        } else if (cp == U'\t') {
            cur += "    ";
        } else if (char_width(cp) < 0) {
            cur += '?';
        } else {
            text::append_utf8(cur, cp);
        }
    }
    add(std::move(cur));
    if (follow_) {
        scroll_y_ = max_scroll_y();
    }
}

void Log::clear() {
    lines_.clear();
    scroll_y_ = scroll_x_ = widest_ = 0;
    follow_ = true;
}

void Log::set_max_lines(std::optional<std::size_t> cap) {
    max_lines_ = cap;
    if (cap) {
        while (lines_.size() > *cap) {
            lines_.pop_front();
        }
    }
    scroll_y_ = follow_ ? max_scroll_y() : std::min(scroll_y_, max_scroll_y());
}

void Log::scroll_up(int n) {
    scroll_y_ = std::max(0, std::min(scroll_y_, max_scroll_y()) - n);
    follow_ = scroll_y_ >= max_scroll_y();
}

void Log::scroll_down(int n) {
    scroll_y_ = std::min(max_scroll_y(), scroll_y_ + n);
    follow_ = scroll_y_ >= max_scroll_y();
}

void Log::scroll_left(int n) {
    scroll_x_ = std::max(0, scroll_x_ - n);
}

void Log::scroll_right(int n) {
    const int view = content_region().width - (shows_scrollbar() ? 1 : 0);
    const int limit = std::max(0, widest_ - std::max(1, view));
    scroll_x_ = std::min(limit, scroll_x_ + n);
}

void Log::scroll_home() {
    scroll_y_ = 0;
    scroll_x_ = 0;
    follow_ = max_scroll_y() == 0;
}

void Log::scroll_end() {
    scroll_y_ = max_scroll_y();
    follow_ = true;
}

void Log::scroll_to(int index) {
    scroll_y_ = std::clamp(index, 0, max_scroll_y());
    follow_ = scroll_y_ >= max_scroll_y();
}

void Log::page_up() {
    scroll_up(std::max(1, view_height() - 1));
}
void Log::page_down() {
    scroll_down(std::max(1, view_height() - 1));
}

bool Log::on_scroll(int lines) {
    if (lines < 0) {
        scroll_up(-lines);
    } else {
        scroll_down(lines);
    }
    return true;
}

Size Log::content_size(int max_width) {
    return {std::min(max_width, widest_), static_cast<int>(lines_.size())};
}

void Log::layout_children(const Rect& content) {
    view_height_ = content.height;
    scroll_y_ = follow_ ? max_scroll_y() : std::min(scroll_y_, max_scroll_y());
}

bool Log::shows_scrollbar() const {
    return static_cast<int>(lines_.size()) > view_height() && content_region().width > 1;
}

void Log::render_content(Canvas& canvas, const Rect& content) {
    const CellStyle st = base_cell();
    const bool bar = shows_scrollbar();
    Rect text = content;
    if (bar) {
        text.width -= 1;  // the last column shows where the view lies in the log
    }
    canvas.push_clip(text);
    for (int row = 0; row < content.height; ++row) {
        const std::size_t i = static_cast<std::size_t>(scroll_y_ + row);
        if (i >= lines_.size()) {
            break;
        }
        // The canvas clips what lies left of the view when scrolled sideways.
        canvas.put(text.x - scroll_x_, text.y + row, lines_[i], st);
    }
    canvas.pop_clip();
    if (bar) {
        draw_scrollbar(canvas, content.right() - 1, content.y, content.height,
                       static_cast<int>(lines_.size()), content.height, scroll_y_, st);
    }
}

}  // namespace velmora::tui
