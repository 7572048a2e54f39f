/*
 * Builds the main menu and opens the other screens on top of it: a form for install and upgrade, a
 * question and then a form for express, and the progress screen for a repository update. Keys move
 * the focus or press the focused button, and the button's callback leads to the matching press
 * method. Express is disabled at mount and becomes usable only when the probe's answer allows it.
 * The forms and the update screen receive a pointer to this menu, which stays on the stack beneath
 * them.
 */
#include "screens/menu.hpp"

#include <exception>
#include <memory>

#include "screens/config.hpp"
#include "screens/confirm.hpp"
#include "screens/probe_source.hpp"
#include "screens/progress.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

using tui::Button;
using tui::ButtonVariant;

MenuScreen::MenuScreen(bool dry_run, ShellServices services)
    : _dry_run(dry_run), _services(services) {
    add_css_type("MenuScreen");
    set_space_presses_buttons(true);
    auto& menu = add<tui::Container>(tui::WidgetOptions{.id = "menu"});
    if (_dry_run) {
        menu.set_border_title(std::string(kDryRunMark));
    }
    menu.add<tui::Static>("Tamsk's Velmora", tui::WidgetOptions{.id = "title"});
    menu.add<Button>("Install", ButtonVariant::success, tui::WidgetOptions{.id = "install"})
        .on_pressed([this]() { press_install(); });
    menu.add<Button>("Upgrade", tui::WidgetOptions{.id = "upgrade"}).on_pressed([this]() {
        press_upgrade();
    });
    // This button's address is kept because mounting and the probe's answer change its label and
    // state later.
    _express = &menu.add<Button>("Express", tui::WidgetOptions{.id = "express"});
    _express->on_pressed([this]() { press_express(); });
    menu.add<Button>("Update Repo", tui::WidgetOptions{.id = "update"}).on_pressed([this]() {
        press_update();
    });
    menu.add<Button>("Quit", ButtonVariant::error, tui::WidgetOptions{.id = "quit"})
        .on_pressed([this]() { press_quit(); });
    menu.add<tui::Static>("hjkl/arrows/tab: nav • space: select • q: quit",
                          tui::WidgetOptions{.id = "help"});

    // The key handler acts first for all but h/q/escape; these document the keys.
    bind("j,down", "down", "Down", [this]() { focus_next(); });
    bind("k,up", "up", "Up", [this]() { focus_previous(); });
    bind("h,q,escape", "quit", "Quit", [this]() { press_quit(); });
    bind("right,enter,space", "activate", "Select", [this]() { activate(); });
    // The usual focus keys, as on every screen.
    bind("tab", "focus_next", "Next", [this]() { focus_next(); });
    bind("shift+tab", "focus_previous", "Prev", [this]() { focus_previous(); });
}

// Express is put into its checking state before the probe is asked. In the opposite order, an
// answer delivered during the request would be overwritten by "checking...".
void MenuScreen::on_mount() {
    _express->set_disabled(true);
    _express->set_label("Express (checking...)");
    apply_probe();
    query_one<Button>("install").focus();
}

void MenuScreen::apply_probe() {
    ProbeSource* source = _services.probe;
    if (source == nullptr) {
        return;  // no probe: Express stays "checking"
    }
    std::weak_ptr<char> alive = _alive;
    source->get_probe([this, alive](const env_probe::ProbeResult& result) {
        if (alive.expired()) {
            return;
        }
        // The answer is recorded before the widgets are touched, so express_supported() is right
        // even if updating the button throws.
        _express_supported = result.express_supported;
        try {
            // An unsupported answer changes only the label, since the button is still disabled
            // from on_mount.
            if (_express_supported) {
                _express->set_disabled(false);
                _express->set_label("Express");
            } else {
                _express->set_label("Express (disabled)");
            }
        } catch (const std::exception&) {
            // The menu may be on its way out; nothing to show then.
        }
    });
}

// Returning true marks the key as handled. Keys not listed here, such as q and escape, return
// false and are left to the bindings; "l" is handled only here and has no binding.
bool MenuScreen::on_key(const tui::Key& key) {
    const std::string& k = key.name;
    if (k == "j" || k == "down") {
        focus_next();
        return true;
    }
    if (k == "k" || k == "up") {
        focus_previous();
        return true;
    }
    if (k == "l" || k == "enter" || k == "right") {
        activate();
        return true;
    }
    return false;
}

void MenuScreen::activate() {
    // The cast gives null when nothing is focused or the focused widget is no button, and the key
    // then does nothing.
    if (auto* button = dynamic_cast<Button*>(focused())) {
        button->press();
    }
}

// The form is pushed rather than switched to, and gets this menu as the screen its Back returns
// to.
void MenuScreen::press_install() {
    app().push_screen(std::make_unique<ConfigScreen>(RunMode::install, _dry_run, _services, this));
}

void MenuScreen::press_upgrade() {
    app().push_screen(std::make_unique<ConfigScreen>(RunMode::upgrade, _dry_run, _services, this));
}

// The question comes before the form, and its default is yes. The form opens only from the
// callback, so "Cancel" or a dialog closed unanswered leaves the user on the menu.
void MenuScreen::press_express() {
    std::weak_ptr<char> alive = _alive;
    app().push_screen(
        std::make_unique<ConfirmScreen>(kExpressConfirmMessage, "Start Express", "Cancel", true),
        [this, alive](bool yes) {
            // The order of the tests matters: is_mounted() and app() use this, so the token has to
            // show first that the menu still exists.
            if (yes && !alive.expired() && is_mounted() && !app().is_closing()) {
                app().push_screen(
                    std::make_unique<ConfigScreen>(RunMode::express, _dry_run, _services, this));
            }
        });
}

void MenuScreen::press_update() {
    // A repository update always runs for real: the dry-run flag is not passed.
    app().push_screen(ProgressScreen::for_repo_update(this));
}

void MenuScreen::press_quit() {
    app().exit();
}

}  // namespace velmora::screens
