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

constexpr const char* kKbUnsetWarning =
    "STOP AND READ: Keyboard layout could not be detected.\n\n"
    "Select 'Other' and enter a layout code manually (e.g. us, gb, ru).";

}  // namespace

// Builds the widgets right away, but leaves the probe's results and the first focus to on_mount.
ConfigScreen::ConfigScreen(RunMode run_mode, bool dry_run, ShellServices services,
                           tui::Screen* menu)
    : _run_mode(run_mode), _dry_run(dry_run), _services(services), _menu(menu) {
    build();
}

// Visibility is carried by the class "hidden" alone, so the widget keeps its value and text while
// it is not shown.
void ConfigScreen::_set_shown(tui::Widget& w, bool shown) {
    w.set_class(!shown, "hidden");
    w.reset_display();
}

// Maps a stored choice to its radio button. Indexes 1 and 2 of kEditors must stay in the order of
// the nvim and vim buttons added in build(). Whatever matches neither, nullopt included, gives 0,
// the "No change" button.
int ConfigScreen::editor_button(const std::optional<EditorChoice>& editor) {
    for (int i = 1; i < 3; ++i) {
        if (kEditors[i] == editor) {
            return i;
        }
    }
    return 0;
}

void ConfigScreen::build() {
    auto& root = add<tui::Container>(WidgetOptions{.id = "config-container"});
    if (_dry_run) {
        root.set_border_title(std::string(kDryRunMark));
    }
    root.add<tui::Static>("Configuration (" + std::string(to_string(_run_mode)) + ")",
                          WidgetOptions{.id = "title"});

    auto& scroll = root.add<tui::VerticalScroll>(WidgetOptions{.id = "scroll"});
    _distro_warning = &scroll.add<tui::Static>(
        "These dotfiles are only supported on Hyprland v0.50+ on Ubuntu/Debian.",
        WidgetOptions{.id = "distro-warning", .classes = "hidden"});
    // Each checkbox shows its field of the choices and writes it back on every change.
    auto flag = [this](tui::Widget& parent, std::string label,
                       bool form_choices::FormChoices::*field,
                       WidgetOptions opts) -> tui::Checkbox& {
        // The starting state is read from _choices once, here; a later change to the field from
        // elsewhere does not reach the box by itself. The field is a pointer to member, so one
        // helper serves all the flags, and the returned reference lets a caller keep the box.
        auto& box = parent.add<tui::Checkbox>(std::move(label), _choices.*field, std::move(opts));
        box.on_changed([this, field](bool checked) { _choices.*field = checked; });
        return box;
    };
    _distro_confirm =
        &flag(scroll, "Continue anyway (required)", &form_choices::FormChoices::continue_anyway,
              WidgetOptions{.id = "distro-confirm", .classes = "hidden"});

    scroll.add<tui::Label>("Resolution");
    _resolution = &scroll.add<tui::RadioSet>(std::vector<std::string>{"< 1440p", ">= 1440p"},
                                             WidgetOptions{.id = "resolution"});
    _resolution->on_changed([this](tui::RadioButton& /*pressed*/, bool /*by_user*/) {
        // Any index but 1 counts as the lower resolution, which also covers the case of no button
        // being pressed.
        _choices.resolution = _resolution->pressed_index() == 1 ? ResolutionChoice::gte_1440p
                                                                : ResolutionChoice::lt_1440p;
    });

    scroll.add<tui::Label>("Keyboard layout");
    _kb_unset_warning = &scroll.add<tui::Static>(
        kKbUnsetWarning, WidgetOptions{.id = "kb-unset-warning", .classes = "hidden"});
    _kb_layout_mode = &scroll.add<tui::RadioSet>(WidgetOptions{.id = "kb_layout_mode"});
    _kb_us = &_kb_layout_mode->add_button("us", WidgetOptions{.id = "kb_us"});
    _kb_other =
        &_kb_layout_mode->add_button("Other (enter manually)", WidgetOptions{.id = "kb_other"});
    // Pressed before the change handler is attached further down, so setting the starting button
    // neither writes to _choices nor moves the focus through that handler.
    _kb_layout_mode->press_index(_choices.layout_other ? 1 : 0);
    _kb_layout_custom = &scroll.add<tui::Input>(
        tui::InputOptions{.value = _choices.layout_typed,
                          .placeholder = "Enter layout code (e.g. kr, gb, ru)"},
        WidgetOptions{.id = "kb_layout_custom", .classes = "hidden"});
    // The typed text is stored apart from layout_other, so switching to "us" and back does not
    // lose it.
    _kb_layout_custom->on_changed(
        [this](const std::string& typed) { _choices.layout_typed = typed; });

    scroll.add<tui::Label>("Clock format");
    auto& clock = scroll.add<tui::Horizontal>(WidgetOptions{.id = "clock"});
    auto& use_12h = clock.add<tui::Label>("Use 12h");
    _clock_24h = &clock.add<tui::Switch>(_choices.clock_24h, WidgetOptions{.id = "clock_24h"});
    auto& use_24h = clock.add<tui::Label>("Use 24h");
    // The label of the chosen side carries the class -chosen (the stylesheet stresses it).
    auto mark_chosen = [&use_12h, &use_24h](bool is_24h) {
        use_12h.set_class(!is_24h, "-chosen");
        use_24h.set_class(is_24h, "-chosen");
    };
    // The handler is attached after this and would not mark the starting side, so that is done by
    // hand. The labels belong to the widget tree, not to build(), which is why the copied lambda
    // may go on referring to them.
    mark_chosen(_clock_24h->value());
    _clock_24h->on_changed([this, mark_chosen](bool is_24h) {
        _choices.clock_24h = is_24h;
        mark_chosen(is_24h);
    });

    _editor_label = &scroll.add<tui::Label>(
        "Default editor", WidgetOptions{.id = "editor_label", .classes = "hidden"});
    _editor = &scroll.add<tui::RadioSet>(WidgetOptions{.id = "editor", .classes = "hidden"});
    _editor->add_button("No change", WidgetOptions{.id = "editor_no_change"});
    _editor->add_button("nvim", WidgetOptions{.id = "editor_nvim"});
    _editor->add_button("vim", WidgetOptions{.id = "editor_vim"});
    // As with the layout buttons, the stored choice is pressed first and the handler attached
    // after it.
    _editor->press_index(editor_button(_choices.editor));
    _editor->on_changed([this](tui::RadioButton& /*pressed*/, bool /*by_user*/) {
        const int i = _editor->pressed_index();
        // The test for i > 0 keeps an index of 0 or below out of the array lookup: "No change" and
        // no pressed button both store nullopt.
        _choices.editor = i > 0 ? kEditors[i] : std::nullopt;
    });

    using Choices = form_choices::FormChoices;
    scroll.add<tui::Label>("Extras");
    _extra_wallpapers =
        &flag(scroll, "Download additional wallpapers (1GB)", &Choices::download_wallpapers,
              WidgetOptions{.id = "extra_wallpapers"});
    // This box already got a handler from flag. The field is written here too, so the choice is
    // kept whichever of the two handlers runs. The note appears on checking, not on unchecking.
    _extra_wallpapers->on_changed([this](bool checked) {
        _choices.download_wallpapers = checked;
        if (checked) {
            app().notify("A number of these wallpapers are AI generated or enhanced.", "Note",
                         tui::Severity::information, std::chrono::seconds(4));
        }
    });
    flag(scroll, "Apply wallpaper to SDDM", &Choices::apply_sddm_wallpaper,
         WidgetOptions{.id = "extra_sddm"});

    scroll.add<tui::Label>("Additional Components");
    flag(scroll, "Blueman (Bluetooth Manager)", &Choices::enable_blueman,
         WidgetOptions{.id = "enable_blueman"});
    flag(scroll, "Quickshell", &Choices::enable_quickshell,
         WidgetOptions{.id = "enable_quickshell"});
    flag(scroll, "AGS (Orrin's GTK Shell)", &Choices::enable_ags,
         WidgetOptions{.id = "enable_ags"});
    flag(scroll, "AsusCtl (ROG Control Center)", &Choices::enable_asus,
         WidgetOptions{.id = "enable_asus"});

    // Added to root rather than to the scroll area, like the buttons after it, so the message does
    // not scroll away with the form.
    _validation = &root.add<tui::Static>("", WidgetOptions{.id = "validation"});
    auto& actions = root.add<tui::Horizontal>(WidgetOptions{.id = "actions"});
    actions.add<tui::Button>("Next", tui::ButtonVariant::success, WidgetOptions{.id = "next"})
        .on_pressed([this]() { press_next(); });
    _back = &actions.add<tui::Button>("Back", WidgetOptions{.id = "back"});
    _back->on_pressed([this]() { action_back(); });
    root.add<tui::Static>("hjkl/arrows/tab: nav • space: toggle • q: back",
                          WidgetOptions{.id = "help"});

    // Layout-mode change rule: "Other" shows the input and moves the focus there.
    _kb_layout_mode->on_changed([this](tui::RadioButton& pressed, bool /*by_user*/) {
        // Compared by address: any button other than "us" counts as "Other", so a further layout
        // button would need its own case here.
        _choices.layout_other = &pressed != _kb_us;
        if (_choices.layout_other) {
            // Made visible before it is given the focus, so the focus does not go to a widget that
            // is still hidden.
            _set_shown(*_kb_layout_custom, true);
            _kb_layout_custom->focus();
        } else {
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

void ConfigScreen::on_mount() {
    // Runs before the probe is applied. The call goes through guarded with a message of its own,
    // apart from the rest of the mount.
    if (_run_mode == RunMode::express) {
        // Hidden, it keeps its unchecked value: an express run never downloads them.
        guarded("Failed to hide extra_wallpapers in express mode",
                [&]() { show(FormSection::wallpapers); });
    }
    apply_probe();
    // Comes after apply_probe(), so the button reflects _choices as the probe left them.
    _resolution->press_index(_choices.resolution == ResolutionChoice::gte_1440p ? 1 : 0);
    // Taking the focus last makes the resolution the starting point even if an earlier step moved
    // it, as pressing "Other" does when it focuses the layout input.
    _resolution->focus();
}

}  // namespace velmora::screens
