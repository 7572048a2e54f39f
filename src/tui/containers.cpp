#include "tui/containers.hpp"

#include <algorithm>
#include <vector>

#include "tui/scrollbar.hpp"

namespace velmora::tui {

namespace {

int aligned(Align a, int free_space) {
    switch (a) {
        case Align::center:
            return std::max(0, free_space / 2);
        case Align::end:
            return std::max(0, free_space);
        default:
            return 0;
    }
}

bool is_descendant(const Widget* w, const Widget* ancestor) {
    for (; w != nullptr; w = w->parent()) {
        if (w == ancestor) {
            return true;
        }
    }
    return false;
}

// The width a child of a vertical stack takes: all of it when the child stretches (fr, or
// auto on a widget that fills its row), else its natural width, at most all of it.
int stacked_width(Widget& c, int available) {
    const Length lw = c.effective_width();
    if (lw.unit == Length::Unit::fr || (lw.is_auto() && c.fills_width())) {
        return available;
    }
    return std::min(available, c.measure(available).width);
}

// Hands the cells left after the fixed children to the fr children in proportion to their
// weights, writing each share into the slot's `size` along the stacking axis (each takes
// its rounded-down part of what is still left, so the shares add up), and returns the
// total size of all slots along that axis.
template <class Slot>
int share_fr_cells(std::vector<Slot>& slots, int Slot::*size, int free_cells, int fr_total) {
    int remaining = std::max(0, free_cells);
    int fr_left = fr_total;
    int total = 0;
    for (Slot& s : slots) {
        if (s.fr > 0) {
            const int share = fr_left > 0 ? remaining * s.fr / fr_left : 0;
            s.*size = share;
            remaining -= share;
            fr_left -= s.fr;
        }
        total += s.*size;
    }
    return total;
}

}  // namespace

Vertical::Vertical(WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("Container");
    add_css_type("Vertical");
}

void Vertical::layout_children(const Rect& content) {
    struct Slot {
        Widget* w;
        int width;
        int height;
        int fr;
    };
    std::vector<Slot> slots;
    int fixed = 0;
    int fr_total = 0;
    for (auto& c : children()) {
        if (!c->shown()) {
            continue;
        }
        Slot s{c.get(), 0, 0, 0};
        s.width = stacked_width(*c, content.width);
        const Length lh = c->effective_height();
        if (lh.unit == Length::Unit::fr) {
            s.fr = std::max(1, lh.value);
            fr_total += s.fr;
        } else if (lh.unit == Length::Unit::percent) {
            s.height = lh.resolve(content.height);
        } else {
            s.height = c->measure(s.width).height;
        }
        fixed += s.height;
        slots.push_back(s);
    }
    const int total = share_fr_cells(slots, &Slot::height, content.height - fixed, fr_total);
    int y = content.y + aligned(style().align_v, content.height - total);
    for (const Slot& s : slots) {
        const int x = content.x + aligned(style().align_h, content.width - s.width);
        s.w->layout({x, y, s.width, s.height});
        y += s.height;
    }
}

Horizontal::Horizontal(WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("Container");
    add_css_type("Horizontal");
}

Size Horizontal::content_size(int max_width) {
    Size s;
    for (auto& c : children()) {
        if (!c->shown()) {
            continue;
        }
        const Size cs = c->measure(std::max(0, max_width - s.width));
        s.width += cs.width;
        s.height = std::max(s.height, cs.height);
    }
    return s;
}

void Horizontal::layout_children(const Rect& content) {
    struct Slot {
        Widget* w;
        int width;
        int fr;
    };
    std::vector<Slot> slots;
    int fixed = 0;
    int fr_total = 0;
    for (auto& c : children()) {
        if (!c->shown()) {
            continue;
        }
        Slot s{c.get(), 0, 0};
        const Length lw = c->effective_width();
        if (lw.unit == Length::Unit::fr) {
            s.fr = std::max(1, lw.value);
            fr_total += s.fr;
        } else if (lw.unit == Length::Unit::percent) {
            s.width = lw.resolve(content.width);
        } else {
            s.width = c->measure(std::max(0, content.width - fixed)).width;
        }
        fixed += s.width;
        slots.push_back(s);
    }
    const int total = share_fr_cells(slots, &Slot::width, content.width - fixed, fr_total);
    int x = content.x + aligned(style().align_h, content.width - total);
    for (const Slot& s : slots) {
        const Length lh = s.w->effective_height();
        int h = lh.unit == Length::Unit::fr || lh.unit == Length::Unit::percent
                    ? std::max(0, lh.resolve(content.height) < 0 ? content.height
                                                                 : lh.resolve(content.height))
                    : s.w->measure(s.width).height;
        h = std::min(h, content.height);
        s.w->layout({x, content.y, s.width, h});
        x += s.width;
    }
}

VerticalScroll::VerticalScroll(WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("Container");
    add_css_type("VerticalScroll");
}

// Stacks the children at natural height, shifted up by the scroll offset; returns the
// height of all of them.
int VerticalScroll::place(const Rect& content) {
    int y = content.y - scroll_y_;
    int total = 0;
    for (auto& c : children()) {
        if (!c->shown()) {
            continue;
        }
        const int width = stacked_width(*c, content.width);
        const int h = c->measure(width).height;
        c->layout({content.x, y, width, h});
        y += h;
        total += h;
    }
    return total;
}

void VerticalScroll::layout_children(const Rect& outer) {
    // Content that does not fit gives up the last column to the scroll indicator.
    Rect content = outer;
    content_height_ = place(content);
    show_bar_ = content_height_ > content.height && content.width > 1;
    if (show_bar_) {
        content.width -= 1;
        content_height_ = place(content);
    }
    const int max_scroll = std::max(0, content_height_ - content.height);
    // Keep the focused widget in view when the focus has moved (wheel scrolling is
    // left alone until the focus moves again).
    const WidgetRoot* r = root();
    const Widget* f = r != nullptr ? r->focused() : nullptr;
    if (f != last_focus_) {
        last_focus_ = f;
        follow_focus_ = true;
    }
    int wanted = std::min(scroll_y_, max_scroll);
    if (follow_focus_ && f != nullptr && is_descendant(f, this)) {
        const Rect r = f->region();
        const int top = r.y - content.y + scroll_y_;
        const int bottom = top + r.height;
        if (top < wanted) {
            wanted = top;
        } else if (bottom > wanted + content.height) {
            wanted = std::min(top, bottom - content.height);
        }
    }
    wanted = std::clamp(wanted, 0, max_scroll);
    if (wanted != scroll_y_) {
        scroll_y_ = wanted;
        content_height_ = place(content);
    }
}

void VerticalScroll::render_content(Canvas& canvas, const Rect& content) {
    if (show_bar_) {
        draw_scrollbar(canvas, content.right() - 1, content.y, content.height, content_height_,
                       content.height, scroll_y_, base_cell());
    }
}

bool VerticalScroll::on_scroll(int lines) {
    scroll_y_ = std::max(0, scroll_y_ + lines);
    follow_focus_ = false;
    return true;
}

}  // namespace velmora::tui
