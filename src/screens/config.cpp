// ConfigScreen: the widgets in build (= focus) order, and mount.
#include "screens/config.hpp"

#include <exception>
#include <string>

#include "screens/progress.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/input.hpp"
#include "tui/radio.hpp"
#include "tui/static.hpp"
#include "tui/toggles.hpp"

namespace velmora::screens {

using tui::WidgetOptions;

namespace {

// Added to the form hidden; the text names 'Other' because choosing that button reveals the input
// for a manual code.
constexpr const char* kKbUnsetWarning =
    "STOP AND READ: Keyboard layout could not be detected.\n\n"
    "Select 'Other' and enter a layout code manually (e.g. us, gb, ru).";

}  // namespace

// The widgets are built here rather than on mount, so the member pointers are set before on_mount
// or any key handler uses them.
ConfigScreen::ConfigScreen(RunMode run_mode, bool dry_run)
    : _run_mode(run_mode), _dry_run(dry_run) {
    build();
}

void ConfigScreen::_set_shown(tui::Widget& w, bool shown) {
    w.set_class(!shown, "hidden");
    w.reset_display();
}

// The member pointers set here refer to widgets that belong to the form's tree; they are not owned
// and must not be deleted. The id strings are a contract with the other methods, which look
// widgets up or compare buttons by them, so a renamed id has to change there too.
void ConfigScreen::build() {
    auto& root = add<tui::Container>(WidgetOptions{.id = "config-container"});
    if (_dry_run) {
        root.set_border_title(std::string(kDryRunMark));
    }
    root.add<tui::Static>("Configuration (" + std::string(to_string(_run_mode)) + ")",
                          WidgetOptions{.id = "title"});

    auto& scroll = root.add<tui::VerticalScroll>(WidgetOptions{.id = "scroll"});
    scroll.add<tui::Static>(
        "These dotfiles are only supported on Hyprland v0.50+ on Ubuntu/Debian.",
        WidgetOptions{.id = "distro-warning", .classes = "hidden"});
    // Starts unchecked and hidden. press_next insists on it only when Debian or Ubuntu was
    // detected, so on other systems the hidden box does not block the form.
    scroll.add<tui::Checkbox>("Continue anyway (required)", false,
                              WidgetOptions{.id = "distro-confirm", .classes = "hidden"});

    scroll.add<tui::Label>("Resolution");
    // The order of the labels matters: build_config reads index 1 as >= 1440p and any other index
    // as < 1440p.
    _resolution = &scroll.add<tui::RadioSet>(std::vector<std::string>{"< 1440p", ">= 1440p"},
                                             WidgetOptions{.id = "resolution"});

    scroll.add<tui::Label>("Keyboard layout");
    scroll.add<tui::Static>(kKbUnsetWarning,
                            WidgetOptions{.id = "kb-unset-warning", .classes = "hidden"});
    _kb_layout_mode = &scroll.add<tui::RadioSet>(WidgetOptions{.id = "kb_layout_mode"});
    _kb_layout_mode->add_button("us", WidgetOptions{.id = "kb_us"});
    _kb_layout_mode->add_button("Other (enter manually)", WidgetOptions{.id = "kb_other"});
    // Preselects "us" before the change handler at the end of build is attached, so that handler,
    // which uses the input created below, does not run for this first choice.
    _kb_layout_mode->press_index(0);
    _kb_layout_custom = &scroll.add<tui::Input>(
        tui::InputOptions{.placeholder = "Enter layout code (e.g. kr, gb, ru)"},
        WidgetOptions{.id = "kb_layout_custom", .classes = "hidden"});

    scroll.add<tui::Label>("Clock format");
    auto& clock = scroll.add<tui::Horizontal>(WidgetOptions{.id = "clock"});
    auto& use_12h = clock.add<tui::Label>("Use 12h");
    _clock_24h = &clock.add<tui::Switch>(true, WidgetOptions{.id = "clock_24h"});
    auto& use_24h = clock.add<tui::Label>("Use 24h");
    // The label of the chosen side carries the class -chosen (the stylesheet stresses it).
    auto mark_chosen = [&use_12h, &use_24h](bool is_24h) {
        use_12h.set_class(!is_24h, "-chosen");
        use_24h.set_class(is_24h, "-chosen");
    };
    // Called once by hand so the labels agree with the initial value; later changes come through
    // on_changed. The lambda refers to the label widgets themselves, not to locals of build, so it
    // stays valid after this function returns.
    mark_chosen(_clock_24h->value());
    _clock_24h->on_changed(mark_chosen);

    scroll.add<tui::Label>("Default editor",
                           WidgetOptions{.id = "editor_label", .classes = "hidden"});
    // Hidden at first, with "No change" selected. build_config consults this choice only when nvim
    // or vim was found.
    _editor = &scroll.add<tui::RadioSet>(WidgetOptions{.id = "editor", .classes = "hidden"});
    _editor->add_button("No change", WidgetOptions{.id = "editor_no_change"});
    _editor->add_button("nvim", WidgetOptions{.id = "editor_nvim"});
    _editor->add_button("vim", WidgetOptions{.id = "editor_vim"});
    _editor->press_index(0);

    scroll.add<tui::Label>("Extras");
    scroll
        .add<tui::Checkbox>("Download additional wallpapers (1GB)", false,
                            WidgetOptions{.id = "extra_wallpapers"})
        .on_changed([this](bool checked) {
            // The note appears only when the box is ticked, not when it is cleared.
            if (checked) {
                app().notify("A number of these wallpapers are AI generated or enhanced.", "Note",
                             tui::Severity::information, std::chrono::seconds(4));
            }
        });
    scroll.add<tui::Checkbox>("Apply wallpaper to SDDM", true, WidgetOptions{.id = "extra_sddm"});

    scroll.add<tui::Label>("Additional Components");
    scroll.add<tui::Checkbox>("Blueman (Bluetooth Manager)", true,
                              WidgetOptions{.id = "enable_blueman"});
    scroll.add<tui::Checkbox>("Quickshell", true, WidgetOptions{.id = "enable_quickshell"});
    scroll.add<tui::Checkbox>("AGS (Orrin's GTK Shell)", false, WidgetOptions{.id = "enable_ags"});
    scroll.add<tui::Checkbox>("AsusCtl (ROG Control Center)", false,
                              WidgetOptions{.id = "enable_asus"});

    // Empty until set_validation writes the reason why Next did not go ahead.
    root.add<tui::Static>("", WidgetOptions{.id = "validation"});
    auto& actions = root.add<tui::Horizontal>(WidgetOptions{.id = "actions"});
    actions.add<tui::Button>("Next", tui::ButtonVariant::success, WidgetOptions{.id = "next"})
        .on_pressed([this]() { press_next(); });
    _back = &actions.add<tui::Button>("Back", WidgetOptions{.id = "back"});
    _back->on_pressed([this]() { action_back(); });
    root.add<tui::Static>("hjkl/arrows/tab: nav • space: toggle • q: back",
                          WidgetOptions{.id = "help"});

    // Layout-mode change rule: "Other" shows the input and moves the focus there.
    _kb_layout_mode->on_changed([this](tui::RadioButton& pressed, bool /*by_user*/) {
        if (pressed.id() == "kb_other") {
            // Shown first, then focused, so that the focus lands on a visible field.
            _set_shown(*_kb_layout_custom, true);
            _kb_layout_custom->focus();
        } else {
            // A code typed earlier is there again if "Other" is chosen once more; while "us" is
            // pressed, chosen_layout does not read it.
            _set_shown(*_kb_layout_custom, false);  // keeps its text
        }
    });

    // down/up/tab/shift+tab are consumed by the key handler first; listed for help.
    bind("down", "focus_next", "Down", [this]() { focus_next(); });
    bind("up", "focus_previous", "Up", [this]() { focus_previous(); });
    bind("tab", "focus_next", "Next", [this]() { focus_next(); });
    bind("shift+tab", "focus_previous", "Prev", [this]() { focus_previous(); });
    bind("space,enter", "activate", "Toggle/Select", [this]() { action_activate(); });
    bind("h,q,escape", "back", "Back", [this]() { action_back(); });
}

// The resolution is focused last: preselecting "Other" moves the focus to the layout input, and if
// that happens during an earlier step here, the form still opens at its first question.
void ConfigScreen::on_mount() {
    if (_run_mode == RunMode::express) {
        // Hidden, it keeps its unchecked value: an express run never downloads them.
        guarded("Failed to hide extra_wallpapers in express mode",
                [&]() { _set_shown(query_one<tui::Widget>("extra_wallpapers"), false); });
    }
    apply_probe();
    _resolution->press_index(0);
    _resolution->focus();
}

}  // namespace velmora::screens
