/*
 * Builds a one-line entry dialog and closes it with an optional string. Submitting the field and
 * pressing Submit meet in action_submit, while the Cancel button and the cancel keys meet in
 * action_cancel, so an empty optional means that no answer was given. The text lives in the input
 * widget; the stored initial value only seeds it.
 */
#include "screens/input.hpp"

#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/input.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

InputModal::InputModal(std::string title, std::string prompt, std::string initial_value,
                       bool password, std::string placeholder)
    : _title(std::move(title)),
      _prompt(std::move(prompt)),
      _initial(std::move(initial_value)),
      _password(password),
      _placeholder(std::move(placeholder)) {
    add_css_type("InputModal");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "modal-dialog"});
    box.add<tui::Label>(_title, tui::WidgetOptions{.id = "modal-title"});
    box.add<tui::Label>(_prompt, tui::WidgetOptions{.id = "modal-prompt"});
    auto& input = box.add<tui::Input>(
        tui::InputOptions{.value = _initial, .placeholder = _placeholder, .password = _password},
        tui::WidgetOptions{.id = "modal-input"});
    // The text passed in is ignored: action_submit reads the field itself, so this route and the
    // Submit button return the same value.
    input.on_submitted([this](const std::string&) { action_submit(); });
    auto& actions = box.add<tui::Horizontal>(tui::WidgetOptions{.id = "modal-actions"});
    actions
        .add<tui::Button>("Submit", tui::ButtonVariant::success, tui::WidgetOptions{.id = "submit"})
        .on_pressed([this]() { action_submit(); });
    actions
        .add<tui::Button>("Cancel", tui::ButtonVariant::error, tui::WidgetOptions{.id = "cancel"})
        .on_pressed([this]() { action_cancel(); });

    // "q" reaches these bindings only from a button: the focused input takes it as text.
    bind("escape", "cancel", "Cancel", [this]() { action_cancel(); });
    bind("q", "cancel", "Cancel", [this]() { action_cancel(); });
}

// Starts in the field, so typing goes there without a focus move first.
void InputModal::on_mount() {
    set_focus(find("modal-input"));
}

// Finds the field by the id the constructor gave it, so the two must change together.
void InputModal::action_submit() {
    // Exactly as typed: not trimmed, and empty is an answer, not a cancel.
    dismiss(std::optional<std::string>(query_one<tui::Input>("modal-input").value()));
}

}  // namespace velmora::screens
