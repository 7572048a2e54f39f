/*
 * Keeps one on/off value and draws it as a checkbox or a sliding switch. Keys, clicks and program
 * calls end in set_value, which stores the new value and runs the callback only on a real change.
 * Drawing reads the value afresh and never changes it.
 */
#include "tui/toggles.hpp"

#include "tui/width.hpp"

namespace velmora::tui {

ToggleBase::ToggleBase(bool value, WidgetOptions opts) : Widget(std::move(opts)), value_(value) {
    bind("enter,space", "toggle", "Toggle", [this]() { toggle(); });
}

void ToggleBase::set_value(bool v) {
    if (v == value_) {
        return;
    }
    value_ = v;
    if (on_changed_) {
        // The copy stays alive if the callback installs another one through on_changed while it
        // runs.
        auto fn = on_changed_;
        fn(value_);
    }
}

bool ToggleBase::on_click(int, int) {
    toggle();
    return true;
}

Checkbox::Checkbox(std::string label, bool value, WidgetOptions opts)
    : ToggleBase(value, std::move(opts)), label_(std::move(label)) {
    add_css_type("Checkbox");
}

Size Checkbox::content_size(int max_width) {
    // 4 is the mark's three columns and one blank: "Log" asks for 7.
    return {std::min(max_width, 4 + text_width(label_)), 1};
}

void Checkbox::render_content(Canvas& canvas, const Rect& content) {
    CellStyle st = base_cell();
    if (is_disabled()) {
        st.dim = true;
    }
    // Copied before focus reverses st, so focus marks the label and not the box.
    CellStyle mark = st;
    mark.bold = true;
    const int used = canvas.put(content.x, content.y, value() ? "[X]" : "[ ]", mark, content.width);
    if (shows_focus()) {
        st.reverse = true;
    }
    canvas.put(content.x + used + 1, content.y, label_, st, content.width - used - 1);
}

Switch::Switch(bool value, WidgetOptions opts) : ToggleBase(value, std::move(opts)) {
    add_css_type("Switch");
}

Size Switch::content_size(int max_width) {
    return {std::min(max_width, 6), 1};
}

void Switch::render_content(Canvas& canvas, const Rect& content) {
    // A knob on a track: left is off, right is on, so the side chosen shows at a glance
    // (also between two labels naming the sides).
    CellStyle st = base_cell();
    if (is_disabled()) {
        st.dim = true;
    }
    if (shows_focus()) {
        st.reverse = true;
    }
    CellStyle knob = st;
    knob.bold = true;
    // Colours set by the stylesheet are kept; only a knob without any turns green.
    if (value() && knob.fg == kDefaultColor && knob.bg == kDefaultColor) {
        knob.fg = 2;  // on black: it reads on dark and light terminals alike
        knob.bg = 0;
    }
    int x = content.x;
    const int end = content.right();
    auto put = [&](const char* glyph, const CellStyle& style) {
        if (x < end) {
            x += canvas.put(x, content.y, glyph, style, end - x);
        }
    };
    put("[", st);
    for (int i = 0; i < 4; ++i) {
        // Off puts the knob in cell 0 of the track, on in cell 3.
        const bool at_knob = value() ? i == 3 : i == 0;
        put(at_knob ? "●" : "─", at_knob ? knob : st);
    }
    put("]", st);
}

}  // namespace velmora::tui
