#pragma once
// RadioSet of RadioButtons: one focus stop with a highlight cursor of its own. Up/left
// and down/right move the highlight (skipping hidden and disabled buttons, wrapping);
// Enter and space press the highlighted button. At most one button is pressed; the
// change callback reports each change of the pressed button and whether the user
// (keys, click) or the program made it.
#include <functional>
#include <optional>

#include "tui/widget.hpp"

namespace velmora::tui {

class RadioSet;

class RadioButton : public Widget {
  public:
    explicit RadioButton(std::string label, bool value = false, WidgetOptions opts = {});
    const std::string& label() const { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }
    // Pressed.
    bool value() const { return value_; }
    // Presses this button as the program (change report with by_user false).
    void press();
    RadioSet* radio_set() const;
    bool on_click(int x, int y) override;

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    friend class RadioSet;
    std::string label_;
    bool value_;
};

class RadioSet : public Widget {
  public:
    explicit RadioSet(WidgetOptions opts = {});
    RadioSet(const std::vector<std::string>& labels, WidgetOptions opts = {});

    RadioButton& add_button(std::string label, WidgetOptions opts = {});
    std::vector<RadioButton*> buttons() const;
    RadioButton* pressed_button() const;
    int pressed_index() const;  // -1 when none

    // The highlight cursor: an index into buttons(), or none.
    std::optional<int> highlighted() const { return highlighted_; }
    void set_highlighted(std::optional<int> index) { highlighted_ = index; }
    void highlight_previous();
    void highlight_next();

    // Presses a button (a change report follows when it was not pressed already).
    void press(RadioButton& button, bool by_user = false);
    void press_index(int index, bool by_user = false);
    // Presses the highlighted button as the user (ignored when it is hidden or disabled).
    void press_highlighted();

    void on_changed(std::function<void(RadioButton& pressed, bool by_user)> fn) {
        on_changed_ = std::move(fn);
    }

    bool can_focus() const override { return true; }
    void on_focus() override;

  private:
    // Shown and enabled buttons can be highlighted and pressed by keys.
    static bool selectable(const RadioButton& b) { return b.is_visible() && !b.is_disabled(); }
    void step(int dir);

    std::optional<int> highlighted_;
    std::function<void(RadioButton&, bool)> on_changed_;
};

}  // namespace velmora::tui
