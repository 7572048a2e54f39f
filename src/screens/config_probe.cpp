// ConfigScreen: applying the start-up probe's answer (distribution warning, keyboard and
// editor defaults). Runs once, whenever the answer arrives; the form is usable meanwhile.
#include <exception>
#include <string>

#include "screens/config.hpp"
#include "screens/probe_source.hpp"
#include "tui/app.hpp"
#include "tui/input.hpp"
#include "tui/radio.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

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
    ProbeSource* source = _services.probe;
    if (source == nullptr) {
        return;  // no probe: the form keeps its initial values
    }
    std::weak_ptr<char> alive = _alive;
    source->get_probe([this, alive](const env_probe::ProbeResult& result) {
        if (alive.expired()) {
            return;
        }
        if (is_mounted() && &app().screen() != this) {
            _pending_probe = result;  // applied when the form is on top again
            return;
        }
        apply_probe_result(result);
    });
}

void ConfigScreen::on_resume() {
    if (_pending_probe) {
        const env_probe::ProbeResult result = std::move(*_pending_probe);
        _pending_probe.reset();
        apply_probe_result(result);
    }
}

void ConfigScreen::apply_probe_result(const env_probe::ProbeResult& result) {
    _facts = form_choices::form_facts(result);
    const form_choices::FormChoices defaults = form_choices::form_defaults(_facts);
    apply_distro_warning();
    apply_keyboard_defaults(defaults);
    apply_editor_defaults(defaults);
}

void ConfigScreen::apply_distro_warning() {
    if (!_facts.debian_ubuntu) {
        return;
    }
    guarded("Failed to show distro warning", [&]() {
        _set_shown(query_one<tui::Widget>("distro-warning"), true);
        _set_shown(query_one<tui::Widget>("distro-confirm"), true);
    });
}

void ConfigScreen::apply_keyboard_defaults(const form_choices::FormChoices& defaults) {
    guarded("Failed to set keyboard input default", [&]() {
        auto& input = query_one<tui::Input>("kb_layout_custom");
        if (input.value().empty()) {
            const std::string& d = _facts.detected_keyboard_layout.value_or("");
            input.set_value(d == "us" ? std::string() : d);
        }
    });
    guarded("Failed to configure keyboard layout UI", [&]() {
        auto& warning = query_one<tui::Widget>("kb-unset-warning");
        auto& mode = query_one<tui::RadioSet>("kb_layout_mode");
        auto& input = query_one<tui::Input>("kb_layout_custom");
        // Nothing detected: "Other" with nothing typed, and the warning.
        const bool undetected = defaults.layout_other && defaults.layout_typed.empty();
        _set_shown(warning, undetected);
        if (defaults.layout_other) {
            mode.press(query_one<tui::RadioButton>("kb_other"));
            input.set_value(defaults.layout_typed);
            _set_shown(input, true);
            if (undetected) {
                input.focus();
            }
        } else {
            mode.press(query_one<tui::RadioButton>("kb_us"));
            _set_shown(input, false);
        }
    });
}

void ConfigScreen::apply_editor_defaults(const form_choices::FormChoices& defaults) {
    guarded("Failed to configure editor UI", [&]() {
        auto& label = query_one<tui::Widget>("editor_label");
        auto& editor = query_one<tui::RadioSet>("editor");
        if (_facts.has_nvim || _facts.has_vim) {
            _set_shown(label, true);
            _set_shown(editor, true);
            auto& nvim = query_one<tui::RadioButton>("editor_nvim");
            auto& vim = query_one<tui::RadioButton>("editor_vim");
            _set_shown(nvim, _facts.has_nvim);
            _set_shown(vim, _facts.has_vim);
            editor.press(defaults.editor == EditorChoice::nvim ? nvim : vim);
        } else {
            _set_shown(label, false);
            _set_shown(editor, false);
        }
    });
}

}  // namespace velmora::screens
