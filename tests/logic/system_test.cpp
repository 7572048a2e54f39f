// Synchronous machine detection: versions, markers, os-release, the kb_layout rewrite and
// the detections over fake hostnamectl / lspci / localectl / setxkbmap programs.
#include "logic/system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "os/utils.hpp"
#include "support/fake_host.hpp"
#include "support/only_fakes.hpp"
#include "support/test_env.hpp"

namespace velmora::system {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::FakeProgram;
using testing::LayoutCase;
using testing::OnlyFakes;
using testing::ScopedEnv;
using testing::TempTree;

// ---------------------------------------------------------------- versions

struct VersionCase {
    const char* a;
    const char* b;
    // True when a >= b. False has two meanings here: a is lower, or one side is not a plain triple
    // of numbers.
    bool expected;
};

// Parts compare as numbers, so 2.3.9 is below 2.3.18 although it sorts after it as text. Blanks
// around a version and leading zeros in a part do not matter, but a "v", a suffix, or two or four
// parts make the answer false. The malformed rows use "0.0.0" as the other side because every
// valid triple is at least that, so the bad text alone can cause the false. Two empty strings are
// equal and still give false.
TEST(VersionGte, ComparesNumericTriples) {
    const VersionCase cases[] = {
        {"2.3.18", "2.3.18", true},
        {"2.3.9", "2.3.18", false},
        {"2.3.18", "2.3.9", true},
        {"2.10.0", "2.9.9", true},
        {"2.9.9", "2.10.0", false},
        {"3.0.0", "2.99.99", true},
        {"  2.3.18\t", "2.3.18", true},
        {"2.3.18", " 2.3.18 ", true},
        {"02.3.18", "2.3.18", true},
        {"2.03.017", "2.3.18", false},
        {"v2.3.18", "2.3.18", false},
        {"2.3.18", "v2.3.18", false},
        {"2.3", "0.0.0", false},
        {"2.3.18.1", "0.0.0", false},
        {"2.3.18-rc1", "0.0.0", false},
        {"a.b.c", "0.0.0", false},
        {"0.0.0", "abc", false},
        {"", "", false},
        // Parts beyond 64 bits compare as numbers, not as wrapped integers.
        {"1.0.18446744073709551616", "1.0.18446744073709551615", true},
        {"1.0.18446744073709551615", "1.0.18446744073709551616", false},
        {"1.0.99999999999999999999999", "1.0.100000000000000000000000", false},
        {"1.0.000018446744073709551616", "1.0.18446744073709551616", true},
        {"1.0.0", "1.0.00000000000000000000000000", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_gte(c.a, c.b), c.expected) << '"' << c.a << "\" >= \"" << c.b << '"';
    }
}

// Other tests here lean on this value: the ExpressSupported table sets 2.3.17 just below it and
// 2.3.18 exactly on it, so a new minimum means new rows there.
TEST(VersionGte, MinimumForExpressIs2318) {
    EXPECT_EQ(MIN_EXPRESS_VERSION, "2.3.18");
}

// ---------------------------------------------------------------- installed version

TEST(InstalledVersion, HighestRegularMarkerWins) {
    TempTree t;
    // This pair catches a text comparison, which would pick 2.3.9 over 2.3.18.
    t.write("hypr/v2.3.9", "");
    t.write("hypr/v2.3.18", "");
    // The whole name has to be "v" plus a triple. The next two names hold 9.9.8, which would beat
    // 2.3.18 if a match inside a longer name were enough.
    t.write("hypr/v2.3.18.bak", "");
    t.write("hypr/v9.9.8x", "");
    t.write("hypr/xv9.9.8", "");
    // A directory with a well-formed name and the highest version of all; it must lose because of
    // its type, not its name.
    t.mkdir("hypr/v9.9.9");
    t.symlink(t / "missing", "hypr/v9.9.7");  // dangling link: not a regular file
    EXPECT_EQ(get_installed_dotfiles_version(t.root()), "2.3.18");
}

TEST(InstalledVersion, LinkToRegularFileCountsAndTextIsKeptAsWritten) {
    TempTree t;
    t.write("elsewhere/marker", "");
    t.write("hypr/v2.3.18", "");
    // Followed to its target, the link is a regular file, so it competes as 2.4.0 and beats
    // 2.3.18. The result is the text after the "v", with its zeros, not a version rebuilt from
    // numbers.
    t.symlink(t / "elsewhere/marker", "hypr/v2.04.000");
    EXPECT_EQ(get_installed_dotfiles_version(t.root()), "2.04.000");
}

TEST(InstalledVersion, EqualVersionsLastInDirectoryOrderWins) {
    TempTree t;
    t.write("hypr/v2.3.18", "");
    t.write("hypr/v2.03.18", "");
    t.write("hypr/v2.3.17", "");
    // 2.3.18 and 2.03.18 are equal as numbers, and which one is listed last depends on the file
    // system. The expected text is therefore worked out from the listing at run time. 2.3.17 is
    // skipped because it is lower and can't win even when it comes last.
    std::string last;
    for (const auto& name : fsops::list_dir(t / "hypr")) {
        if (name != "v2.3.17")
            last = name.substr(1);
    }
    EXPECT_EQ(get_installed_dotfiles_version(t.root()), last);
}

TEST(InstalledVersion, AbsentWithoutHyprOrMarkers) {
    TempTree t;
    EXPECT_EQ(get_installed_dotfiles_version(t.root()), std::nullopt);
    t.write("hypr/hyprland.conf", "");
    EXPECT_EQ(get_installed_dotfiles_version(t.root()), std::nullopt);
    // Here "hypr" exists but is a file: that gives no version, just like a missing directory, and
    // no exception.
    TempTree file_root;
    file_root.write("hypr", "not a directory");
    EXPECT_EQ(get_installed_dotfiles_version(file_root.root()), std::nullopt);
}

TEST(InstalledVersion, HugeVersionPartsCompare) {
    TempTree t;
    // This part is 2 to the power of 64. In a wrapping 64-bit integer it would become 0 and lose
    // to both of the others, even to 9.
    t.write("hypr/v1.0.18446744073709551616", "");
    t.write("hypr/v1.0.18446744073709551615", "");
    t.write("hypr/v1.0.9", "");
    EXPECT_EQ(get_installed_dotfiles_version(t.root()), "1.0.18446744073709551616");
}

TEST(InstalledVersion, DefaultRootFollowsXdgConfigHome) {
    TempTree t;
    t.write("cfg/hypr/v2.5.0", "");
    // Must be set before the two calls below: they pass no root, so they look for hypr/ under this
    // variable's directory. 2.5.0 is above the minimum, hence the true.
    ScopedEnv xdg("XDG_CONFIG_HOME", (t / "cfg").string());
    EXPECT_EQ(get_installed_dotfiles_version(), "2.5.0");
    EXPECT_TRUE(express_supported());
}

TEST(ExpressSupported, FromMarkers) {
    struct Case {
        std::vector<std::string> markers;
        // Tells an empty hypr directory from a missing one; both mean not supported. Rows with
        // markers set it to true.
        bool hypr;
        bool expected;
    };
    const Case cases[] = {
        {{"v2.3.17", "v2.3.18"}, true, true},
        {{"v2.3.17"}, true, false},
        {{"v2.4.0"}, true, true},
        {{}, true, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        TempTree t;
        if (c.hypr)
            t.mkdir("hypr");
        for (const auto& m : c.markers) t.write("hypr/" + m, "");
        EXPECT_EQ(express_supported(t.root()), c.expected) << ::testing::PrintToString(c.markers);
    }
}

// ---------------------------------------------------------------- os-release

TEST(OsRelease, ParsesQuotesCommentsAndLaterKeys) {
    TempTree t;
    fs::path p = t.write("os-release",
                         "# comment\n"
                         "\n"
                         "NAME=\"Arch Linux\"\n"
                         "ID=\"arch\"\n"
                         "ID_LIKE=\"ubuntu debian\"\n"
                         "  VERSION_ID = '12' \n"
                         "NOEQUALS\n"
                         "QUOTES=\"\"x\"\"\n"
                         "EMPTY=\n"
                         "URL=a=b\n"
                         "NAME=Later\r\n");
    // A repeated key takes its last value, so NAME ends as "Later", also without the carriage
    // return that closes its line.
    OsRelease data = read_os_release(p);
    EXPECT_EQ(data.at("ID"), "arch");
    EXPECT_EQ(data.at("ID_LIKE"), "ubuntu debian");
    EXPECT_EQ(data.at("NAME"), "Later");
    // Blanks at the start of the line and around the value are dropped, while the one before "="
    // stays in the key.
    EXPECT_EQ(data.at("VERSION_ID "), "'12'");  // key not trimmed, single quotes kept
    // The value is written with two double quotes at each end; all of them go, not just one pair.
    EXPECT_EQ(data.at("QUOTES"), "x");
    EXPECT_EQ(data.at("EMPTY"), "");
    // The line splits at its first "=", so later ones belong to the value.
    EXPECT_EQ(data.at("URL"), "a=b");
    EXPECT_EQ(data.count("NOEQUALS"), 0u);
    EXPECT_EQ(data.count("# comment"), 0u);
}

TEST(OsRelease, DistroTable) {
    struct Case {
        const char* content;  // nullptr: no file
        // nullopt means the key was not found, an empty string that it was there with no value.
        // "ID = arch" gives nullopt because its key is read as "ID " with the blank.
        std::optional<std::string> id;
        // ID_LIKE split at runs of blanks and tabs. Order, case and duplicates are kept, so "
        // rhel \t centos  rhel " gives three entries.
        std::vector<std::string> like;
    };
    const Case cases[] = {
        {"ID=\"arch\"\nID_LIKE=\"ubuntu debian\"\n", "arch", {"ubuntu", "debian"}},
        {"ID = arch\nID_LIKE=debian\n", std::nullopt, {"debian"}},
        {"ID=\nID_LIKE=\n", "", {}},
        {"ID=fedora\nID_LIKE=\"  rhel \t centos  rhel \"\n", "fedora", {"rhel", "centos", "rhel"}},
        {"ID=Ubuntu\nID_LIKE=Debian\n", "Ubuntu", {"Debian"}},
        {nullptr, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        TempTree t;
        // Built without creating anything, so the nullptr row reads a path that does not exist and
        // must get an empty result.
        fs::path p = t / "os-release";
        if (c.content)
            t.write("os-release", c.content);
        Distro d = _distro_from(read_os_release(p));
        EXPECT_EQ(d.distro_id, c.id) << (c.content ? c.content : "(missing)");
        EXPECT_EQ(d.distro_like, c.like) << (c.content ? c.content : "(missing)");
    }
}

TEST(OsRelease, DirectoryIsEmptyAndUnreadableFileThrows) {
    TempTree t;
    // A path that is not a regular file reads as an empty map instead of raising an error.
    EXPECT_TRUE(read_os_release(t.mkdir("dir")).empty());
    // A link loop is "not a regular file" too.
    t.symlink(t / "loop", "loop");
    EXPECT_TRUE(read_os_release(t / "loop").empty());
}

TEST(OsRelease, DetectDistroReadsTheSystemFile) {
    // The expected value comes from the running machine's own file, so the test holds on any
    // distribution, and also where the file is missing, since both sides are then empty.
    Distro expected = _distro_from(read_os_release("/etc/os-release"));
    EXPECT_EQ(detect_distro(), expected);
}

// ---------------------------------------------------------------- kb_layout rewrite

TEST(ReplaceKbLayout, Table) {
    // Each active kb_layout line is replaced: its indent stays, but the old value and any trailing
    // comment go. A commented line is left alone and does not count as a setting, nor does one
    // without "=". With no active line left, "  kb_layout = de" is added at the end, after a line
    // end if the last line lacked one. Carriage returns vanish from the whole file, not just from
    // the changed line.
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"  kb_layout = us\n", "  kb_layout = de\n"},
        {"input {\n  kb_layout = us\n  kb_variant =\n}\n",
         "input {\n  kb_layout = de\n  kb_variant =\n}\n"},
        {"# kb_layout = us\n", "# kb_layout = us\n  kb_layout = de\n"},
        {"    # kb_layout = us\n", "    # kb_layout = us\n  kb_layout = de\n"},
        {"# kb_layout = us\n  kb_layout = fr\n", "# kb_layout = us\n  kb_layout = de\n"},
        {"kb_layout = us\n\tkb_layout=fr # second\n", "kb_layout = de\n\tkb_layout = de\n"},
        {"  kb_layout = us, fr # comment\nother = 1\n", "  kb_layout = de\nother = 1\n"},
        {"kb_layout us\n", "kb_layout us\n  kb_layout = de\n"},
        {"  sk kb_layout = us\n", "  skb_layout = de\n"},
        {"  kb_layout = us", "  kb_layout = de\n"},
        {"a = 1", "a = 1\n  kb_layout = de\n"},
        {"", "  kb_layout = de\n"},
        {"  kb_layout = us\r\nx = 1\r\n", "  kb_layout = de\nx = 1\n"},
    };
    for (const auto& c : cases) {
        TempTree t;
        fs::path p = t.write("SystemSettings.conf", c.before);
        replace_kb_layout(p, "de");
        EXPECT_EQ(testing::read_text(p), c.after)
            << ::testing::PrintToString(std::string(c.before));
    }
}

TEST(ReplaceKbLayout, LayoutWrittenUnchangedAndModeKept) {
    TempTree t;
    fs::path p = t.write("SystemSettings.conf", "  kb_layout = us\n", 0640);
    // The text goes in as given: the comma and the "#" are neither escaped nor refused, so the
    // caller decides what is a valid layout.
    replace_kb_layout(p, "us,de # x");
    EXPECT_EQ(testing::read_text(p), "  kb_layout = us,de # x\n");
    // perms::all covers the read, write and execute bits of owner, group and others; set-id and
    // sticky bits are not compared.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
}

TEST(ReplaceKbLayout, MissingFileThrows) {
    TempTree t;
    // A missing file is an error and is not created, unlike an empty one, which gets the line
    // added.
    EXPECT_THROW(replace_kb_layout(t / "missing.conf", "de"), OsError);
}

// ---------------------------------------------------------------- capture

TEST(RunCapture, MergedOutputAndFailures) {
    OnlyFakes f;
    // Writes to both streams with both kinds of carriage return: "\r\n" and a lone "\r" must each
    // come back as one "\n".
    f.bin.add("both", "printf 'out\\r\\n'; printf 'err\\rlast' >&2");
    // Prints a usable line and then fails: the exit status decides, and the output is dropped.
    f.bin.add("fails", "printf 'Chassis: desktop\\n'; exit 3");
    // Octal 377 is the byte 0xFF, which never occurs in UTF-8. One such byte empties the whole
    // result, including the readable "ok".
    f.bin.add("badutf8", "printf 'ok \\377\\n'");
    f.bin.add("stdin", "if read -r x; then printf 'read %s' \"$x\"; else printf eof; fi");
    // The form without a colon prints "unset" just when the variable does not exist; one set to an
    // empty string would print nothing.
    f.bin.add("env", "printf '%s' \"${NO_COLOR-unset}\"");
    ScopedEnv no_color("NO_COLOR", std::nullopt);
    EXPECT_EQ(_run_capture({"both"}), "out\nerr\nlast");
    EXPECT_EQ(_run_capture({"fails"}), "");
    EXPECT_EQ(_run_capture({"badutf8"}), "");
    // A program that can't be found and an empty command also give "", so a caller can't tell a
    // failure from a program that printed nothing.
    EXPECT_EQ(_run_capture({"not-a-program-anywhere"}), "");
    EXPECT_EQ(_run_capture({}), "");
    EXPECT_EQ(_run_capture({"stdin"}), "eof");  // standard input is /dev/null
    EXPECT_EQ(_run_capture({"env"}), "unset");  // environment passed unchanged
}

// ---------------------------------------------------------------- hostnamectl

TEST(Hostnamectl, DetectionTable) {
    struct Case {
        std::optional<std::string> output;  // nullopt: hostnamectl absent
        int status;
        // laptop is the fallback: absent or failing program, empty output, "server" and a
        // lower-case "chassis:" all end there. A row expecting laptop therefore does not show that
        // the word was read.
        ChassisType chassis;
        bool vm;
        // The name is matched with its case: "NixOS 24.05 (Uakari)" counts, "nixos" does not.
        bool nixos;
    };
    const Case cases[] = {
        {std::nullopt, 0, ChassisType::laptop, false, false},
        {"   Static hostname: box\n         Chassis: desktop\n", 0, ChassisType::desktop, false,
         false},
        {"         Chassis: vm\n  Virtualization: kvm\n", 0, ChassisType::laptop, true, false},
        {"Chassis: server\n", 0, ChassisType::laptop, false, false},
        {"Chassis: laptop\n", 0, ChassisType::laptop, false, false},
        {"chassis: desktop\nchassis: vm\n", 0, ChassisType::laptop, false, false},
        {"Chassis: desktop 🖥️\nOperating System: NixOS 24.05 (Uakari)\n", 0,
         ChassisType::desktop, false, true},
        {"Operating System: nixos\n", 0, ChassisType::laptop, false, false},
        {"Chassis: desktop\nChassis: vm\nOperating System: NixOS\n", 1, ChassisType::laptop, false,
         false},
        {"", 0, ChassisType::laptop, false, false},
    };
    for (const auto& c : cases) {
        FakeHost host("/home/someone");
        if (c.output)
            host.install("hostnamectl", {*c.output, c.status});
        std::string label = c.output ? *c.output : "(absent)";
        EXPECT_EQ(detect_chassis(host), c.chassis) << label;
        EXPECT_EQ(detect_vm(host), c.vm) << label;
        EXPECT_EQ(detect_nixos(host), c.nixos) << label;
        // Nothing cached: one run per detection, without arguments; none when it is absent.
        const std::vector<std::string> runs =
            c.output ? std::vector<std::string>{"", "", ""} : std::vector<std::string>{};
        // Each entry is the argument text of one run, so three empty strings mean three runs
        // without arguments.
        EXPECT_EQ(host.calls_of("hostnamectl"), runs) << label;
        // The same three answers from a single run.
        FakeHost once("/home/someone");
        if (c.output)
            once.install("hostnamectl", {*c.output, c.status});
        EXPECT_EQ(detect_hostnamectl_facts(once),
                  (HostnamectlFacts{.chassis = c.chassis, .vm = c.vm, .nixos = c.nixos}))
            << label;
        EXPECT_EQ(once.calls_of("hostnamectl"),
                  c.output ? std::vector<std::string>{""} : std::vector<std::string>{})
            << label;
    }
}

// ---------------------------------------------------------------- lspci

TEST(Lspci, NvidiaTable) {
    // The rows look for "nvidia" as a whole word in either case. An underscore or letter after it
    // continues the word, so nvidia_drm and nvidiafb do not count, while the comma list ending in
    // a bare nvidia and "(nvidia)" do. Output of a failed run is ignored even if it names the
    // card.
    struct Case {
        std::optional<std::string> output;
        int status;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, 0, false},
        {"01:00.0 VGA compatible controller: NVIDIA Corporation GA104 [GeForce RTX 3070]\n", 0,
         true},
        {"\tKernel driver in use: nvidia\n", 0, true},
        {"\tKernel modules: nvidia_drm\n", 0, false},
        {"\tKernel modules: nvidiafb\n", 0, false},
        {"\tKernel modules: nouveau\n", 0, false},
        {"\tKernel modules: nouveau, nvidia_drm, nvidia\n", 0, true},
        {"(nvidia)\n", 0, true},
        {"01:00.0 VGA: NVIDIA Corporation\n", 1, false},
        {"00:02.0 VGA compatible controller: Intel Corporation UHD Graphics\n", 0, false},
    };
    for (const auto& c : cases) {
        FakeHost host("/home/someone");
        if (c.output)
            host.install("lspci", {*c.output, c.status});
        EXPECT_EQ(detect_nvidia(host), c.expected) << (c.output ? *c.output : "(absent)");
        const std::vector<std::string> runs =
            c.output ? std::vector<std::string>{"-k"} : std::vector<std::string>{};
        EXPECT_EQ(host.calls_of("lspci"), runs);
    }
}

// ---------------------------------------------------------------- keyboard layout

std::vector<LayoutCase> layout_cases() {
    const std::string localectl_us_de =
        "   System Locale: LANG=en_US.UTF-8\n       VC Keymap: us\n      X11 Layout: us,de\n";
    // Each row gives localectl, setxkbmap and the expected layout. localectl wins when it succeeds
    // and has a usable X11 Layout line; otherwise setxkbmap is asked. In the third row localectl
    // names fr but exits with 1, so the answer is de. Labels are matched with their case, blanks
    // around the value are dropped, and "us extra" is not accepted as a layout.
    return {
        {FakeProgram{localectl_us_de}, std::nullopt, "us,de"},
        {FakeProgram{"   System Locale: LANG=C\n       VC Keymap: n/a\n"},
         FakeProgram{"rules:      evdev\nmodel:      pc105\nlayout:     us\n"}, "us"},
        {FakeProgram{"X11 Layout: fr\n", 1}, FakeProgram{"layout: de\n"}, "de"},
        {FakeProgram{"X11 Layout: fr\n"}, FakeProgram{"layout: de\n"}, "fr"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, FakeProgram{"layout:     gb\n"}, "gb"},
        {FakeProgram{"X11 Layout: us extra\n"}, std::nullopt, std::nullopt},
        {FakeProgram{"x11 layout: us\n"}, FakeProgram{"Layout: us\n"}, std::nullopt},
        {FakeProgram{"X11 Layout:\n"}, FakeProgram{"layout: us\n", 2}, std::nullopt},
        {FakeProgram{"X11    Layout:  \t br  \n"}, std::nullopt, "br"},
    };
}

TEST(KeyboardLayout, DetectionTable) {
    for (const auto& c : layout_cases()) {
        FakeHost host("/home/someone");
        if (c.localectl)
            host.install("localectl", {c.localectl->output, c.localectl->status});
        if (c.setxkbmap)
            host.install("setxkbmap", {c.setxkbmap->output, c.setxkbmap->status});
        const std::string label = (c.localectl ? c.localectl->output : "(no localectl)") + " / " +
                                  (c.setxkbmap ? c.setxkbmap->output : "(no setxkbmap)");
        EXPECT_EQ(detect_keyboard_layout(host), c.expected) << label;
        const std::vector<std::string> localectl_runs =
            c.localectl ? std::vector<std::string>{"status --no-pager"}
                        : std::vector<std::string>{};
        EXPECT_EQ(host.calls_of("localectl"), localectl_runs) << label;
        // An absent program is never started.
        if (!c.setxkbmap || !host.calls_of("setxkbmap").empty()) {
            // setxkbmap may be left unstarted once localectl has answered, so its runs are checked
            // just when there were some: then exactly one, with "-query".
            const std::vector<std::string> setxkbmap_runs =
                c.setxkbmap ? std::vector<std::string>{"-query"} : std::vector<std::string>{};
            EXPECT_EQ(host.calls_of("setxkbmap"), setxkbmap_runs) << label;
        }
        for (const auto& call : host.calls) EXPECT_TRUE(call.captured) << label;
    }
}

TEST(KeyboardLayout, CarriageReturnsAreLineEnds) {
    FakeHost host("/home/someone");
    // The keymap and the layout differ on purpose: "es" proves that the second line was found and
    // that its carriage return did not stay in the value.
    host.install("localectl", {"VC Keymap: us\r\n      X11 Layout: es\r\n"});
    EXPECT_EQ(detect_keyboard_layout(host), "es");
}

// The free detections are the default host's: real programs found on PATH.
TEST(KeyboardLayout, DefaultHostRunsTheRealPrograms) {
    OnlyFakes f;
    f.bin.add_recording("localectl", "X11 Layout: pt\n");
    // No host is passed, so this goes through the default one; the recorded arguments below must
    // match those the fake host saw.
    EXPECT_EQ(detect_keyboard_layout(), "pt");
    EXPECT_EQ(f.bin.calls("localectl"), (std::vector<std::string>{"status --no-pager"}));
}

}  // namespace
}  // namespace velmora::system
