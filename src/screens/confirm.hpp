#pragma once
// ConfirmScreen: the modal yes/no question. Pushed with a completion callback that
// receives true or false:
//
//   app.push_screen(std::make_unique<ConfirmScreen>("Continue?", "Yes", "No", true),
//                   [](bool yes) { ... });
//
// Widgets (all inside the container "confirm"): static "confirm-message", buttons "yes"
// (success) and "no" (error). The focused button decides Enter/space; with nothing
// focused the default answers. Closed unanswered (e.g. the application quits) it
// answers false, the safe answer.
#include <optional>
#include <string>

#include "tui/screen.hpp"

namespace velmora::screens {

class ConfirmScreen : public tui::ModalScreen<bool> {
  public:
    explicit ConfirmScreen(std::string message, std::string yes = "Yes", std::string no = "No",
                           bool default_yes = true);

    void on_mount() override;
    bool on_key(const tui::Key& key) override;
    std::optional<bool> result_on_close() override { return false; }

    // The bound actions, callable by owners and tests.
    void action_yes() { dismiss(true); }
    void action_no() { dismiss(false); }
    void action_accept();

    const std::string& message() const { return _message; }
    bool default_yes() const { return _default_yes; }

  private:
    std::string _message;
    std::string _yes;
    std::string _no;
    bool _default_yes;
};

}  // namespace velmora::screens
