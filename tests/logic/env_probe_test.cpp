// The start-up probe on a fake host: localectl / setxkbmap as scripts the host runs for
// real (only those: a program that is not faked is absent even when this machine has it),
// and throwaway config roots.
#include "logic/env_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/utils.hpp"
#include "support/fake_host.hpp"
#include "support/only_fakes.hpp"
#include "support/test_env.hpp"

namespace velmora::env_probe {
namespace {

namespace fs = std::filesystem;
using testing::FakeBin;
using testing::FakeHost;
using testing::TempTree;

// A host whose only programs are the scripts of `bin`.
struct ScriptHost {
    // Members are initialised in declaration order, and the host's home is a path inside this
    // tree, so the tree has to stay declared first.
    TempTree tree;
    FakeBin bin{FakeBin::Placement::off_path};
    FakeHost host{tree / "home"};
    // The tests add their scripts to `bin` after this constructor has run, so the host has to look
    // programs up at call time rather than copy a list here.
    ScriptHost() { host.run_scripts_from(bin); }
};

TEST(Capture, OutputOnlyOnSuccess) {
    ScriptHost f;
    // One line goes to standard output and one to standard error. The expected "a\nb" shows that
    // both streams are captured together and that the final newline is dropped while the inner one
    // stays.
    f.bin.add("ok", "printf 'a\\n'; printf 'b\\n' >&2");
    // The text looks like a usable layout line, but the exit status is 1. It must be thrown away
    // so that a parser never sees the output of a failed program.
    f.bin.add("fails", "printf 'X11 Layout: us\\n'; exit 1");
    // With nothing on standard input `read` fails at once and the script prints "eof". If a
    // terminal were inherited instead, the probe could hang waiting for a key.
    f.bin.add("stdin", "if read -r x; then printf 'read %s' \"$x\"; else printf eof; fi");
    EXPECT_EQ(_capture({"ok"}, f.host), "a\nb");
    EXPECT_EQ(_capture({"fails"}, f.host), "");
    EXPECT_EQ(_capture({"no-such-program-here"}, f.host), "");
    EXPECT_EQ(_capture({"stdin"}, f.host), "eof");
    // Run as the host runs programs (with the colour-off variables), never captured raw,
    // and with nothing on standard input.
    ASSERT_EQ(f.host.calls.size(), 4u);
    for (const FakeHost::Call& c : f.host.calls) {
        EXPECT_FALSE(c.captured) << c.argv[0];
        EXPECT_EQ(c.input, std::nullopt) << c.argv[0];
    }
}

TEST(Capture, ProgramThatCannotStartGivesEmptyText) {
    ScriptHost f;
    // Found and executable, but its interpreter does not exist.
    f.bin.add("broken", "exit 0");
    fs::path p = f.bin.dir() / "broken";
    // Redirecting into the existing file replaces its content but keeps its executable mode, so
    // the lookup still succeeds and the failure comes only when the program is started.
    testing::sh("printf '#!/nonexistent/interpreter\\n' > '" + p.string() + "'");
    EXPECT_TRUE(f.host.which("broken").has_value());
    EXPECT_EQ(_capture({"broken"}, f.host), "");
}

TEST(OsRelease, EveryErrorIsAnEmptyMapping) {
    TempTree t;
    EXPECT_TRUE(read_os_release(t / "missing").empty());
    EXPECT_TRUE(read_os_release(t.mkdir("dir")).empty());
    // In the third line a blank stands before the equals sign, so it must not override the earlier
    // ID. The run of three blanks in ID_LIKE must give two names, with no empty ones between them.
    fs::path p = t.write("os-release", "ID=\"arch\"\nID_LIKE=\"ubuntu   debian\"\nID = x\n");
    auto data = read_os_release(p);
    EXPECT_EQ(data.at("ID"), "arch");
    Distro d = detect_distro(p);
    EXPECT_EQ(d.distro_id, "arch");
    EXPECT_EQ(d.distro_like, (std::vector<std::string>{"ubuntu", "debian"}));
    // A missing file leaves the id unset, which is distinct from an empty string, and the list of
    // related distributions empty.
    Distro none = detect_distro(t / "missing");
    EXPECT_EQ(none.distro_id, std::nullopt);
    EXPECT_TRUE(none.distro_like.empty());
}

TEST(KeyboardLayout, DetectionTable) {
    using Prog = testing::FakeProgram;
    // Each row holds the localectl fake, the setxkbmap fake and the expected layout. A failed
    // localectl, or one without an X11 line, falls through to setxkbmap. In row three both answer
    // and localectl wins with "us,de" kept whole. A value followed by another word is rejected
    // from both programs, so row five finds nothing.
    const testing::LayoutCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {Prog{"X11 Layout: fr\n", 1}, Prog{"layout:     de\n"}, "de"},
        {Prog{"      X11 Layout: us,de\n"}, Prog{"layout: fr\n"}, "us,de"},
        {Prog{"VC Keymap: us\n"}, Prog{"rules: evdev\nlayout:     us\n"}, "us"},
        {Prog{"X11 Layout: us extra\n"}, Prog{"layout: us more\n"}, std::nullopt},
        {std::nullopt, Prog{"layout: gb\n", 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptHost f;
        const std::string label = testing::add_layout_fakes(f.bin, c);
        EXPECT_EQ(detect_keyboard_layout(f.host), c.expected) << label;
        // Calls can be checked only where the fake was installed. The one-element list also proves
        // that localectl is asked exactly once.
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
    // The highest marker decides: v2.3.17 alone fails a minimum of 2.3.18, but together with
    // v2.4.1 it passes. An equal version is enough, and a minimum that is no version gives false
    // even though a marker exists.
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
        FakeHost host(t / "home");
        host.config = t / "cfg";
        EXPECT_EQ(express_supported(c.min_version, {}, host), c.expected)
            << ::testing::PrintToString(c.markers) << " min " << c.min_version;
    }
}

TEST(ExpressSupported, ScansTheHostsConfigurationDirectory) {
    TempTree t;
    t.write("home/.config/hypr/v2.3.18", "");
    FakeHost host(t / "home");  // its configuration directory: <home>/.config
    // The marker's file name carries a leading "v" that the returned version does not.
    EXPECT_EQ(get_installed_dotfiles_version(host), "2.3.18");
    EXPECT_TRUE(express_supported("2.3.18", {}, host));
}

TEST(Editors, SearchPathThenFallbackPaths) {
    ScriptHost f;
    TempTree t;
    // The first candidate path in the calls below does not exist, so the search has to carry on to
    // this second one.
    fs::path fallback = t.write("usr/local/bin/nvim", "", 0755);
    EXPECT_TRUE(_editor_present("nvim", {t / "usr/bin/nvim", fallback}, f.host));
    EXPECT_FALSE(_editor_present("nvim", {t / "usr/bin/nvim", t / "usr/local/bin/vim"}, f.host));
    f.bin.add("nvim", "exit 0");
    EXPECT_TRUE(_editor_present("nvim", {}, f.host));
}

TEST(Probe, GathersEveryFact) {
    ScriptHost f;
    f.bin.add_recording("localectl", "X11 Layout: de\n");
    f.bin.add("nvim", "exit 0");
    f.bin.add("vim", "exit 0");
    TempTree t;
    t.write("cfg/hypr/v2.3.18", "");
    f.host.config = t / "cfg";
    std::vector<std::string> warnings;
    ProbeResult r = probe_environment([&](const std::string& w) { warnings.push_back(w); }, f.host);
    // The probe reads the distribution of the machine running the test, so the expected values are
    // computed the same way instead of being written down.
    Distro d = detect_distro();
    EXPECT_EQ(r.distro_id, d.distro_id);
    EXPECT_EQ(r.distro_like, d.distro_like);
    EXPECT_EQ(r.keyboard_layout, "de");
    // The probe takes no minimum version from its caller. If its own minimum rises above 2.3.18,
    // the marker written above has to rise with it.
    EXPECT_TRUE(r.express_supported);
    EXPECT_TRUE(r.has_nvim);
    EXPECT_TRUE(r.has_vim);
    EXPECT_TRUE(warnings.empty());
}

TEST(Probe, NothingFound) {
    ScriptHost f;
    TempTree t;
    // This directory is never created: a missing configuration root must mean "no express", not an
    // error.
    f.host.config = t / "cfg";
    ProbeResult r = probe_environment({}, f.host);
    EXPECT_EQ(r.keyboard_layout, std::nullopt);
    EXPECT_FALSE(r.express_supported);
    // nvim is not on the host; the answer then depends only on the fixed fallback paths.
    EXPECT_EQ(r.has_nvim, fs::exists("/usr/bin/nvim") || fs::exists("/usr/local/bin/nvim"));
}

}  // namespace
}  // namespace velmora::env_probe
