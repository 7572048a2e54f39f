/*
 * Turns probe results into preset form choices, and finished choices into the configuration of a
 * run. A detected layout goes through form_defaults into layout_typed and comes back out through
 * chosen_layout. install_config takes the layout as a separate argument, so a caller can check it
 * in between.
 */
#include "logic/form_choices.hpp"

#include "logic/form_rules.hpp"
#include "text/whitespace.hpp"

namespace velmora::form_choices {

FormFacts form_facts(const env_probe::ProbeResult& probe) {
    return FormFacts{
        .debian_ubuntu = form_rules::is_debian_ubuntu(probe.distro_id, probe.distro_like),
        .detected_keyboard_layout = probe.keyboard_layout,
        .has_nvim = probe.has_nvim,
        .has_vim = probe.has_vim,
    };
}

FormChoices form_defaults(const FormFacts& facts) {
    FormChoices choices;
    // A missing layout and a blank one both become "" here, which gives "Other" with no text. The
    // comparison is case-sensitive, so "US" also lands under "Other".
    const std::string detected = text::trim(facts.detected_keyboard_layout.value_or(""));
    choices.layout_other = detected != "us";
    choices.layout_typed = detected == "us" ? std::string() : detected;
    choices.editor = form_rules::default_editor(facts.has_nvim, facts.has_vim);
    return choices;
}

bool layout_undetected(const FormFacts& facts) {
    return text::trim(facts.detected_keyboard_layout.value_or("")).empty();
}

std::string chosen_layout(const FormChoices& choices) {
    if (!choices.layout_other) {
        return "us";
    }
    return form_rules::normalize_keyboard_layout(choices.layout_typed);
}

InstallConfig install_config(const FormChoices& choices, RunMode mode,
                             const std::string& keyboard_layout, bool dry_run) {
    // The layout comes from the argument; layout_other, layout_typed and continue_anyway are not
    // carried into the configuration.
    return InstallConfig{
        .run_mode = mode,
        .resolution = choices.resolution,
        .keyboard_layout = keyboard_layout,
        .clock_24h = choices.clock_24h,
        .default_editor = choices.editor,
        .download_wallpapers = choices.download_wallpapers,
        .enable_asus = choices.enable_asus,
        .enable_blueman = choices.enable_blueman,
        .enable_ags = choices.enable_ags,
        .enable_quickshell = choices.enable_quickshell,
        .apply_sddm_wallpaper = choices.apply_sddm_wallpaper,
        .dry_run = dry_run,
    };
}

}  // namespace velmora::form_choices
