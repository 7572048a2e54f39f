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

// Goes back to the menu, either by uncovering the one below or by creating a new one.
void ConfigScreen::action_back() {
    tui::App& a = app();
    const std::vector<tui::Screen*> stack = a.screen_stack();
    // The size test comes first because it protects the index: with only the form on the stack,
    // size() - 2 would wrap around. With a menu and then the form, the size is 2 and entry 0 is
    // the menu, so the form is popped. The test against this makes sure that the screen popped is
    // the form and not one lying over it.
    const bool menu_below = stack.size() >= 2 && stack.back() == this &&
                            dynamic_cast<MenuScreen*>(stack[stack.size() - 2]) != nullptr;
    if (menu_below) {
        a.pop_screen();
    } else {
        // Opened straight from the command line: a new menu takes the form's place.
        a.switch_screen(std::make_unique<MenuScreen>(_dry_run));
    }
}

void ConfigScreen::set_validation(const std::string& message) {
    query_one<tui::Static>("validation").update(message);
}

// With no button pressed the input decides, just as it does for "Other".
std::string ConfigScreen::chosen_layout() const {
    const tui::RadioButton* pressed = _kb_layout_mode->pressed_button();
    if (pressed != nullptr && pressed->id() == "kb_us") {
        return "us";
    }
    return form_rules::normalize_keyboard_layout(_kb_layout_custom->value());
}

InstallConfig ConfigScreen::build_config(const std::string& keyboard_layout) {
    // Looks each checkbox up by the id it was given in build().
    auto checked = [this](const char* id) { return query_one<tui::Checkbox>(id).value(); };
    std::optional<EditorChoice> editor;
    // Stays absent when neither editor was found, and also when "No change" is selected, so an
    // absent value means that the editor setting is left alone.
    if (_has_nvim || _has_vim) {
        if (const tui::RadioButton* p = _editor->pressed_button()) {
            if (p->id() == "editor_nvim") {
                editor = EditorChoice::nvim;
            } else if (p->id() == "editor_vim") {
                editor = EditorChoice::vim;
            }
        }
    }
    return InstallConfig{
        .run_mode = _run_mode,
        .resolution = _resolution->pressed_index() == 1 ? ResolutionChoice::gte_1440p
                                                        : ResolutionChoice::lt_1440p,
        .keyboard_layout = keyboard_layout,
        .clock_24h = _clock_24h->value(),
        .default_editor = editor,
        .download_wallpapers = checked("extra_wallpapers"),
        .enable_asus = checked("enable_asus"),
        .enable_blueman = checked("enable_blueman"),
        .enable_ags = checked("enable_ags"),
        .enable_quickshell = checked("enable_quickshell"),
        .apply_sddm_wallpaper = checked("extra_sddm"),
        .dry_run = _dry_run,
    };
}

// Checks the distribution first, then the layout, and stops at the first problem with a message
// and the focus on the widget to correct. Only a form that passes both reaches the confirmation
// dialog.
void ConfigScreen::press_next() {
    if (_is_debian_ubuntu && !query_one<tui::Checkbox>("distro-confirm").value()) {
        set_validation("Ubuntu/Debian detected. You must confirm you want to continue anyway.");
        query_one<tui::Checkbox>("distro-confirm").focus();
        return;
    }
    const std::string kb = chosen_layout();
    if (const auto problem = form_rules::keyboard_layout_problem(kb)) {
        set_validation(*problem);
        // Reveals the input before focusing it, because it may still be hidden at this point.
        _set_shown(*_kb_layout_custom, true);
        _kb_layout_custom->focus();
        return;
    }
    // The configuration and the checkbox are read before the dialog opens and copied into its
    // callback, so the run gets the values the form had when the question was asked.
    const InstallConfig config = build_config(kb);
    const bool continue_anyway = query_one<tui::Checkbox>("distro-confirm").value();
    // The dialog's answer can come after the form is gone. The callback therefore tests this
    // before it uses app() or any widget pointer.
    std::weak_ptr<char> alive = _alive;
    app().push_screen(std::make_unique<ConfirmScreen>("Current keyboard layout is: " + kb +
                                                      "\n\nIs this correct?"),
                      [this, alive, config, continue_anyway](bool yes) {
                          if (alive.expired() || app().is_closing()) {
                              return;
                          }
                          if (yes) {
                              // The listener is optional: the cast gives null when the application
                              // does not implement it, and the step is skipped. It is told before
                              // the progress screen opens.
                              if (auto* l = dynamic_cast<ConfirmedFormListener*>(&app())) {
                                  l->form_confirmed(config, continue_anyway);
                              }
                              // Pushed on top of the form rather than replacing it, so the form
                              // stays on the stack beneath.
                              app().push_screen(ProgressScreen::for_install(config));
                              return;
                          }
                          set_validation("Keyboard layout not confirmed. Please re-enter it.");
                          // After a "no", the focus returns to the control that supplied the
                          // layout: the radio buttons for "us", otherwise the input.
                          const tui::RadioButton* pressed = _kb_layout_mode->pressed_button();
                          if (pressed != nullptr && pressed->id() == "kb_us") {
                              _kb_layout_mode->focus();
                          } else {
                              _kb_layout_custom->focus();
                          }
                      });
}

}  // namespace velmora::screens
