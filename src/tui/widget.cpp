/*
 * Builds, styles, places and draws a tree of widgets in which a parent owns its children and the
 * topmost widget links to the screen. Questions about focus, stylesheet and application climb the
 * parent links to that top, while styles, positions and drawing pass down from it. The passes
 * depend on each other: update_styles fills the styles, measure and layout turn them into regions,
 * and render paints inside those regions. Changes to classes, display or disabling tell the root,
 * so that it can check the focus again.
 */
#include "tui/widget.hpp"

#include <algorithm>

#include "tui/screen_host.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

Widget::Widget(WidgetOptions opts) : id_(std::move(opts.id)), disabled_(opts.disabled) {
    css_types_.push_back("Widget");
    std::string cur;
    // The added blank ends the last word, so no step is needed after the loop: "a  b" gives a,
    // then an empty word that is skipped, then b.
    for (char c : opts.classes + " ") {
        if (c == ' ') {
            if (!cur.empty()) {
                add_class(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
    }
}

Widget::~Widget() = default;

bool Widget::is_type(std::string_view name) const {
    return std::find(css_types_.begin(), css_types_.end(), name) != css_types_.end();
}

void Widget::add_class(std::string_view name) {
    if (!has_class(name)) {
        classes_.emplace_back(name);
        focus_may_have_gone();
    }
}

void Widget::set_display(bool on) {
    display_override_ = on;
    focus_may_have_gone();
}

void Widget::reset_display() {
    display_override_.reset();
    focus_may_have_gone();
}

// Changes the widget's own flag only: after false, is_disabled() still returns true while an
// ancestor is disabled.
void Widget::set_disabled(bool disabled) {
    disabled_ = disabled;
    focus_may_have_gone();
}

void Widget::focus_may_have_gone() {
    // Callers change their state first, so the root judges the new one. Without a root, as during
    // construction, there is no focus to check.
    if (WidgetRoot* r = root()) {
        r->ensure_focus_valid();
    }
}

void Widget::remove_class(std::string_view name) {
    classes_.erase(std::remove(classes_.begin(), classes_.end(), name), classes_.end());
    focus_may_have_gone();  // a rule for another class may hide it
}

bool Widget::has_class(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

void Widget::set_class(bool on, std::string_view name) {
    if (on) {
        add_class(name);
    } else {
        remove_class(name);
    }
}

bool Widget::is_displayed() const {
    if (display_override_) {
        return *display_override_;
    }
    const WidgetRoot* r = root();
    if (const ScreenHost* h = r != nullptr ? r->host() : nullptr) {
        return h->stylesheet().displays(*this);
    }
    return !has_class("hidden");
}

bool Widget::is_visible() const {
    for (const Widget* w = this; w != nullptr; w = w->parent_) {
        if (!w->is_displayed()) {
            return false;
        }
    }
    return true;
}

bool Widget::is_disabled() const {
    for (const Widget* w = this; w != nullptr; w = w->parent_) {
        if (w->disabled_) {
            return true;
        }
    }
    return false;
}

bool Widget::is_focus_stop() const {
    return can_focus() && !is_disabled() && is_visible();
}

bool Widget::has_focus() const {
    const WidgetRoot* r = root();
    return r != nullptr && r->focused() == this;
}

bool Widget::shows_focus() const {
    const WidgetRoot* r = root();
    return r != nullptr && r->focused() == this && r->is_active();
}

void Widget::focus() {
    if (WidgetRoot* r = root()) {
        r->set_focus(this);
    }
}

// Takes ownership of child, which must not be null. The parent link is set before the move because
// child is empty afterwards. The returned reference survives growth of children_, which holds
// pointers.
Widget& Widget::add_widget(std::unique_ptr<Widget> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

WidgetRoot* Widget::root() const {
    const Widget* w = this;
    // Climbs on each call and caches nothing, so a subtree built first and attached later finds
    // its root at once.
    while (w->parent_ != nullptr) {
        w = w->parent_;
    }
    return w->root_;
}

Screen* Widget::screen() const {
    WidgetRoot* r = root();
    return r != nullptr ? &r->root_screen() : nullptr;
}

App* Widget::app() const {
    const WidgetRoot* r = root();
    ScreenHost* h = r != nullptr ? r->host() : nullptr;
    return h != nullptr ? &h->application() : nullptr;
}

// Searches depth first, a widget before its children, so among duplicate ids the first in build
// order is found.
Widget* Widget::find_widget(std::string_view id) {
    if (id_ == id) {
        return this;
    }
    for (auto& c : children_) {
        if (Widget* w = c->find_widget(id)) {
            return w;
        }
    }
    return nullptr;
}

void Widget::walk(const std::function<void(Widget&)>& fn) {
    // fn runs before the children are visited, so it may change the children of the widget it is
    // given, but not those of an ancestor: that would invalidate the loop running there.
    fn(*this);
    for (auto& c : children_) {
        c->walk(fn);
    }
}

void Widget::bind(std::string_view keys, std::string action, std::string description,
                  std::function<void()> run) {
    for (auto& k : split_key_list(keys)) {
        bindings_.push_back(Binding{k, action, description, run});
    }
}

bool Widget::run_binding(const Key& key) {
    for (const Binding& b : bindings_) {
        if (b.key == key.name) {
            // Copy: the action may destroy this widget (e.g. by closing its screen).
            auto run = b.run;
            if (run) {
                run();
            }
            // A binding with an empty run still uses up the key. After run() neither this widget
            // nor b may be touched, as both may be gone.
            return true;
        }
    }
    return false;
}

Rect Widget::content_region() const {
    const int b = style_.border_size();
    const Edges& p = style_.padding;
    return region_.shrink(b + p.top, b + p.right, b + p.bottom, b + p.left);
}

Length Widget::effective_height() const {
    return style_.height.is_auto() ? default_height() : style_.height;
}

Length Widget::effective_width() const {
    return style_.width.is_auto() ? default_width() : style_.width;
}

void Widget::update_styles(const Stylesheet& sheet, const ComputedStyle* parent_style) {
    style_ = sheet.compute(*this);
    // Kept for shown(): a class change shows up there after the next style pass, set_display() at
    // once.
    style_display_ = style_.display;
    if (parent_style != nullptr) {
        // Colours are inherited, as in CSS; the parent's background shows through.
        if (style_.fg == kDefaultColor) {
            style_.fg = parent_style->fg;
        }
        if (style_.bg == kDefaultColor) {
            style_.bg = parent_style->bg;
        }
    }
    for (auto& c : children_) {
        c->update_styles(sheet, &style_);
    }
}

Size Widget::measure(int max_width) {
    const Edges& m = style_.margin;
    const int b = style_.border_size();
    const Edges& p = style_.padding;
    const int chrome_w = m.left + m.right + 2 * b + p.left + p.right;
    const int chrome_h = m.top + m.bottom + 2 * b + p.top + p.bottom;
    const Length lw = effective_width();
    int w = lw.resolve(max_width - m.left - m.right);
    // A resolved width already includes border and padding, so just the margins are added. A
    // negative one means that the content decides, within the columns chrome_w leaves of
    // max_width.
    if (w >= 0) {
        w += m.left + m.right;
    } else {
        w = content_size(std::max(0, max_width - chrome_w)).width + chrome_w;
    }
    w = std::clamp(w, 0, std::max(0, max_width));
    const Length lh = effective_height();
    // A height in cells includes border and padding too: 3 cells with margins of 1 and 1 give 5.
    // With another unit, -1 leaves the height to the content.
    int h = lh.unit == Length::Unit::cells ? lh.value + m.top + m.bottom : -1;
    if (h < 0) {
        // Uses the final width, not max_width, because content that wraps gets taller as it gets
        // narrower.
        h = content_size(std::max(0, w - chrome_w)).height + chrome_h;
    }
    return {w, std::max(0, h)};
}

void Widget::layout(const Rect& slot) {
    const Edges& m = style_.margin;
    // Must come first: content_region() is worked out from region_.
    region_ = slot.shrink(m.top, m.right, m.bottom, m.left);
    layout_children(content_region());
}

Size Widget::content_size(int max_width) {
    // Default: children stacked vertically.
    Size s;
    for (auto& c : children_) {
        if (!c->shown()) {
            continue;
        }
        const Size cs = c->measure(max_width);
        s.width = std::max(s.width, cs.width);
        s.height += cs.height;
    }
    return s;
}

void Widget::layout_children(const Rect& content) {
    int y = content.y;
    for (auto& c : children_) {
        if (!c->shown()) {
            continue;
        }
        // Children of 3 and 2 rows in a content area at y 5 start at rows 5 and 8. Nothing stops
        // at the bottom edge; the clip in render() cuts what runs over.
        const Size cs = c->measure(content.width);
        c->layout({content.x, y, c->fills_width() ? content.width : cs.width, cs.height});
        y += cs.height;
    }
}

void Widget::render_content(Canvas&, const Rect&) {}

void Widget::draw_border(Canvas& canvas) const {
    // With fewer than two columns or rows, opposite edges would fall on the same cells.
    if (style_.border == BorderKind::none || region_.width < 2 || region_.height < 2) {
        return;
    }
    // top-left, top-right, bottom-left, bottom-right, horizontal, vertical
    const char* set[6];
    switch (style_.border) {
        case BorderKind::round:
            set[0] = "╭", set[1] = "╮", set[2] = "╰", set[3] = "╯", set[4] = "─", set[5] = "│";
            break;
        case BorderKind::heavy:
            set[0] = "┏", set[1] = "┓", set[2] = "┗", set[3] = "┛", set[4] = "━", set[5] = "┃";
            break;
        case BorderKind::double_line:
            set[0] = "╔", set[1] = "╗", set[2] = "╚", set[3] = "╝", set[4] = "═", set[5] = "║";
            break;
        case BorderKind::ascii:
            set[0] = "+", set[1] = "+", set[2] = "+", set[3] = "+", set[4] = "-", set[5] = "|";
            break;
        default:
            set[0] = "┌", set[1] = "┐", set[2] = "└", set[3] = "┘", set[4] = "─", set[5] = "│";
            break;
    }
    CellStyle cs = style_.cell();
    cs.reverse = cs.underline = false;
    if (style_.border_fg != kDefaultColor) {
        cs.fg = style_.border_fg;
    }
    const Rect& r = region_;
    for (int x = r.x + 1; x < r.right() - 1; ++x) {
        canvas.put(x, r.y, set[4], cs);
        canvas.put(x, r.bottom() - 1, set[4], cs);
    }
    for (int y = r.y + 1; y < r.bottom() - 1; ++y) {
        canvas.put(r.x, y, set[5], cs);
        canvas.put(r.right() - 1, y, set[5], cs);
    }
    canvas.put(r.x, r.y, set[0], cs);
    canvas.put(r.right() - 1, r.y, set[1], cs);
    canvas.put(r.x, r.bottom() - 1, set[2], cs);
    canvas.put(r.right() - 1, r.bottom() - 1, set[3], cs);
    if (!border_title_.empty()) {
        // Reverse video reads as a mark with or without colours.
        const std::string mark = " " + border_title_ + " ";
        const int w = text_width(mark);
        // Leaves the corner and at least one line cell on both sides. A three-letter title makes w
        // 5 and needs 9 columns; with x 0 it then starts at 9 - 2 - 5 = 2. With less room the mark
        // is left out.
        if (w + 4 <= r.width) {
            CellStyle ts;
            ts.fg = 3;  // reversed: black on yellow, on dark and light terminals alike
            ts.bg = 0;
            ts.bold = true;
            ts.reverse = true;
            canvas.put(r.right() - 2 - w, r.y, mark, ts);
        }
    }
}

void Widget::render(Canvas& canvas) {
    if (!shown() || region_.empty()) {
        return;
    }
    // The border is drawn under this outer clip, content and children under the inner one. Both
    // pushes need their pop at the end, which is why the early return stands before them.
    canvas.push_clip(region_);
    if (style_.bg != kDefaultColor) {
        CellStyle fill;
        fill.bg = style_.bg;
        canvas.fill(region_, fill);
    }
    draw_border(canvas);
    const Rect content = content_region();
    canvas.push_clip(content);
    render_content(canvas, content);
    for (auto& c : children_) {
        c->render(canvas);
    }
    canvas.pop_clip();
    canvas.pop_clip();
}

}  // namespace velmora::tui
