// The start-up probe over fake localectl / setxkbmap programs and throwaway config roots.
#include "logic/env_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/only_fakes.hpp"
#include "support/test_env.hpp"
#include "utils.hpp"

namespace velmora::env_probe {
namespace {

namespace fs = std::filesystem;
using testing::OnlyFakes;
using testing::ScopedEnv;
using testing::TempTree;

TEST(Capture, OutputOnlyOnSuccess) {
    OnlyFakes f;
    f.bin.add("ok", "printf 'a\\n'; printf 'b\\n' >&2");
    f.bin.add("fails", "printf 'X11 Layout: us\\n'; exit 1");
    f.bin.add("colour", "printf '%s' \"$NO_COLOR\"");
    f.bin.add("stdin", "if read -r x; then printf 'read %s' \"$x\"; else printf eof; fi");
    ScopedEnv no_color("NO_COLOR", std::nullopt);
    EXPECT_EQ(_capture({"ok"}), "a\nb");
    EXPECT_EQ(_capture({"fails"}), "");
    EXPECT_EQ(_capture({"no-such-program-here"}), "");
    EXPECT_EQ(_capture({"colour"}), "1");  // colour-off variables added by run_cmd
    EXPECT_EQ(_capture({"stdin"}), "eof");
}

TEST(Capture, ProgramThatCannotStartGivesEmptyText) {
    OnlyFakes f;
    // On PATH and executable, but its interpreter does not exist.
    f.bin.add("broken", "exit 0");
    fs::path p = f.bin.dir() / "broken";
    testing::sh("printf '#!/nonexistent/interpreter\\n' > '" + p.string() + "'");
    EXPECT_TRUE(utils::which("broken").has_value());
    EXPECT_EQ(_capture({"broken"}), "");
}

TEST(OsRelease, EveryErrorIsAnEmptyMapping) {
    TempTree t;
    EXPECT_TRUE(read_os_release(t / "missing").empty());
    EXPECT_TRUE(read_os_release(t.mkdir("dir")).empty());
    fs::path p = t.write("os-release", "ID=\"arch\"\nID_LIKE=\"ubuntu   debian\"\nID = x\n");
    auto data = read_os_release(p);
    EXPECT_EQ(data.at("ID"), "arch");
    Distro d = detect_distro(p);
    EXPECT_EQ(d.distro_id, "arch");
    EXPECT_EQ(d.distro_like, (std::vector<std::string>{"ubuntu", "debian"}));
    Distro none = detect_distro(t / "missing");
    EXPECT_EQ(none.distro_id, std::nullopt);
    EXPECT_TRUE(none.distro_like.empty());
}

TEST(KeyboardLayout, DetectionTable) {
    using Prog = testing::FakeProgram;
    const testing::LayoutCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {Prog{"X11 Layout: fr\n", 1}, Prog{"layout:     de\n"}, "de"},
        {Prog{"      X11 Layout: us,de\n"}, Prog{"layout: fr\n"}, "us,de"},
        {Prog{"VC Keymap: us\n"}, Prog{"rules: evdev\nlayout:     us\n"}, "us"},
        {Prog{"X11 Layout: us extra\n"}, Prog{"layout: us more\n"}, std::nullopt},
        {std::nullopt, Prog{"layout: gb\n", 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        OnlyFakes f;
        const std::string label = testing::add_layout_fakes(f.bin, c);
        EXPECT_EQ(detect_keyboard_layout(), c.expected) << label;
        if (c.localectl) {
            EXPECT_EQ(f.bin.calls("localectl"), (std::vector<std::string>{"status --no-pager"}));
        }
    }
}

TEST(ExpressSupported, FromMarkersUnderTheDefaultRoot) {
    struct Case {
        std::vector<std::string> markers;
        bool hypr;
        std::string min_version;
        bool expected;
    };
    const Case cases[] = {
        {{"v2.3.17"}, true, "2.3.18", false},          {{"v2.3.18"}, true, "2.3.18", true},
        {{"v2.3.17", "v2.4.1"}, true, "2.3.18", true}, {{}, false, "2.3.18", false},
        {{"v2.3.17"}, true, "2.3.17", true},           {{"v2.3.17"}, true, "bogus", false},
    };
    for (const auto& c : cases) {
        TempTree t;
        if (c.hypr)
            t.mkdir("cfg/hypr");
        for (const auto& m : c.markers) t.write("cfg/hypr/" + m, "");
        ScopedEnv xdg("XDG_CONFIG_HOME", (t / "cfg").string());
        EXPECT_EQ(express_supported(c.min_version), c.expected)
            << ::testing::PrintToString(c.markers) << " min " << c.min_version;
    }
}

TEST(ExpressSupported, DefaultsToHomeConfigWithoutXdg) {
    TempTree t;
    t.write("home/.config/hypr/v2.3.18", "");
    ScopedEnv home("HOME", (t / "home").string());
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(get_installed_dotfiles_version(), "2.3.18");
    EXPECT_TRUE(express_supported());
}

TEST(Editors, SearchPathThenFallbackPaths) {
    OnlyFakes f;
    TempTree t;
    fs::path fallback = t.write("usr/local/bin/nvim", "", 0755);
    EXPECT_TRUE(_editor_present("nvim", {t / "usr/bin/nvim", fallback}));
    EXPECT_FALSE(_editor_present("nvim", {t / "usr/bin/nvim", t / "usr/local/bin/vim"}));
    f.bin.add("nvim", "exit 0");
    EXPECT_TRUE(_editor_present("nvim", {}));
}

TEST(Probe, GathersEveryFact) {
    OnlyFakes f;
    f.bin.add_recording("localectl", "X11 Layout: de\n");
    f.bin.add("nvim", "exit 0");
    f.bin.add("vim", "exit 0");
    TempTree t;
    t.write("cfg/hypr/v2.3.18", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", (t / "cfg").string());
    std::vector<std::string> warnings;
    ProbeResult r = probe_environment([&](const std::string& w) { warnings.push_back(w); });
    Distro d = detect_distro();
    EXPECT_EQ(r.distro_id, d.distro_id);
    EXPECT_EQ(r.distro_like, d.distro_like);
    EXPECT_EQ(r.keyboard_layout, "de");
    EXPECT_TRUE(r.express_supported);
    EXPECT_TRUE(r.has_nvim);
    EXPECT_TRUE(r.has_vim);
    EXPECT_TRUE(warnings.empty());
}

TEST(Probe, NothingFound) {
    OnlyFakes f;
    TempTree t;
    ScopedEnv xdg("XDG_CONFIG_HOME", (t / "cfg").string());
    ProbeResult r = probe_environment();
    EXPECT_EQ(r.keyboard_layout, std::nullopt);
    EXPECT_FALSE(r.express_supported);
    // nvim is not on PATH; the answer then depends only on the fixed fallback paths.
    EXPECT_EQ(r.has_nvim, fs::exists("/usr/bin/nvim") || fs::exists("/usr/local/bin/nvim"));
}

}  // namespace
}  // namespace velmora::env_probe
