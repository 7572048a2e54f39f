#pragma once
// Checkbox "[X] label" and Switch "[───●]" (knob left: off, right: on): Enter, space and a
// click toggle them.
// The change callback runs for every change of the value, by the user or the program.
#include <functional>

#include "tui/widget.hpp"

namespace velmora::tui {

class ToggleBase : public Widget {
  public:
    bool value() const { return value_; }
    void set_value(bool v);
    void toggle() { set_value(!value_); }
    void on_changed(std::function<void(bool)> fn) { on_changed_ = std::move(fn); }

    bool can_focus() const override { return true; }
    bool on_click(int x, int y) override;

  protected:
    ToggleBase(bool value, WidgetOptions opts);

  private:
    bool value_;
    std::function<void(bool)> on_changed_;
};

class Checkbox : public ToggleBase {
  public:
    explicit Checkbox(std::string label, bool value = false, WidgetOptions opts = {});
    const std::string& label() const { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    std::string label_;
};

class Switch : public ToggleBase {
  public:
    explicit Switch(bool value = false, WidgetOptions opts = {});
    bool fills_width() const override { return false; }

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;
};

}  // namespace velmora::tui
