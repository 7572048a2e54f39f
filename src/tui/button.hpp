#pragma once
// Button: "[ Label ]". Variants success and error; a disabled button is no focus stop and
// cannot be pressed. Enter presses the focused button; so does a click, and so does space
// on a screen that asks for it (Screen::set_space_presses_buttons).
#include <functional>

#include "tui/widget.hpp"

namespace velmora::tui {

enum class ButtonVariant { default_, success, error };

class Button : public Widget {
  public:
    explicit Button(std::string label, ButtonVariant variant = ButtonVariant::default_,
                    WidgetOptions opts = {});
    Button(std::string label, WidgetOptions opts)
        : Button(std::move(label), ButtonVariant::default_, std::move(opts)) {}

    const std::string& label() const { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }
    ButtonVariant variant() const { return variant_; }
    // Also sets the class -success / -error that stylesheets may select on.
    void set_variant(ButtonVariant v);

    // Runs the press callback unless the button is disabled or hidden.
    void press();
    void on_pressed(std::function<void()> fn) { on_pressed_ = std::move(fn); }

    bool can_focus() const override { return true; }
    bool fills_width() const override { return false; }
    bool on_click(int x, int y) override;
    bool handle_key(const Key& key) override;

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    std::string label_;
    ButtonVariant variant_;
    std::function<void()> on_pressed_;
};

}  // namespace velmora::tui
