/*
 * Keeps a group of radio buttons in which pressing one clears the others. For buttons in a set,
 * clicks, keys and calls from code all end in RadioSet::press, which changes the values and then
 * runs the change callback. The highlight is separate state: arrow keys and focus move it without
 * pressing anything, and enter or space presses the button it rests on. Buttons find their set
 * through their parent, and indexes are positions in the list that buttons() builds.
 */
#include "tui/radio.hpp"

#include "tui/app.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

RadioButton::RadioButton(std::string label, bool value, WidgetOptions opts)
    : Widget(std::move(opts)), label_(std::move(label)), value_(value) {
    add_css_type("ToggleButton");
    add_css_type("RadioButton");
}

RadioSet* RadioButton::radio_set() const {
    return dynamic_cast<RadioSet*>(parent());
}

// Counts as a change from code, so the callback gets by_user false; outside a set the button just
// turns on, with no callback.
void RadioButton::press() {
    if (RadioSet* set = radio_set()) {
        set->press(*this, false);
    } else {
        value_ = true;
    }
}

bool RadioButton::on_click(int, int) {
    RadioSet* set = radio_set();
    if (set == nullptr) {
        return false;
    }
    const auto bs = set->buttons();
    for (std::size_t i = 0; i < bs.size(); ++i) {
        if (bs[i] == this) {
            // Done before the press, so the change callback runs with the highlight already
            // updated.
            set->set_highlighted(static_cast<int>(i));
        }
    }
    set->press(*this, true);
    return true;
}

Size RadioButton::content_size(int max_width) {
    // Three columns of mark, one blank, then the label's display width: "Yes" asks for 7.
    return {std::min(max_width, 4 + text_width(label_)), 1};
}

void RadioButton::render_content(Canvas& canvas, const Rect& content) {
    CellStyle st = base_cell();
    if (is_disabled()) {
        st.dim = true;
    }
    CellStyle mark = st;
    mark.bold = value_;
    // Without dim on the terminal a disabled choice shows a dash in its mark.
    const bool unmarked = is_disabled() && app() != nullptr && !app()->terminal_has_dim();
    const char* glyph = unmarked ? "(-)" : value_ ? "(•)" : "( )";
    const int used = canvas.put(content.x, content.y, glyph, mark, content.width);
    RadioSet* set = radio_set();
    bool lit = false;
    if (set != nullptr && set->shows_focus() && set->highlighted()) {
        const auto bs = set->buttons();
        const int h = *set->highlighted();
        lit = h >= 0 && h < static_cast<int>(bs.size()) && bs[static_cast<std::size_t>(h)] == this;
    }
    st.reverse = lit;
    st.bold = st.bold || value_;
    canvas.put(content.x + used + 1, content.y, label_, st, content.width - used - 1);
}

RadioSet::RadioSet(WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("RadioSet");
    bind("up,left", "previous_button", "Previous", [this]() { highlight_previous(); });
    bind("down,right", "next_button", "Next", [this]() { highlight_next(); });
    bind("enter,space", "toggle_button", "Toggle", [this]() { press_highlighted(); });
}

RadioSet::RadioSet(const std::vector<std::string>& labels, WidgetOptions opts)
    : RadioSet(std::move(opts)) {
    for (const auto& l : labels) {
        add_button(l);
    }
}

RadioButton& RadioSet::add_button(std::string label, WidgetOptions opts) {
    RadioButton& b = add<RadioButton>(std::move(label), false, std::move(opts));
    return b;
}

// Built anew from the direct children on each call; children of other types are skipped and take
// no index.
std::vector<RadioButton*> RadioSet::buttons() const {
    std::vector<RadioButton*> out;
    for (const auto& c : children()) {
        if (auto* b = dynamic_cast<RadioButton*>(c.get())) {
            out.push_back(b);
        }
    }
    return out;
}

RadioButton* RadioSet::pressed_button() const {
    for (RadioButton* b : buttons()) {
        if (b->value_) {
            return b;
        }
    }
    return nullptr;
}

int RadioSet::pressed_index() const {
    const auto bs = buttons();
    for (std::size_t i = 0; i < bs.size(); ++i) {
        if (bs[i]->value_) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void RadioSet::step(int dir) {
    const auto bs = buttons();
    const int n = static_cast<int>(bs.size());
    if (n == 0) {
        return;
    }
    // Without a highlight the start lies just outside the list, so the first step lands on button
    // 0 going forward or n-1 going back.
    int start = highlighted_ ? *highlighted_ : (dir > 0 ? -1 : n);
    if (start >= n) {
        start = dir > 0 ? -1 : n;
    }
    // Tries each button at most once; if none is selectable the highlight stays as it was.
    for (int k = 1; k <= n; ++k) {
        int i = start + dir * k;
        // C++ % keeps the sign, hence the second modulo: with n = 3, stepping back from 0 gives
        // -1, then 2.
        i = ((i % n) + n) % n;
        if (selectable(*bs[static_cast<std::size_t>(i)])) {
            highlighted_ = i;
            return;
        }
    }
}

void RadioSet::highlight_previous() {
    step(-1);
}
void RadioSet::highlight_next() {
    step(+1);
}

void RadioSet::press(RadioButton& button, bool by_user) {
    // Pressing the button that is already on does nothing: it stays on and no callback runs.
    if (button.parent() != this || button.value_) {
        return;
    }
    for (RadioButton* b : buttons()) {
        b->value_ = b == &button;
    }
    if (on_changed_) {
        // Calls a copy, so a handler that replaces on_changed_ does not destroy the function while
        // it runs.
        auto fn = on_changed_;
        fn(button, by_user);
    }
}

void RadioSet::press_index(int index, bool by_user) {
    const auto bs = buttons();
    if (index >= 0 && index < static_cast<int>(bs.size())) {
        press(*bs[static_cast<std::size_t>(index)], by_user);
    }
}

void RadioSet::press_highlighted() {
    const auto bs = buttons();
    if (!highlighted_ || *highlighted_ < 0 || *highlighted_ >= static_cast<int>(bs.size())) {
        return;
    }
    RadioButton& b = *bs[static_cast<std::size_t>(*highlighted_)];
    if (selectable(b)) {
        press(b, true);
    }
}

void RadioSet::on_focus() {
    // Without a highlight: on the pressed button, else on the first enabled one.
    if (highlighted_) {
        return;
    }
    const auto bs = buttons();
    const int p = pressed_index();
    // A pressed button that is not selectable is passed over for the first selectable one.
    if (p >= 0 && selectable(*bs[static_cast<std::size_t>(p)])) {
        highlighted_ = p;
        return;
    }
    for (std::size_t i = 0; i < bs.size(); ++i) {
        if (selectable(*bs[i])) {
            highlighted_ = static_cast<int>(i);
            return;
        }
    }
}

}  // namespace velmora::tui
