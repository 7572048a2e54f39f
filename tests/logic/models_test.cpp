// The closed value sets and the run records.
#include "logic/models.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Supplies the configuration that the tests share for checking defaults and equality. Designated
// initializers let it leave out apply_sddm_wallpaper, dry_run and default_wallpaper, so those keep
// the defaults that InstallConfigDefaults checks; setting one of them here would make that test
// check this function instead. The other tests in the file pin the texts of the enum values and
// the comparison of whole records.
InstallConfig sample_config() {
    return InstallConfig{.run_mode = RunMode::install,
                         .resolution = ResolutionChoice::gte_1440p,
                         .keyboard_layout = "us",
                         .clock_24h = true,
                         .default_editor = EditorChoice::nvim,
                         .download_wallpapers = false,
                         .enable_asus = false,
                         .enable_blueman = true,
                         .enable_ags = false,
                         .enable_quickshell = true};
}

TEST(Models, ValueTextsRoundTrip) {
    const std::vector<std::pair<RunMode, std::string_view>> modes = {{RunMode::install, "install"},
                                                                     {RunMode::upgrade, "upgrade"},
                                                                     {RunMode::express, "express"},
                                                                     {RunMode::update, "update"}};
    // Each pair is checked in both directions against a written-out text. Parsing the result of
    // to_string alone would not notice a spelling changed on both sides.
    for (const auto& [v, text] : modes) {
        EXPECT_EQ(to_string(v), text);
        EXPECT_EQ(parse_run_mode(text), v);
    }
    EXPECT_EQ(to_string(ResolutionChoice::lt_1440p), "lt_1440p");
    EXPECT_EQ(parse_resolution("gte_1440p"), ResolutionChoice::gte_1440p);
    EXPECT_EQ(to_string(ChassisType::laptop), "laptop");
    EXPECT_EQ(parse_chassis("desktop"), ChassisType::desktop);
    EXPECT_EQ(to_string(EditorChoice::vim), "vim");
    EXPECT_EQ(parse_editor("nvim"), EditorChoice::nvim);
    // Unknown or differently cased texts are no values.
    EXPECT_EQ(parse_run_mode("Install"), std::nullopt);
    EXPECT_EQ(parse_run_mode(""), std::nullopt);
    // The whole text is needed: a part of gte_1440p does not select it.
    EXPECT_EQ(parse_resolution("1440p"), std::nullopt);
    EXPECT_EQ(parse_chassis("server"), std::nullopt);
    EXPECT_EQ(parse_editor("emacs"), std::nullopt);
}

TEST(Models, InstallConfigDefaults) {
    const InstallConfig c = sample_config();
    EXPECT_TRUE(c.apply_sddm_wallpaper);
    EXPECT_FALSE(c.dry_run);
    EXPECT_EQ(c.default_wallpaper, "Lofi-Cafe1.png");
}

TEST(Models, RecordsWithEqualFieldsAreEqual) {
    EXPECT_EQ(sample_config(), sample_config());
    // A single differing field is enough, even one that sample_config leaves at its default.
    InstallConfig changed = sample_config();
    changed.dry_run = true;
    EXPECT_NE(changed, sample_config());

    const EnvironmentInfo env{.distro_id = "arch", .distro_like = {"archlinux"}};
    EXPECT_EQ(env.chassis, ChassisType::desktop);
    EXPECT_EQ(env.installed_dotfiles_version, std::nullopt);
    const InstallerPaths paths{.repo_root = "/r",
                               .copy_logs_dir = "/r/Copy-Logs",
                               .log_file = "/r/Copy-Logs/x.log",
                               .target_config_root = "/h/.config"};
    EXPECT_EQ(paths.staging_root, std::nullopt);
    // The values are given by position, so this line depends on the order in which InstallerState
    // declares its members.
    const InstallerState a{RunMode::upgrade, sample_config(), env, paths};
    InstallerState b = a;
    EXPECT_EQ(a, b);
    // Changes a field inside a nested record: b must be a copy independent of a, and the
    // comparison has to reach into env to see the difference.
    b.env.is_vm = true;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmora
