// The edits made to the staged config copy: the shared edit helpers, the machine tweaks
// and the user's choices, on small trees holding exactly the lines each edit looks for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "logic/orchestrator.hpp"
#include "logic/text_edits.hpp"
#include "support/fake_host.hpp"
#include "support/file_mode.hpp"
#include "support/install_config.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using testing::install_config;
using testing::mode_of;
using testing::read_text;
using testing::TempTree;

// A staged configuration root; the run asks a fake host that has no programs unless a
// test installs them.
struct Stage {
    // Members are initialised in the order they are declared, and both host and orch take paths
    // from tree, so tree has to stay first.
    TempTree tree;
    testing::FakeHost host{tree / "home"};
    InstallerOrchestrator orch{default_host(), tree.root()};
    // The orchestrator starts with the default host and is then pointed at the fake one. That
    // pointer, and the this captured by log, refer to this very object, so a Stage must be used
    // where it was built and not copied or moved.
    Stage() { orch.host = &host; }
    std::vector<std::string> lines;
    LogFn log = [this](const std::string& m) { lines.push_back(m); };
    fs::path cfg() const { return tree.root(); }
    fs::path write(const fs::path& rel, const std::string& text, int mode = 0644) {
        return tree.write(rel, text, mode);
    }
};

// --- the shared helpers -------------------------------------------------------------

TEST(TextEdits, ReplacementsRunInOrderKeepModeAndSkipMissingFiles) {
    TempTree t;
    // Mode 0750 differs from the 0644 a new file would commonly get, so a rewrite that lost the
    // old mode would show up below.
    const fs::path f = t.write("a.conf", "x 13\r\ny 15\n", 0750);
    // Each pair works on the result of the pair before. The first line goes 13 to 11 and then 11
    // to 9; the second goes 15 to 13 and stays there, because the rule for 13 has already run.
    EXPECT_TRUE(text_edits::replace_in_file(f, {{"13", "11"}, {"15", "13"}, {"11", "9"}}));
    EXPECT_EQ(read_text(f), "x 9\ny 13\n");  // CR LF read as LF; each on the previous result
    EXPECT_EQ(mode_of(f), 0750u);
    EXPECT_FALSE(text_edits::replace_in_file(t / "missing.conf", {{"a", "b"}}));
    EXPECT_FALSE(fs::exists(t / "missing.conf"));
    // A directory under the expected name is handled like a missing file: the call returns false
    // and does not throw.
    t.mkdir("dir.conf");
    EXPECT_FALSE(text_edits::replace_in_file(t / "dir.conf", {{"a", "b"}}));
}

TEST(TextEdits, LineEditKeepsOtherLinesEndingsAndReplacedLinesEndInLineFeed) {
    // VT and U+2028 are line boundaries too; a rule that keeps a line keeps its ending.
    const std::string text = "keep\vswap\xE2\x80\xA8last";
    // The callback gets each line together with its ending, and what it returns replaces both.
    // "keep" comes back with its VT, while "swap" loses its U+2028 because the returned "new\n"
    // brings its own ending.
    const std::string out = text_edits::edit_lines_text(text, [](std::string_view line) {
        return line.starts_with("swap") || line == "last" ? std::string("new\n")
                                                          : std::string(line);
    });
    EXPECT_EQ(out, "keep\vnew\nnew\n");
}

TEST(TextEdits, AppendOnce) {
    // The search is for the line with its line feed, after a missing final one has been supplied.
    // So "a" becomes "a\n", which already holds the line, and the text still changes by that one
    // byte although nothing is appended.
    struct Case {
        std::string before, line, after;
    } cases[] = {
        {"", "a\n", "a\n"},          {"x\n", "a\n", "x\na\n"},
        {"x", "a\n", "x\na\n"},       // a missing final line feed is supplied first
        {"a\nx\n", "a\n", "a\nx\n"},  // present anywhere: nothing appended
        {"#a\n", "a\n", "#a\n"},      // a plain substring test: a commented copy counts
        {"a", "a\n", "a\n"},          // a last line without line feed counts too
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        text_edits::append_once_text(text, c.line);
        EXPECT_EQ(text, c.after) << "before: " << c.before;
    }
    TempTree t;
    const fs::path f = t.write("f", "a\r\nb\r\n");
    // The file has "b\r\n" and the search is for "b\n"; it matches because CR LF is read as LF.
    // False means nothing had to be added, and the file is then left unwritten.
    EXPECT_FALSE(text_edits::append_once(f, "b\n"));
    EXPECT_EQ(read_text(f), "a\r\nb\r\n");  // not rewritten: keeps its bytes
    // Adding a line writes the whole text back, so the CR LF endings of the older lines turn into
    // LF as well.
    EXPECT_TRUE(text_edits::append_once(f, "c\n"));
    EXPECT_EQ(read_text(f), "a\nb\nc\n");
    // A missing file is not created here. A step that wants the file to exist, as the NixOS tweak
    // does, has to see to that itself.
    EXPECT_FALSE(text_edits::append_once(t / "none", "c\n"));
    EXPECT_FALSE(fs::exists(t / "none"));
}

// --- machine tweaks -----------------------------------------------------------------

TEST(StagedEdits, NvidiaUncommentsOnlyLeadingHashRunsOfRuleLines) {
    // Only a run of hashes in the first column is removed, and what follows it is kept, so "# env"
    // becomes " env" with its space. An indented hash stays, and so does the GBM_BACKEND line,
    // which no rule names.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"#env = LIBVA_DRIVER_NAME,nvidia\n", "env = LIBVA_DRIVER_NAME,nvidia\n"},
        {"###env = __GLX_VENDOR_LIBRARY_NAME,nvidia\n", "env = __GLX_VENDOR_LIBRARY_NAME,nvidia\n"},
        {"# env = NVD_BACKEND,direct\n", " env = NVD_BACKEND,direct\n"},
        {"  #env = GSK_RENDERER,ngl\n", "  #env = GSK_RENDERER,ngl\n"},
        {"#env = GBM_BACKEND,nvidia-drm\n", "#env = GBM_BACKEND,nvidia-drm\n"},
        {"env = GSK_RENDERER,ngl\n", "env = GSK_RENDERER,ngl\n"},
    };
    for (const Case& c : cases) {
        Stage s;
        // The "# header" line also begins with a hash and must stay a comment, which shows that
        // the edit goes by the rest of the line.
        s.write(orchestrator::HYPR_ENV_VARS, "# header\n" + c.in);
        s.orch._apply_nvidia_tweaks(s.cfg());
        EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_ENV_VARS), "# header\n" + c.out) << c.in;
    }
}

TEST(StagedEdits, NvidiaAndVirtualMachineTogether) {
    Stage s;
    // The value starts at 2 and both tweaks want 1. After the NVIDIA step the VM step no longer
    // finds the 2, and it must leave the 1 alone and still go on to its other edits.
    s.write(orchestrator::HYPR_SYSTEM_SETTINGS, "cursor {\n  no_hardware_cursors = 2\n}\n");
    s.write(orchestrator::HYPR_ENV_VARS,
            "#env = WLR_RENDERER_ALLOW_SOFTWARE,1\n#env = LIBVA_DRIVER_NAME,nvidia\n");
    s.write(orchestrator::HYPR_MONITORS,
            "monitor=,preferred,auto,1\n#monitor = Virtual-1, 1920x1080@60,auto,1\n");
    s.orch._apply_nvidia_tweaks(s.cfg());
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_SYSTEM_SETTINGS),
              "cursor {\n  no_hardware_cursors = 1\n}\n");
    s.orch._apply_vm_tweaks(s.cfg());  // finds the cursor setting already changed
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_SYSTEM_SETTINGS),
              "cursor {\n  no_hardware_cursors = 1\n}\n");
    // Read only after both tweaks have run, so the LIBVA line uncommented by the first must
    // survive the second one's work on the same files.
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_ENV_VARS),
              "env = WLR_RENDERER_ALLOW_SOFTWARE,1\nenv = LIBVA_DRIVER_NAME,nvidia\n");
    // The general monitor line is already active and stays as it was; only the Virtual-1 line
    // loses its hash.
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_MONITORS),
              "monitor=,preferred,auto,1\nmonitor = Virtual-1, 1920x1080@60,auto,1\n");
}

TEST(StagedEdits, MachineTweaksSkipMissingFiles) {
    Stage s;
    s.orch._apply_nvidia_tweaks(s.cfg());
    s.orch._apply_vm_tweaks(s.cfg());
    s.orch._apply_hyprcursor_tweaks(s.cfg());
    // Looks for the directory and not just the files in it, so even an empty hypr folder left
    // behind would fail.
    EXPECT_FALSE(fs::exists(s.cfg() / "hypr"));
}

TEST(StagedEdits, NixosCreatesItsFilesAndAppendsOnce) {
    Stage s;
    // Unlike the tweaks above, this one starts with neither file present and has to create both.
    s.orch._apply_nixos_tweaks(s.cfg());
    const fs::path apps = s.cfg() / orchestrator::HYPR_STARTUP_APPS;
    const fs::path disable = s.cfg() / orchestrator::HYPR_STARTUP_DISABLE;
    EXPECT_EQ(read_text(apps), "exec-once = $scriptsDir/Polkit-NixOS.sh\n");
    EXPECT_EQ(read_text(disable), "$scriptsDir/Polkit.sh\n");
    // The second run meets its own output. Without the check for an existing line, both files
    // would now hold the line twice.
    s.orch._apply_nixos_tweaks(s.cfg());
    EXPECT_EQ(read_text(apps), "exec-once = $scriptsDir/Polkit-NixOS.sh\n");
    EXPECT_EQ(read_text(disable), "$scriptsDir/Polkit.sh\n");

    // In the startup file the line stands between two others, so the check must search the whole
    // text and not just its end.
    Stage held;  // a copy that already holds both lines among others
    held.write(orchestrator::HYPR_STARTUP_APPS,
               "exec-once = waybar\nexec-once = $scriptsDir/Polkit-NixOS.sh\nexec-once = x\n");
    held.write(orchestrator::HYPR_STARTUP_DISABLE, "$scriptsDir/Polkit.sh\n");
    held.orch._apply_nixos_tweaks(held.cfg());
    EXPECT_EQ(read_text(held.cfg() / orchestrator::HYPR_STARTUP_APPS),
              "exec-once = waybar\nexec-once = $scriptsDir/Polkit-NixOS.sh\nexec-once = x\n");
    EXPECT_EQ(read_text(held.cfg() / orchestrator::HYPR_STARTUP_DISABLE),
              "$scriptsDir/Polkit.sh\n");
}

TEST(StagedEdits, HyprcursorActivatesThemeAndSize) {
    Stage s;
    // XCURSOR_SIZE,24 shares the tail "CURSOR_SIZE,24" with the Hyprland line, so a rule matching
    // only that tail would activate it too. It must stay commented.
    s.write(orchestrator::HYPR_ENV_VARS,
            "#env = HYPRCURSOR_THEME,Bibata-Modern-Ice\n#env = HYPRCURSOR_SIZE,24\n#env = "
            "XCURSOR_SIZE,24\n");
    s.orch._apply_hyprcursor_tweaks(s.cfg());
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_ENV_VARS),
              "env = HYPRCURSOR_THEME,Bibata-Modern-Ice\nenv = HYPRCURSOR_SIZE,24\n#env = "
              "XCURSOR_SIZE,24\n");
}

// --- user choices -------------------------------------------------------------------

TEST(UserChoices, KeyboardLayoutIsWrittenAndAnnounced) {
    Stage s;
    s.write(orchestrator::HYPR_SYSTEM_SETTINGS, "input {\n  kb_layout = us\n}\n");
    InstallConfig cfg = install_config();
    cfg.keyboard_layout = "de";
    s.orch._apply_user_choices(cfg, s.cfg(), s.log);
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_SYSTEM_SETTINGS),
              "input {\n  kb_layout = de\n}\n");
    // The log is compared as a whole: choices left at the helper's defaults must add no message of
    // their own.
    EXPECT_EQ(s.lines, std::vector<std::string>{"[NOTE] kb_layout de configured in settings."});

    Stage none;  // no settings file: nothing happens, nothing logged
    none.orch._apply_user_choices(cfg, none.cfg(), none.log);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_FALSE(fs::exists(none.cfg() / orchestrator::HYPR_SYSTEM_SETTINGS));
}

TEST(UserChoices, DefaultEditorLine) {
    // The line written carries its own trailing comment, and the line feed is part of it, so a
    // replaced line gives up its whole text, indentation, old comment and ending.
    const std::string active = "env = EDITOR,nvim #default editor\n";
    // A line matches with optional indentation, at most one hash and free spacing around "env" and
    // "=". Matching lines are replaced where they stand, so two matches give two active lines.
    // With no match the line goes to the top of the file, as for "##env" and the lower-case
    // "editor", which are kept below it.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"$term = kitty\n", active + "$term = kitty\n"},
        {"", active},
        {"a\n#env = EDITOR,vim\nb\n", "a\n" + active + "b\n"},
        {"  # env = EDITOR,code # old\n", active},
        {"#  env  =  EDITOR,vim\n", active},
        {"env=EDITOR,code\n", active},
        {"env = EDITOR,vim\n#env = EDITOR,code\n", active + active},
        {"##env = EDITOR,vim\n", active + "##env = EDITOR,vim\n"},
        {"env = editor,vim\n", active + "env = editor,vim\n"},  // case-sensitive
    };
    for (const Case& c : cases) {
        Stage s;
        // Mode 0600 is stricter than the usual 0644, so a rewrite that fell back to the default
        // mode would be noticed.
        s.write(orchestrator::HYPR_USER_DEFAULTS, c.in, 0600);
        InstallConfig cfg = install_config();
        cfg.default_editor = EditorChoice::nvim;
        s.orch._apply_user_choices(cfg, s.cfg(), s.log);
        EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_USER_DEFAULTS), c.out) << c.in;
        EXPECT_EQ(mode_of(s.cfg() / orchestrator::HYPR_USER_DEFAULTS), 0600u);
        // The message is the same whether a line was replaced or a new one put at the top.
        EXPECT_EQ(s.lines, std::vector<std::string>{"[OK] Default editor set to nvim."});
    }
}

TEST(UserChoices, EditorAbsentOrTemplateMissing) {
    Stage s;
    // CR LF serves as a marker: had the file been read and written back, even with no edit, the
    // endings would have become LF.
    s.write(orchestrator::HYPR_USER_DEFAULTS, "#env = EDITOR,vim\r\n");
    s.orch._apply_user_choices(install_config(), s.cfg(), s.log);
    EXPECT_EQ(read_text(s.cfg() / orchestrator::HYPR_USER_DEFAULTS), "#env = EDITOR,vim\r\n");
    EXPECT_TRUE(s.lines.empty());

    // With an editor chosen but no file to edit, the step logs a warning and returns; it neither
    // throws nor reports success.
    Stage missing;
    InstallConfig cfg = install_config();
    cfg.default_editor = EditorChoice::vim;
    missing.orch._apply_user_choices(cfg, missing.cfg(), missing.log);
    EXPECT_EQ(missing.lines,
              std::vector<std::string>{
                  "[WARN] Default editor template not found; skipping editor configuration"});
}

TEST(UserChoices, SmallerResolutionLowersFontsOnce) {
    // The sizes lie two apart, so the order of the replacements shows. 13 must become 11 before 15
    // becomes 13; the other way round, the second font would drop twice and end at 11.
    const std::string rofi_in =
        "a { font: \"JetBrainsMono Nerd Font SemiBold 13\"; }\n"
        "b { font: \"JetBrainsMono Nerd Font SemiBold 15\"; }\n";
    // The larger resolution is the control: the same files must come out unchanged.
    for (ResolutionChoice res : {ResolutionChoice::lt_1440p, ResolutionChoice::gte_1440p}) {
        Stage s;
        s.write("kitty/kitty.conf", "font_size 16.0\n");
        s.write("rofi/0-shared-fonts.rasi", rofi_in);
        InstallConfig cfg = install_config();
        cfg.resolution = res;
        s.orch._apply_user_choices(cfg, s.cfg(), s.log);
        const bool small = res == ResolutionChoice::lt_1440p;
        EXPECT_EQ(read_text(s.cfg() / "kitty/kitty.conf"),
                  small ? "font_size 14.0\n" : "font_size 16.0\n");
        EXPECT_EQ(read_text(s.cfg() / "rofi/0-shared-fonts.rasi"),
                  small ? "a { font: \"JetBrainsMono Nerd Font SemiBold 11\"; }\n"
                          "b { font: \"JetBrainsMono Nerd Font SemiBold 13\"; }\n"
                        : rofi_in);
        EXPECT_TRUE(s.lines.empty());
    }
}

// The lock-screen renames for both resolutions, and which file the 12-hour step edits.
TEST(UserChoices, LockScreenRenamesAndTwelveHourTarget) {
    // The first line of each file, "main" or "1080p", names where its content came from, so the
    // checks can tell a renamed file from an edited one.
    const std::string h24 = "text = cmd[update:1000] echo \"$(date +\"%H:%M\")\"\n";
    const std::string h24_off = "# " + h24;
    struct Case {
        ResolutionChoice res;
        bool main, p1080;  // which files the staged hypr holds
        // An empty optional means the file must not exist, so a name left over after a rename
        // fails just as a missing file does.
        std::optional<std::string> want_main, want_2k, want_1080p;
    } cases[] = {
        // Both: the 1080p file becomes the active one (and gets the clock edit).
        {ResolutionChoice::lt_1440p, true, true, "1080p\n" + h24_off, "main\n" + h24, {}},
        // Only the main file: it is set aside under the 2K name, and no file is edited.
        {ResolutionChoice::lt_1440p, true, false, {}, "main\n" + h24, {}},
        // Large screens: only hyprlock.conf is edited while it exists.
        {ResolutionChoice::gte_1440p, true, true, "main\n" + h24_off, {}, "1080p\n" + h24},
        {ResolutionChoice::gte_1440p, false, true, {}, {}, "1080p\n" + h24_off},
    };
    for (const Case& c : cases) {
        Stage s;
        if (c.main)
            s.write("hypr/hyprlock.conf", "main\n" + h24);
        if (c.p1080)
            s.write("hypr/hyprlock-1080p.conf", "1080p\n" + h24);
        InstallConfig cfg = install_config();
        cfg.resolution = c.res;
        // Turns on the clock step, which has to follow the renames. In the first case
        // hyprlock.conf moves to the 2K name, the 1080p file takes its place, and only then is the
        // clock line commented, so the 2K copy keeps its active line. In the last case there is no
        // hyprlock.conf, and the edit goes to the 1080p file.
        cfg.clock_24h = false;
        s.orch._apply_user_choices(cfg, s.cfg(), s.log);
        // Returns nullopt for a file that is absent, which an empty string could not tell apart
        // from an empty file.
        const auto content = [&](const char* name) -> std::optional<std::string> {
            const fs::path p = s.cfg() / "hypr" / name;
            return fs::exists(p) ? std::optional(read_text(p)) : std::nullopt;
        };
        const std::string label =
            std::string(to_string(c.res)) + (c.main ? " main" : "") + (c.p1080 ? " 1080p" : "");
        EXPECT_EQ(content("hyprlock.conf"), c.want_main) << label;
        EXPECT_EQ(content("hyprlock-2k.conf"), c.want_2k) << label;
        EXPECT_EQ(content("hyprlock-1080p.conf"), c.want_1080p) << label;
    }
}

TEST(UserChoices, TwelveHourClockInWaybar) {
    // Active 24-hour formats get "//" after their indentation, and commented 12-hour formats lose
    // "//" and the space behind it. A line already commented gets no second marker. The line with
    // both formats ends up active, so the 12-hour rule decides when the two meet.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"    \"format\": \"{:%H:%M}\",\n", "    //\"format\": \"{:%H:%M}\",\n"},
        {"\t\"format-alt\": \"{:%a %d | %H:%M}\",\n",
         "\t//\"format-alt\": \"{:%a %d | %H:%M}\",\n"},
        {"    // \"format\": \"{:%I:%M %p}\",\n", "    \"format\": \"{:%I:%M %p}\",\n"},
        {"  //\"format\": \"{:%A, %I:%M %P}\",\n", "  \"format\": \"{:%A, %I:%M %P}\",\n"},
        {"  // \"format\": \"{:%H:%M:%S}\",\n", "  // \"format\": \"{:%H:%M:%S}\",\n"},
        {"  // both {:%I:%M %p} {:%H:%M}\n", "  both {:%I:%M %p} {:%H:%M}\n"},
        {"  \"interval\": 1,\n", "  \"interval\": 1,\n"},
    };
    for (bool clock_24h : {false, true}) {
        Stage s;
        std::string in, out;
        // The rows are joined into one file, so every line must be judged by its own text, with
        // its neighbours having no effect.
        for (const Case& c : cases) {
            in += c.in;
            out += c.out;
        }
        s.write("waybar/Modules", in);
        InstallConfig cfg = install_config();
        cfg.clock_24h = clock_24h;
        s.orch._apply_user_choices(cfg, s.cfg(), s.log);
        // With the 24-hour clock chosen the file must come back as it was, including the 12-hour
        // lines that are commented out.
        EXPECT_EQ(read_text(s.cfg() / "waybar/Modules"), clock_24h ? in : out);
    }
}

TEST(UserChoices, TwelveHourClockInHyprlockRules) {
    // Stops just after the opening quote of the date format; each row adds a format such as %H:%M
    // and the closing quotes and bracket.
    const std::string cmd = "text = cmd[update:1000] echo \"$(date +\"";
    // Two things have to be present before a line is touched: a date command and a known format.
    // That is why "echo hello" stays active and "# text = $USER" stays commented. For seconds, %p
    // decides the direction: %S alone is commented out, while %S %p is activated.
    struct Case {
        std::string in, out;
    } cases[] = {
        // rule 1: a 24-hour command is commented (once)
        {"  " + cmd + "%H:%M\")\"\n", "  # " + cmd + "%H:%M\")\"\n"},
        {"  # " + cmd + "%H:%M\")\"\n", "  # " + cmd + "%H:%M\")\"\n"},
        // rule 2: a 12-hour command becomes active, its indentation kept
        {"    ## " + cmd + "%I:%M %p\")\"\n", "    " + cmd + "%I:%M %p\")\"\n"},
        {"    " + cmd + "%I:%M %p\")\"\n", "    " + cmd + "%I:%M %p\")\"\n"},
        // rule 3: seconds without %p are commented
        {cmd + "%S\")\"\n", "# " + cmd + "%S\")\"\n"},
        // rule 4: seconds with %p become active
        {"#" + cmd + "%S %p\")\"\n", cmd + "%S %p\")\"\n"},
        // not a clock command
        {"# " + std::string("text = $USER\n"), "# text = $USER\n"},
        {"  text = cmd[update:1000] echo hello\n", "  text = cmd[update:1000] echo hello\n"},
    };
    for (const Case& c : cases) {
        Stage s;
        // The surrounding "label {" and "}" lines show that the edit leaves the rest of the block
        // alone. No resolution is set below, and the result is read under the same name, so the
        // lock-screen renames must not run by default.
        s.write("hypr/hyprlock.conf", "label {\n" + c.in + "}\n");
        InstallConfig cfg = install_config();
        cfg.clock_24h = false;
        s.orch._apply_user_choices(cfg, s.cfg(), s.log);
        EXPECT_EQ(read_text(s.cfg() / "hypr/hyprlock.conf"), "label {\n" + c.out + "}\n") << c.in;
    }
}

// --- optional components ------------------------------------------------------------

struct ComponentCase {
    // Also serves as the name of the generated test, so it must be unique in the table and hold
    // only letters, digits and underscores.
    std::string label;
    // The rows are filled by position, so the order of these four has to match both the table and
    // the assignments in the test body.
    bool asus, blueman, ags, qs;        // switches
    std::vector<std::string> programs;  // installed on the host
    std::string startup_before;         // absent file when "<none>"
    std::string startup_after;          // "<none>": still absent
    // Whether the commented line for that program in the two refresh scripts is expected to become
    // active.
    bool ags_script_edited, qs_script_edited;
};

class OptionalComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(OptionalComponents, AppendsAndScriptEdits) {
    const ComponentCase& c = GetParam();
    Stage s;
    // Must come before the run, since the edits depend on what the host has installed as well as
    // on the switches.
    for (const std::string& p : c.programs) s.host.install(p);
    const fs::path startup = s.cfg() / orchestrator::HYPR_STARTUP_APPS;
    if (c.startup_before != "<none>")
        s.write(orchestrator::HYPR_STARTUP_APPS, c.startup_before);
    // Both command lines start out commented, so an edit shows as one missing hash, and the first
    // line must keep its own hash.
    const std::string script = "#!/bin/sh\n#ags -q && ags &\n#pkill qs && qs &\n";
    for (const char* name : {"RefreshNoWaybar.sh", "Refresh.sh"})
        s.write(fs::path("hypr/scripts") / name, script, 0755);

    InstallConfig cfg = install_config();
    cfg.enable_asus = c.asus;
    cfg.enable_blueman = c.blueman;
    cfg.enable_ags = c.ags;
    cfg.enable_quickshell = c.qs;
    s.orch._apply_user_choices(cfg, s.cfg(), s.log);

    // With nothing to add, the run must not leave an empty startup file behind.
    if (c.startup_after == "<none>") {
        EXPECT_FALSE(fs::exists(startup));
    } else {
        EXPECT_EQ(read_text(startup), c.startup_after);
        // A second run over its own result appends nothing.
        s.orch._apply_user_choices(cfg, s.cfg(), s.log);
        EXPECT_EQ(read_text(startup), c.startup_after);
    }
    // Where a startup file is expected, this is read after two runs, so the script edits must also
    // hold when repeated. The scripts must keep mode 0755 to stay executable.
    for (const char* name : {"RefreshNoWaybar.sh", "Refresh.sh"}) {
        const fs::path p = s.cfg() / "hypr/scripts" / name;
        EXPECT_EQ(read_text(p), std::string("#!/bin/sh\n") + (c.ags_script_edited ? "" : "#") +
                                    "ags -q && ags &\n" + (c.qs_script_edited ? "" : "#") +
                                    "pkill qs && qs &\n")
            << name;
        EXPECT_EQ(mode_of(p), 0755u);
    }
    // Holds for the rows with a missing program too: a component that was chosen but is not
    // installed is skipped without a message.
    EXPECT_TRUE(s.lines.empty());
}

// In the table this line ends the expected file wherever at least one switch is on, even in the
// row where the chosen program is not installed and adds no line itself.
const std::string kKeybinds = "exec-once = $scriptsDir/KeybindsLayoutInit.sh\n";

// A component adds its line when it is both switched on and installed, in the fixed order asus,
// blueman, ags, qs. For asus the program looked for is asusctl, while the line starts
// rog-control-center. A startup file without a final line feed gets one first. In the last row the
// commented ags line blocks the append, yet the ags line in the scripts is still activated: the
// two edits are decided separately.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionalComponents,
    ::testing::Values(
        ComponentCase{"all_off",
                      false,
                      false,
                      false,
                      false,
                      {"asusctl", "ags", "qs"},
                      "exec-once = waybar\n",
                      "exec-once = waybar\n",
                      false,
                      false},
        ComponentCase{
            "all_off_no_file", false, false, false, false, {}, "<none>", "<none>", false, false},
        ComponentCase{"blueman_not_installed",
                      false,
                      true,
                      false,
                      false,
                      {},
                      "exec-once = waybar\n",
                      "exec-once = waybar\n" + kKeybinds,
                      false,
                      false},
        ComponentCase{"all_present",
                      true,
                      true,
                      true,
                      true,
                      {"asusctl", "blueman-applet", "ags", "qs"},
                      "<none>",
                      "exec-once = rog-control-center\nexec-once = blueman-applet\n"
                      "exec-once = ags\nexec-once = qs\n" +
                          kKeybinds,
                      true,
                      true},
        ComponentCase{"ags_chosen_not_installed",
                      false,
                      false,
                      true,
                      true,
                      {"qs"},
                      "exec-once = waybar",
                      "exec-once = waybar\nexec-once = qs\n" + kKeybinds,
                      false,
                      true},
        ComponentCase{"commented_copy_counts_as_present",
                      false,
                      false,
                      true,
                      false,
                      {"ags"},
                      "#exec-once = ags\n",
                      "#exec-once = ags\n" + kKeybinds,
                      true,
                      false}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace velmora
