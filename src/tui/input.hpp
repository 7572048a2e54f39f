#pragma once
// Input: a single-line text field. When focused it takes every printable key, the blank
// included, as text (stage 1 of key handling). Editing keys: left, right, home, end,
// backspace, delete; Enter submits. Placeholder shown while empty; password masking.
#include <functional>

#include "tui/widget.hpp"

namespace velmora::tui {

struct InputOptions {
    std::string value{};
    std::string placeholder{};
    bool password = false;
};

class Input : public Widget {
  public:
    explicit Input(InputOptions io = {}, WidgetOptions opts = {});

    const std::string& value() const { return value_; }
    // Sets the text (caret at its end); the change callback runs when it differs.
    void set_value(std::string value);
    const std::string& placeholder() const { return placeholder_; }
    void set_placeholder(std::string p) { placeholder_ = std::move(p); }
    bool password() const { return password_; }
    void set_password(bool on) { password_ = on; }
    // Caret position in characters (code points) from the start.
    int cursor_position() const { return cursor_; }
    void set_cursor_position(int pos);

    void insert_text(std::string_view text);
    void submit();
    void on_submitted(std::function<void(const std::string&)> fn) { on_submitted_ = std::move(fn); }
    void on_changed(std::function<void(const std::string&)> fn) { on_changed_ = std::move(fn); }

    bool can_focus() const override { return true; }
    bool handle_key(const Key& key) override;
    bool on_click(int x, int y) override;

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    void changed();
    void delete_left();
    void delete_right();

    std::u32string text_;  // the value as characters; value_ mirrors it as UTF-8
    std::string value_;
    std::string placeholder_;
    bool password_;
    int cursor_ = 0;
    int view_offset_ = 0;  // first character shown when the text is wider than the field
    std::function<void(const std::string&)> on_submitted_;
    std::function<void(const std::string&)> on_changed_;
};

}  // namespace velmora::tui
