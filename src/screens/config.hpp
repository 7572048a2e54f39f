#pragma once
// ConfigScreen: the form with the choices of one install, upgrade or express upgrade.
// The start-up probe's answer warns Debian/Ubuntu users, preselects the keyboard layout
// and offers the installed editors. Next validates, has the keyboard layout confirmed
// and opens the progress screen with the InstallConfig built from the form.
//
// The form's state is one FormChoices (logic/form_choices): the widgets are built from it
// and write their field back on every change, so Next reads the choices, not the widgets.
// The probe's answer changes the choices and the facts, and each part of the form it
// touches is then shown again from them (show). The shell's probe and the listener of
// confirmed forms come with the ShellServices the form is made with.
//
// The form is split by concern: config.cpp builds the widgets and mounts,
// config_probe.cpp applies the probe's answer, config_keys.cpp handles keys,
// config_actions.cpp implements Back and Next.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "logic/env_probe.hpp"
#include "logic/form_choices.hpp"
#include "logic/models.hpp"
#include "screens/shell_services.hpp"
#include "tui/screen.hpp"

namespace velmora::tui {
class Button;
class Checkbox;
class Input;
class RadioButton;
class RadioSet;
class Static;
class Switch;
}  // namespace velmora::tui

namespace velmora::screens {

// The parts of the form shown again from the choices and the facts when they change
// after mount: the wallpaper download (absent in express), the distribution warning,
// the typed keyboard layout, the keyboard section, the editor section.
enum class FormSection { wallpapers, distro, layout_text, layout, editor };

class ConfigScreen : public tui::Screen {
  public:
    // menu: the main menu that opened the form, where Back returns, and the run started
    // from the form; none when a start option opened it: Back then puts a new menu in the
    // form's place.
    ConfigScreen(RunMode run_mode, bool dry_run, ShellServices services, tui::Screen* menu);

    void on_mount() override;
    bool on_key(const tui::Key& key) override;
    // Applies a probe answer that arrived while another screen lay over the form.
    void on_resume() override;

    RunMode run_mode() const { return _run_mode; }
    bool dry_run() const { return _dry_run; }
    bool is_debian_ubuntu() const { return _facts.debian_ubuntu; }
    const std::optional<std::string>& detected_keyboard_layout() const {
        return _facts.detected_keyboard_layout;
    }
    // What the widgets show now.
    const form_choices::FormChoices& choices() const { return _choices; }

    // Bound actions and button presses.
    void action_activate();
    void action_back();
    void press_next();

    // The configuration the form shows now, for a given keyboard layout.
    InstallConfig build_config(const std::string& keyboard_layout);
    // Applies the probe's answer to the form (normally reached through get_probe).
    void apply_probe_result(const env_probe::ProbeResult& result);

  protected:
    // Makes the section's widgets show the choices and the facts. A failure is left to the
    // step that asked (guarded); virtual so that a test can make a section fail.
    virtual void show(FormSection section);

  private:
    void build();
    void apply_probe();
    void apply_distro_warning();
    void apply_keyboard_defaults(const form_choices::FormChoices& defaults);
    void apply_editor_defaults(const form_choices::FormChoices& defaults);
    bool radio_key(tui::RadioSet& set, bool down);
    void set_validation(const std::string& message);
    // Runs one guarded step that changes widgets; a failure becomes a console warning.
    void guarded(const char* what, const std::function<void()>& step);
    // Shows or hides a widget through the stylesheet class `hidden`.
    static void _set_shown(tui::Widget& w, bool shown);
    // The editor set's buttons in order, and the one that stands for an editor choice.
    static constexpr std::optional<EditorChoice> kEditors[] = {std::nullopt, EditorChoice::nvim,
                                                               EditorChoice::vim};
    static int editor_button(const std::optional<EditorChoice>& editor);

    RunMode _run_mode;
    bool _dry_run;
    ShellServices _services;
    tui::Screen* _menu;
    // Before the probe's answer: nothing known, the form's initial choices.
    form_choices::FormFacts _facts;
    form_choices::FormChoices _choices;
    // A probe answer held back while a dialog or the progress screen covers the form, so
    // the form never changes beneath a question that shows other values.
    std::optional<env_probe::ProbeResult> _pending_probe;

    tui::Widget* _distro_warning = nullptr;
    tui::Checkbox* _distro_confirm = nullptr;
    tui::RadioSet* _resolution = nullptr;
    tui::Widget* _kb_unset_warning = nullptr;
    tui::RadioSet* _kb_layout_mode = nullptr;
    tui::RadioButton* _kb_us = nullptr;
    tui::RadioButton* _kb_other = nullptr;
    tui::Input* _kb_layout_custom = nullptr;
    tui::Switch* _clock_24h = nullptr;
    tui::Widget* _editor_label = nullptr;
    tui::RadioSet* _editor = nullptr;
    tui::Checkbox* _extra_wallpapers = nullptr;
    tui::Static* _validation = nullptr;
    tui::Button* _back = nullptr;
    // Expires with the screen, so late answers (probe, dialogs) never touch a destroyed form.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace velmora::screens
