#pragma once
// InputModal: the modal one-line text (or password) entry. Pushed with a completion
// callback that receives the text exactly as typed, or nullopt when cancelled:
//
//   app.push_screen(std::make_unique<InputModal>("Authentication Required", "Password for sudo",
//                                                "", true, "Password"),
//                   [](std::optional<std::string> answer) { ... });
//
// Widgets (all inside the container "modal-dialog"): labels "modal-title" and
// "modal-prompt", input "modal-input", container "modal-actions" with the buttons
// "submit" and "cancel". The input takes printable keys as text, so "q" typed there is
// a q; escape anywhere (and q on a button) cancels. Closed unanswered it answers nullopt.
#include <optional>
#include <string>

#include "tui/screen.hpp"

namespace velmora::screens {

class InputModal : public tui::ModalScreen<std::optional<std::string>> {
  public:
    InputModal(std::string title, std::string prompt, std::string initial_value = {},
               bool password = false, std::string placeholder = {});

    void on_mount() override;
    std::optional<result_type> result_on_close() override { return result_type{}; }

    void action_submit();
    void action_cancel() { dismiss(std::nullopt); }

    const std::string& title_text() const { return _title; }
    const std::string& prompt() const { return _prompt; }
    bool password() const { return _password; }

  private:
    std::string _title;
    std::string _prompt;
    std::string _initial;
    bool _password;
    std::string _placeholder;
};

}  // namespace velmora::screens
