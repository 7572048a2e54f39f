/*
 * Edits one line of text held as code points in text_, with cursor_ as an index into it and value_
 * as the UTF-8 copy handed to callers. Bound keys, typed characters and clicks move the caret
 * through set_cursor_position or alter text_ and then call changed(), which refreshes value_ and
 * runs the change callback. Painting also settles view_offset_, which the next click relies on to
 * find its character.
 */
#include "tui/input.hpp"

#include "text/utf8.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

Input::Input(InputOptions io, WidgetOptions opts)
    : Widget(std::move(opts)), placeholder_(std::move(io.placeholder)), password_(io.password) {
    add_css_type("Input");
    text_ = text::to_u32(text::decode_utf8_lossy(io.value));
    // Encoded from text_ rather than copied from the option: changed() compares against this form,
    // so bytes replaced by the lossy decoding must not look like an edit later.
    value_ = text::to_utf8(text_);
    cursor_ = static_cast<int>(text_.size());
    bind("left", "cursor_left", "Move cursor left", [this]() { set_cursor_position(cursor_ - 1); });
    bind("right", "cursor_right", "Move cursor right",
         [this]() { set_cursor_position(cursor_ + 1); });
    bind("home,ctrl+a", "home", "Go to start", [this]() { set_cursor_position(0); });
    bind("end,ctrl+e", "end", "Go to end",
         [this]() { set_cursor_position(static_cast<int>(text_.size())); });
    bind("backspace", "delete_left", "Delete character left", [this]() { delete_left(); });
    bind("delete", "delete_right", "Delete character right", [this]() { delete_right(); });
    bind("enter", "submit", "Submit", [this]() { submit(); });
}

void Input::set_value(std::string value) {
    text_ = text::to_u32(text::decode_utf8_lossy(value));
    cursor_ = static_cast<int>(text_.size());
    changed();
}

void Input::set_cursor_position(int pos) {
    // Keeps cursor_ within 0..text_.size(), which the insert and erase calls depend on; moving
    // left at 0 or right at the end therefore does nothing.
    cursor_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
}

void Input::changed() {
    std::string v = text::to_utf8(text_);
    // Text that ends up the same, such as after inserting only control characters, does not run
    // the callback.
    if (v == value_) {
        return;
    }
    value_ = std::move(v);
    if (on_changed_) {
        // A copy is called, so the callback may replace on_changed_ while it runs.
        auto fn = on_changed_;
        fn(value_);
    }
}

void Input::insert_text(std::string_view s) {
    std::u32string add;
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(s))) {
        if (char_width(cp) >= 0) {  // no control characters in a one-line field
            add += cp;
        }
    }
    text_.insert(static_cast<std::size_t>(cursor_), add);
    // The caret moves past the inserted text before changed(), so a callback reading the position
    // sees the finished edit.
    cursor_ += static_cast<int>(add.size());
    changed();
}

void Input::delete_left() {
    if (cursor_ > 0) {
        text_.erase(static_cast<std::size_t>(cursor_ - 1), 1);
        --cursor_;
        changed();
    }
}

void Input::delete_right() {
    if (cursor_ < static_cast<int>(text_.size())) {
        text_.erase(static_cast<std::size_t>(cursor_), 1);
        changed();
    }
}

void Input::submit() {
    if (on_submitted_) {
        auto fn = on_submitted_;
        fn(value_);
    }
}

bool Input::handle_key(const Key& key) {
    // Keys without a character, such as "left" or "alt+x", are declined; only the others become
    // text.
    if (!key.printable()) {
        return false;
    }
    std::string s;
    text::append_utf8(s, key.character);
    insert_text(s);
    return true;
}

bool Input::on_click(int x, int) {
    const Rect c = content_region();
    // Counts from the first character shown, as the last painting left it; set_cursor_position
    // clamps a result beyond the text.
    set_cursor_position(view_offset_ + std::max(0, x - c.x));
    return true;
}

Size Input::content_size(int max_width) {
    return {std::min(max_width, 20), 1};
}

void Input::render_content(Canvas& canvas, const Rect& content) {
    CellStyle st = base_cell();
    st.underline = true;  // the field stays visible without colours
    if (is_disabled()) {
        st.dim = true;
    }
    canvas.restyle(Rect{content.x, content.y, content.width, 1}, st);
    const bool focused = shows_focus();
    if (text_.empty()) {
        CellStyle ph = st;
        ph.dim = true;
        canvas.put(content.x, content.y, placeholder_, ph, content.width);
        if (focused) {
            CellStyle caret = st;
            caret.reverse = true;
            canvas.restyle(Rect{content.x, content.y, 1, 1}, caret);
        }
        return;
    }
    // What is shown: the text or one bullet per character.
    std::u32string shown = password_ ? std::u32string(text_.size(), U'•') : text_;
    auto cols = [&](int from, int to) {
        int w = 0;
        for (int i = from; i < to; ++i) {
            // set_value does not filter control characters, so a negative width can occur here and
            // counts as 0.
            w += std::max(0, char_width(shown[static_cast<std::size_t>(i)]));
        }
        return w;
    };
    // Scroll so the caret stays inside the field (one column kept for it at the end).
    view_offset_ = std::min(view_offset_, cursor_);
    // With 12 one-column characters, the caret at 12 and a width of 10, the offset stops at 3:
    // nine columns plus one for the caret. Reaching cursor_ ends the loop even when the field has
    // no width.
    while (view_offset_ < cursor_ && cols(view_offset_, cursor_) + 1 > content.width) {
        ++view_offset_;
    }
    const std::string visible = text::to_utf8(shown.substr(static_cast<std::size_t>(view_offset_)));
    canvas.put(content.x, content.y, visible, st, content.width);
    if (focused) {
        CellStyle caret = st;
        caret.reverse = true;
        const int cx = content.x + cols(view_offset_, cursor_);
        // The caret covers both columns of a wide character, and one column past the end of the
        // text.
        const int cw = cursor_ < static_cast<int>(shown.size())
                           ? std::max(1, char_width(shown[static_cast<std::size_t>(cursor_)]))
                           : 1;
        canvas.restyle(Rect{cx, content.y, cw, 1}, caret);
    }
}

}  // namespace velmora::tui
