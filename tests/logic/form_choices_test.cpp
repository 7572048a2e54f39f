// The form's choices apart from its widgets: the presets for what the probe found, the
// layout the choices give, and the run configuration they make.
#include "logic/form_choices.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::form_choices {
namespace {

// Checks plain value logic: a default-built FormChoices, the presets form_defaults computes from
// FormFacts, the facts form_facts takes out of a probe result, and the InstallConfig that
// install_config builds from the choices. Each test calls these functions directly and compares
// values, so none needs a widget or a real probe. The tests share no state and may run in any
// order.
TEST(FormChoices, InitialValuesAreTheFormsBeforeTheProbe) {
    const FormChoices c;
    EXPECT_EQ(c.resolution, ResolutionChoice::lt_1440p);
    EXPECT_FALSE(c.layout_other);
    EXPECT_EQ(chosen_layout(c), "us");
    EXPECT_TRUE(c.clock_24h);
    EXPECT_EQ(c.editor, std::nullopt);
    EXPECT_FALSE(c.download_wallpapers);
    EXPECT_TRUE(c.apply_sddm_wallpaper);
    EXPECT_TRUE(c.enable_blueman);
    EXPECT_TRUE(c.enable_quickshell);
    EXPECT_FALSE(c.enable_ags);
    EXPECT_FALSE(c.enable_asus);
    EXPECT_FALSE(c.continue_anyway);
}

TEST(FormChoices, DefaultsFollowTheFacts) {
    struct Case {
        const char* name;
        FormFacts facts;
        bool layout_other;
        std::string typed;
        std::string layout;
        std::optional<EditorChoice> editor;
    };
    // Facts a row does not name keep their defaults. The none row sets no layout and the blank row
    // sets two spaces; both must end with an empty chosen layout and the other-layout field
    // opened.
    const Case cases[] = {
        {"us", {.detected_keyboard_layout = "us"}, false, "", "us", std::nullopt},
        {"us_with_blanks", {.detected_keyboard_layout = " us "}, false, "", "us", std::nullopt},
        {"de", {.detected_keyboard_layout = "de"}, true, "de", "de", std::nullopt},
        {"trimmed", {.detected_keyboard_layout = "\tfr "}, true, "fr", "fr", std::nullopt},
        {"none", {}, true, "", "", std::nullopt},
        {"blank", {.detected_keyboard_layout = "  "}, true, "", "", std::nullopt},
        {"both_editors",
         {.detected_keyboard_layout = "us", .has_nvim = true, .has_vim = true},
         false,
         "",
         "us",
         EditorChoice::nvim},
        {"vim_only",
         {.detected_keyboard_layout = "us", .has_vim = true},
         false,
         "",
         "us",
         EditorChoice::vim},
    };
    for (const Case& c : cases) {
        const FormChoices d = form_defaults(c.facts);
        EXPECT_EQ(d.layout_other, c.layout_other) << c.name;
        EXPECT_EQ(d.layout_typed, c.typed) << c.name;
        EXPECT_EQ(chosen_layout(d), c.layout) << c.name;
        EXPECT_EQ(d.editor, c.editor) << c.name;
        // A layout counts as undetected exactly when the chosen layout comes out empty: true for
        // the blank row, false for a tab, fr and a space, which trims to fr.
        EXPECT_EQ(layout_undetected(c.facts), c.layout.empty()) << c.name;
        // Everything else keeps the form's initial value.
        FormChoices rest = d;
        // Resetting the three fields the facts may change lets one comparison of the whole object
        // cover the rest, so an unexpected preset elsewhere fails here.
        rest.layout_other = false;
        rest.layout_typed.clear();
        rest.editor = std::nullopt;
        EXPECT_EQ(rest, FormChoices{}) << c.name;
    }
}

TEST(FormChoices, FactsFromTheProbe) {
    // The id is arch, so only the like list can make debian_ubuntu true, and its capital D shows
    // that case is ignored.
    const env_probe::ProbeResult probe{.distro_id = "arch",
                                       .distro_like = {"Debian"},
                                       .keyboard_layout = "de",
                                       .express_supported = true,
                                       .has_nvim = true,
                                       .has_vim = false};
    const FormFacts f = form_facts(probe);
    EXPECT_TRUE(f.debian_ubuntu);
    EXPECT_EQ(f.detected_keyboard_layout, "de");
    EXPECT_TRUE(f.has_nvim);
    EXPECT_FALSE(f.has_vim);
}

TEST(FormChoices, InstallConfigTakesEveryChoice) {
    // Each choice set below differs from the form's initial value, so the comparison cannot pass
    // on a choice left at that value.
    FormChoices c;
    c.resolution = ResolutionChoice::gte_1440p;
    c.clock_24h = false;
    c.editor = EditorChoice::vim;
    c.download_wallpapers = true;
    c.apply_sddm_wallpaper = false;
    c.enable_blueman = false;
    c.enable_quickshell = false;
    c.enable_ags = true;
    c.enable_asus = true;
    const InstallConfig expected{
        .run_mode = RunMode::upgrade,
        .resolution = ResolutionChoice::gte_1440p,
        .keyboard_layout = "gb",
        .clock_24h = false,
        .default_editor = EditorChoice::vim,
        .download_wallpapers = true,
        .enable_asus = true,
        .enable_blueman = false,
        .enable_ags = true,
        .enable_quickshell = false,
        .apply_sddm_wallpaper = false,
        .dry_run = true,
    };
    // The run mode, layout and dry-run flag come from the arguments: gb must win although the
    // choices still hold their initial us.
    EXPECT_EQ(install_config(c, RunMode::upgrade, "gb", true), expected);
}

}  // namespace
}  // namespace velmora::form_choices
