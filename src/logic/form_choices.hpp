#pragma once
// The choices of the configuration form, apart from its widgets: the form's widgets show
// and change one FormChoices, and an answers file fills the fields it leaves out from the
// same defaults, so the form and the file agree on what "not changed" means.
#include <optional>
#include <string>

#include "logic/env_probe.hpp"
#include "logic/models.hpp"

namespace velmora::form_choices {

// What the form's defaults depend on: what the start-up probe found.
struct FormFacts {
    bool debian_ubuntu = false;
    std::optional<std::string> detected_keyboard_layout = std::nullopt;
    bool has_nvim = false;
    bool has_vim = false;
};
FormFacts form_facts(const env_probe::ProbeResult& probe);

// One value per field of the form. The initializers are the form's values before anything
// is known about the machine.
struct FormChoices {
    ResolutionChoice resolution = ResolutionChoice::lt_1440p;
    // "Other (enter manually)" pressed instead of "us", and the text typed for it.
    bool layout_other = false;
    std::string layout_typed;
    bool clock_24h = true;
    std::optional<EditorChoice> editor;  // absent: "No change"
    bool download_wallpapers = false;
    bool apply_sddm_wallpaper = true;
    bool enable_blueman = true;
    bool enable_quickshell = true;
    bool enable_ags = false;
    bool enable_asus = false;
    bool continue_anyway = false;  // "Continue anyway (required)"
    bool operator==(const FormChoices&) const = default;
};

// The choices the form presets once the facts are known: the detected keyboard layout
// ("us" on its own button, any other typed under "Other", none: "Other" with nothing
// typed) and the preferred installed editor.
FormChoices form_defaults(const FormFacts& facts);
// Whether the facts name no keyboard layout (none, or blanks): the form then warns and
// has one typed, under "Other".
bool layout_undetected(const FormFacts& facts);

// The keyboard layout the choices give: "us", or the typed text without surrounding blanks.
std::string chosen_layout(const FormChoices& choices);

// The configuration of a run with these choices and this (checked) keyboard layout.
InstallConfig install_config(const FormChoices& choices, RunMode mode,
                             const std::string& keyboard_layout, bool dry_run);

}  // namespace velmora::form_choices
