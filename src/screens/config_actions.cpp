// ConfigScreen: Back and Next (validation, keyboard-layout confirmation, InstallConfig).
#include <memory>
#include <string>

#include "logic/form_rules.hpp"
#include "screens/config.hpp"
#include "screens/confirm.hpp"
#include "screens/form_listener.hpp"
#include "screens/menu.hpp"
#include "screens/progress.hpp"
#include "tui/app.hpp"
#include "tui/input.hpp"
#include "tui/radio.hpp"
#include "tui/static.hpp"
#include "tui/toggles.hpp"

namespace velmora::screens {

// Popping removes whichever screen is on top, so the form pops only when it is that screen itself
// and has a menu to go back to.
void ConfigScreen::action_back() {
    tui::App& a = app();
    if (_menu != nullptr && &a.screen() == this) {
        a.pop_screen();
    } else {
        // Opened straight from the command line: a new menu takes the form's place.
        a.switch_screen(std::make_unique<MenuScreen>(_dry_run, _services));
    }
}

void ConfigScreen::set_validation(const std::string& message) {
    _validation->update(message);
}

// The layout is a parameter rather than read from the choices, so press_next can pass in exactly
// the value it has just checked.
InstallConfig ConfigScreen::build_config(const std::string& keyboard_layout) {
    InstallConfig config =
        form_choices::install_config(_choices, _run_mode, keyboard_layout, _dry_run);
    if (!_facts.has_nvim && !_facts.has_vim) {
        config.default_editor = std::nullopt;  // no editor section on the form
    }
    return config;
}

// The checks run in order and stop at the first problem: each writes its message, focuses the
// widget that mends it and returns, so no screen is pushed until both pass.
void ConfigScreen::press_next() {
    if (_facts.debian_ubuntu && !_choices.continue_anyway) {
        set_validation("Ubuntu/Debian detected. You must confirm you want to continue anyway.");
        _distro_confirm->focus();
        return;
    }
    const std::string kb = form_choices::chosen_layout(_choices);
    if (const auto problem = form_rules::keyboard_layout_problem(kb)) {
        set_validation(*problem);
        // The text field is hidden while the "us" button is chosen, so it is shown before it gets
        // the focus.
        _set_shown(*_kb_layout_custom, true);
        _kb_layout_custom->focus();
        return;
    }
    // The configuration is built before the question and copied into the callback, so a yes starts
    // the run with the layout named in the question.
    const InstallConfig config = build_config(kb);
    const bool continue_anyway = _choices.continue_anyway;
    std::weak_ptr<char> alive = _alive;
    app().push_screen(std::make_unique<ConfirmScreen>("Current keyboard layout is: " + kb +
                                                      "\n\nIs this correct?"),
                      [this, alive, config, continue_anyway](bool yes) {
                          // The token is tested first because app() is reached through this, which
                          // may be gone. A dialog closed unanswered answers false, so a quitting
                          // application would otherwise fall through to the message below.
                          if (alive.expired() || app().is_closing()) {
                              return;
                          }
                          if (yes) {
                              // The listener is optional, and it is told before the progress
                              // screen is pushed.
                              if (ConfirmedFormListener* l = _services.confirmed_form) {
                                  l->form_confirmed(config, continue_anyway);
                              }
                              app().push_screen(ProgressScreen::for_install(config, _menu));
                              return;
                          }
                          set_validation("Keyboard layout not confirmed. Please re-enter it.");
                          // The form stays open after a no, with the focus on the control that
                          // decides the layout: the radio set for "us", the text field for
                          // "Other".
                          if (!_choices.layout_other) {
                              _kb_layout_mode->focus();
                          } else {
                              _kb_layout_custom->focus();
                          }
                      });
}

}  // namespace velmora::screens
