// ConfigScreen: applying the start-up probe's answer (distribution warning, keyboard and
// editor defaults). Runs once, whenever the answer arrives; the form is usable meanwhile.
#include <exception>
#include <string>

#include "logic/form_rules.hpp"
#include "screens/config.hpp"
#include "screens/probe_source.hpp"
#include "text/whitespace.hpp"
#include "tui/app.hpp"
#include "tui/input.hpp"
#include "tui/radio.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

// Runs one step and turns a std::exception into a log line, so the steps after it still run.
// Anything thrown that does not derive from std::exception passes through.
void ConfigScreen::guarded(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        if (tui::App* a = app_ptr()) {
            a->log_warning(std::string(what) + ": " + e.what());
        }
    }
}

void ConfigScreen::apply_probe() {
    ProbeSource* source = probe_source_of(app_ptr());
    if (source == nullptr) {
        return;  // no probe: the form keeps its initial values
    }
    // The callback holds this weak pointer beside the raw this and tests it first, since the
    // screen may be destroyed before the answer arrives.
    std::weak_ptr<char> alive = _alive;
    source->get_probe([this, alive](const env_probe::ProbeResult& result) {
        if (!alive.expired()) {
            apply_probe_result(result);
        }
    });
}

// The fields are filled first because the three steps below read them and not the result.
void ConfigScreen::apply_probe_result(const env_probe::ProbeResult& result) {
    _is_debian_ubuntu = form_rules::is_debian_ubuntu(result.distro_id, result.distro_like);
    _detected_keyboard_layout = result.keyboard_layout;
    _has_nvim = result.has_nvim;
    _has_vim = result.has_vim;

    apply_distro_warning();
    apply_keyboard_defaults();
    apply_editor_defaults();
}

// Only ever shows the two widgets; on other distributions they keep the state they had.
void ConfigScreen::apply_distro_warning() {
    if (!_is_debian_ubuntu) {
        return;
    }
    guarded("Failed to show distro warning", [&]() {
        _set_shown(query_one<tui::Widget>("distro-warning"), true);
        _set_shown(query_one<tui::Widget>("distro-confirm"), true);
    });
}

// Two separately guarded steps: if the first throws, the second still sets up the radio set, the
// warning and the field.
void ConfigScreen::apply_keyboard_defaults() {
    guarded("Failed to set keyboard input default", [&]() {
        auto& input = query_one<tui::Input>("kb_layout_custom");
        if (input.value().empty()) {
            // A layout of "de" is written into the field, while "us" leaves it empty because it
            // has its own radio button.
            const std::string& d = _detected_keyboard_layout.value_or("");
            input.set_value(d == "us" ? std::string() : d);
        }
    });
    guarded("Failed to configure keyboard layout UI", [&]() {
        // A missing layout and one of blanks only both become empty here, so both take the first
        // branch below.
        const std::string detected = text::trim(_detected_keyboard_layout.value_or(""));
        auto& warning = query_one<tui::Widget>("kb-unset-warning");
        auto& mode = query_one<tui::RadioSet>("kb_layout_mode");
        auto& input = query_one<tui::Input>("kb_layout_custom");
        // Nothing detected: the warning appears, and "kb_other" is pressed with an empty, focused
        // field, so that the user can type the layout. This is the only branch that moves the
        // focus.
        if (detected.empty()) {
            _set_shown(warning, true);
            mode.press(query_one<tui::RadioButton>("kb_other"));
            input.set_value("");
            _set_shown(input, true);
            input.focus();
        } else if (detected != "us") {
            _set_shown(warning, false);
            mode.press(query_one<tui::RadioButton>("kb_other"));
            input.set_value(detected);
            _set_shown(input, true);
        } else {
            // The field is only hidden here; its value is not changed.
            _set_shown(warning, false);
            mode.press(query_one<tui::RadioButton>("kb_us"));
            _set_shown(input, false);
        }
    });
}

void ConfigScreen::apply_editor_defaults() {
    guarded("Failed to configure editor UI", [&]() {
        auto& label = query_one<tui::Widget>("editor_label");
        auto& editor = query_one<tui::RadioSet>("editor");
        // With both editors found, both buttons show and nvim is pressed. With only vim found,
        // nvim is hidden and vim pressed, so the pressed button is one that was found.
        if (_has_nvim || _has_vim) {
            _set_shown(label, true);
            _set_shown(editor, true);
            auto& nvim = query_one<tui::RadioButton>("editor_nvim");
            auto& vim = query_one<tui::RadioButton>("editor_vim");
            _set_shown(nvim, _has_nvim);
            _set_shown(vim, _has_vim);
            editor.press(_has_nvim ? nvim : vim);
        } else {
            // With neither editor the whole group is hidden and no button is pressed, so the set
            // keeps its earlier selection.
            _set_shown(label, false);
            _set_shown(editor, false);
        }
    });
}

}  // namespace velmora::screens
