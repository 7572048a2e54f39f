/*
 * Builds a question with two buttons and closes it with a bool. The focus carries the pending
 * choice: mounting puts it on the default button, the movement keys shift it, and accepting reads
 * it back by widget id. Button presses and the direct yes and no keys skip that step and dismiss
 * at once.
 */
#include "screens/confirm.hpp"

#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

// The widgets are built from the members, as the parameters have been moved from by then. The ids
// "yes" and "no" must match those used in on_mount and action_accept.
ConfirmScreen::ConfirmScreen(std::string message, std::string yes, std::string no, bool default_yes)
    : _message(std::move(message)),
      _yes(std::move(yes)),
      _no(std::move(no)),
      _default_yes(default_yes) {
    add_css_type("ConfirmScreen");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "confirm"});
    box.add<tui::Static>(_message, tui::WidgetOptions{.id = "confirm-message"});
    // The two buttons side by side on one row, lined up under the message.
    auto& buttons = box.add<tui::Horizontal>(tui::WidgetOptions{.id = "confirm-buttons"});
    auto& yes_button = buttons.add<tui::Button>(_yes, tui::ButtonVariant::success,
                                                tui::WidgetOptions{.id = "yes"});
    auto& no_button =
        buttons.add<tui::Button>(_no, tui::ButtonVariant::error, tui::WidgetOptions{.id = "no"});
    yes_button.on_pressed([this]() { dismiss(true); });
    no_button.on_pressed([this]() { dismiss(false); });

    // j/k and the arrows are consumed by on_key before bindings are searched; they are
    // bound as well so the key table documents them.
    bind("h,left", "no", "No", [this]() { action_no(); });
    // Answers yes at once, even while the "no" button has the focus.
    bind("l,right", "yes", "Yes", [this]() { action_yes(); });
    bind("j,down", "focus_next", "Next", [this]() { focus_next(); });
    bind("k,up", "focus_previous", "Prev", [this]() { focus_previous(); });
    bind("enter", "accept", "Accept", [this]() { action_accept(); });
    bind("space", "accept", "Accept", [this]() { action_accept(); });
    bind("q", "no", "No", [this]() { action_no(); });
    bind("escape", "no", "No", [this]() { action_no(); });
}

void ConfirmScreen::on_mount() {
    set_focus(find(_default_yes ? "yes" : "no"));
}

bool ConfirmScreen::on_key(const tui::Key& key) {
    if (key.name == "j" || key.name == "down") {
        focus_next();
        return true;
    }
    if (key.name == "k" || key.name == "up") {
        focus_previous();
        return true;
    }
    return false;
}

// Focus on neither button falls back to the default. The quit question in request_quit passes
// false, so accepting it without a focused button keeps the run going.
void ConfirmScreen::action_accept() {
    const tui::Widget* f = focused();
    if (f != nullptr && f->id() == "yes") {
        dismiss(true);
    } else if (f != nullptr && f->id() == "no") {
        dismiss(false);
    } else {
        dismiss(_default_yes);
    }
}

}  // namespace velmora::screens
