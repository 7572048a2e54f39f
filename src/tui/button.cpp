#include "tui/button.hpp"

#include "tui/app.hpp"
#include "tui/screen.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

Button::Button(std::string label, ButtonVariant variant, WidgetOptions opts)
    : Widget(std::move(opts)), label_(std::move(label)), variant_(variant) {
    add_css_type("Button");
    set_variant(variant);
    bind("enter", "press", "Press", [this]() { press(); });
}

void Button::set_variant(ButtonVariant v) {
    variant_ = v;
    set_class(v == ButtonVariant::success, "-success");
    set_class(v == ButtonVariant::error, "-error");
}

void Button::press() {
    if (is_disabled() || !is_visible()) {
        return;
    }
    if (on_pressed_) {
        auto fn = on_pressed_;  // the callback may replace or destroy this button's screen
        fn();
    }
}

bool Button::handle_key(const Key& key) {
    const Screen* s = screen();
    if (key.name != "space" || s == nullptr || !s->space_presses_buttons()) {
        return false;
    }
    // The key goes no further, also when the press does nothing.
    press();
    return true;
}

bool Button::on_click(int, int) {
    press();
    // Stops App::dispatch_mouse from offering the click to parent widgets, even when press did
    // nothing.
    return true;
}

Size Button::content_size(int max_width) {
    // The 4 covers the brackets and their inner spaces: a 5-column label gives max(12, 9) = 12, a
    // 10-column one 14.
    return {std::min(max_width, std::max(12, text_width(label_) + 4)), 1};
}

void Button::render_content(Canvas& canvas, const Rect& content) {
    CellStyle st = base_cell();
    // Variants: colour when the terminal has it; success is bold too. An error button is
    // not underlined: that reads as a link, or as a second focus beside the reverse one.
    // Unless the stylesheet says otherwise, a colour of their own on a background of their
    // own, so that they read on dark and light terminals alike.
    const bool own_colours = st.fg == kDefaultColor && st.bg == kDefaultColor;
    if (variant_ == ButtonVariant::success) {
        if (own_colours) {
            st.fg = 0;
            st.bg = 2;
        }
        st.bold = true;
    } else if (variant_ == ButtonVariant::error) {
        if (own_colours) {
            st.fg = 15;
            st.bg = 1;
        }
    }
    // Without dim on the terminal a disabled button loses its brackets: it no longer
    // looks like something to press.
    const bool unmarked = is_disabled() && app() != nullptr && !app()->terminal_has_dim();
    if (is_disabled()) {
        st.dim = true;
        st.bold = false;
        st.underline = false;
    }
    if (shows_focus()) {
        st.reverse = true;
        st.bold = true;
    }
    const std::string text = unmarked ? "  " + label_ + "  " : "[ " + label_ + " ]";
    const int w = text_width(text);
    const int x = content.x + std::max(0, (content.width - w) / 2);
    canvas.restyle(Rect{content.x, content.y, content.width, 1}, CellStyle{st.fg, st.bg});
    canvas.put(x, content.y, text, st, content.width);
}

}  // namespace velmora::tui
