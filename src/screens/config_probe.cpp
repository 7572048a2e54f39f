// ConfigScreen: applying the start-up probe's answer (distribution warning, keyboard and
// editor defaults). Runs once, whenever the answer arrives; the form is usable meanwhile.
#include <exception>
#include <string>
#include <vector>

#include "screens/config.hpp"
#include "screens/probe_source.hpp"
#include "tui/app.hpp"
#include "tui/input.hpp"
#include "tui/radio.hpp"
#include "tui/static.hpp"
#include "tui/toggles.hpp"

namespace velmora::screens {

// Each part of the probe's answer runs in its own guarded step, so one that throws doesn't keep
// the later ones from running. What a step changed before it threw stays changed. Only
// std::exception is caught, and the warning is dropped when the screen has no application.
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
        // This test comes before any member is used, since the answer may arrive after the form
        // has been destroyed.
        if (alive.expired()) {
            return;
        }
        // The top screen is compared only once the form is mounted; an unmounted form takes the
        // answer directly. With a dialog on top, neither the facts nor the choices change until
        // on_resume applies the stored copy.
        if (is_mounted() && &app().screen() != this) {
            _pending_probe = result;  // applied when the form is on top again
            return;
        }
        apply_probe_result(result);
    });
}

void ConfigScreen::on_resume() {
    if (_pending_probe) {
        // The stored answer is moved out and cleared before it is applied, so a second resume
        // finds nothing and can't overwrite later edits with the same defaults.
        const env_probe::ProbeResult result = std::move(*_pending_probe);
        _pending_probe.reset();
        apply_probe_result(result);
    }
}

void ConfigScreen::apply_probe_result(const env_probe::ProbeResult& result) {
    // The facts are replaced first, because show reads them as well as the choices.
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
    guarded("Failed to show distro warning", [&]() { show(FormSection::distro); });
}

void ConfigScreen::apply_keyboard_defaults(const form_choices::FormChoices& defaults) {
    guarded("Failed to set keyboard input default", [&]() {
        // Only an empty field is filled here. A detected "de" becomes the text "de", while a
        // detected "us" leaves the field empty, because "us" has its own radio button.
        if (_choices.layout_typed.empty()) {
            // value_or returns a temporary string; binding it to a const reference keeps it alive
            // until the end of the block.
            const std::string& d = _facts.detected_keyboard_layout.value_or("");
            _choices.layout_typed = d == "us" ? std::string() : d;
            show(FormSection::layout_text);
        }
    });
    // This is a separate step, so the mode is still set when filling the text field has failed.
    guarded("Failed to configure keyboard layout UI", [&]() {
        // A detected "us" keeps what was typed, hidden.
        _choices.layout_other = defaults.layout_other;
        // When the defaults select "Other", their text replaces whatever the field held, including
        // text the first step left alone.
        if (defaults.layout_other) {
            _choices.layout_typed = defaults.layout_typed;
        }
        show(FormSection::layout);
    });
}

void ConfigScreen::apply_editor_defaults(const form_choices::FormChoices& defaults) {
    guarded("Failed to configure editor UI", [&]() {
        // The choice is stored before the widgets are touched, so Next reads the new default even
        // if show throws.
        _choices.editor = defaults.editor;
        show(FormSection::editor);
    });
}

// Each case reads the facts and choices and sets its widgets from them, so a section can be shown
// again at any time after the widgets are built.
void ConfigScreen::show(FormSection section) {
    switch (section) {
        case FormSection::wallpapers:
            _set_shown(*_extra_wallpapers, _run_mode != RunMode::express);
            return;
        case FormSection::distro:
            _set_shown(*_distro_warning, _facts.debian_ubuntu);
            _set_shown(*_distro_confirm, _facts.debian_ubuntu);
            return;
        case FormSection::layout_text:
            _kb_layout_custom->set_value(_choices.layout_typed);
            return;
        case FormSection::layout: {
            // Nothing detected: "Other" with nothing typed, and the warning.
            const bool undetected = form_choices::layout_undetected(_facts);
            _set_shown(*_kb_unset_warning, undetected);
            if (_choices.layout_other) {
                _kb_layout_mode->press(*_kb_other);
                _kb_layout_custom->set_value(_choices.layout_typed);
                _set_shown(*_kb_layout_custom, true);
                // The focus moves only when nothing was detected and the user has to type a
                // layout; otherwise it stays where the user has put it.
                if (undetected) {
                    _kb_layout_custom->focus();
                }
            } else {
                _kb_layout_mode->press(*_kb_us);
                _set_shown(*_kb_layout_custom, false);
            }
            return;
        }
        case FormSection::editor: {
            const bool offered = _facts.has_nvim || _facts.has_vim;
            _set_shown(*_editor_label, offered);
            _set_shown(*_editor, offered);
            if (offered) {
                // The indexes follow the order of kEditors: 0 is no editor, 1 nvim, 2 vim. With
                // only vim installed, button 1 is hidden, button 2 is shown and button 0 is left
                // as it is.
                const std::vector<tui::RadioButton*> buttons = _editor->buttons();
                _set_shown(*buttons[1], _facts.has_nvim);
                _set_shown(*buttons[2], _facts.has_vim);
                _editor->press(*buttons[static_cast<std::size_t>(editor_button(_choices.editor))]);
            }
            return;
        }
    }
}

}  // namespace velmora::screens
