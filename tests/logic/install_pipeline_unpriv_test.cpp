// The install pipeline driven through its callbacks, as an ordinary user, on a fake host
// whose throwaway home holds a copy of the sample checkout. Detection programs that this
// machine cannot answer for a desktop (hostnamectl, lspci) are scripts the host runs; sudo,
// git and the file stages are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/orchestrator.hpp"
#include "os/spawn.hpp"
#include "support/deep_tree.hpp"
#include "support/file_mode.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using testing::FakeBin;
using testing::install_config;
using testing::mode_of;
using testing::read_text;
using testing::RunRecorder;
using testing::SampleMachine;
using testing::TempTree;

// Runs run_install on a SampleMachine and judges it by three things: the log lines, steps and
// questions a RunRecorder collects, the files in the throwaway home, and the orchestrator's
// last_state. InstallPipeline is the common fixture; DryRun and ExpressUpgrade add parameters to
// it, and EveryTweak a machine with more to detect. A test arranges files, fake programs and
// queued answers first, because the run consults them as it goes. Several tests also check that
// the staging copy is gone after success, failure or cancellation. percents reduces the recorded
// steps to their progress values, with -1 for a step that has none.
std::vector<int> percents(const RunRecorder& rec) {
    std::vector<int> out;
    for (const auto& s : rec.steps) out.push_back(s.percent.value_or(-1));
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own machine
// and an empty recorder.
class InstallPipeline : public ::testing::Test {
  protected:
    SampleMachine machine;
    // The references here are short names for parts of machine, which therefore has to be declared
    // before them.
    TempTree& tmp = machine.tree;
    const fs::path& home = machine.home;
    const fs::path& staging_parent = machine.staging_parent;
    const fs::path& repo = machine.repo;
    const fs::path& cfg_root = machine.cfg_root;
    FakeBin& bin = machine.bin;
    // Collects across calls: a test that runs the installer twice must reset it in between, or the
    // first run's steps and questions count as the second's.
    RunRecorder rec;

    // Root is refused by run_install itself, and root would also ignore the file modes some tests
    // rely on. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        machine.host.use_real("sudo");
        machine.host.use_real("git");
    }

    InstallerOrchestrator make_orch() { return machine.orchestrator(); }

    // The log path is fixed, and the fresh install test expects to find it in last_state.
    // Exceptions pass through, so callers can wrap the call in EXPECT_THROW.
    void run(InstallerOrchestrator& orch, const InstallConfig& config) {
        orch.run_install(config, rec.log(), repo / "Copy-Logs" / "test.log", rec.set_step(),
                         rec.prompt_replace(), rec.prompt_confirm(), rec.prompt_password());
    }

    // Looks in the parent directory itself instead of at the path in last_state, so it also works
    // for runs that fail before any state is recorded.
    std::vector<std::string> staging_dirs() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(staging_parent)) {
            const std::string name = e.path().filename().string();
            // With position 0, rfind can match only at the start of the name, which makes this a
            // prefix test.
            if (name.rfind("velmora-stage-", 0) == 0)
                out.push_back(name);
        }
        return out;
    }

    // Needs the name followed by -backup- at the start: hypr finds hypr-backup-02_01_0000 but not
    // hypr. The order is that of the directory, so callers count the result or take its single
    // entry.
    std::vector<std::string> backups_of(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(cfg_root)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(name + "-backup-", 0) == 0)
                out.push_back(n);
        }
        return out;
    }
};

// --- dry run --------------------------------------------------------------------------

struct DryCase {
    const char* name;
    bool with_wallpapers;
    // GoogleTest finds this through the argument's type and prints the case name in failures
    // instead of the raw bytes of the struct.
    friend void PrintTo(const DryCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds the parameter to an existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class DryRun : public InstallPipeline, public ::testing::WithParamInterface<DryCase> {};

TEST_P(DryRun, RecordsThePlanInOrderAndChangesNothing) {
    if (!GetParam().with_wallpapers)
        fs::remove_all(repo / "wallpapers");
    InstallerOrchestrator orch = make_orch();
    // The progress screen makes the log sink before the run; its file is the one change.
    auto sink = orch.create_log_sink("install", rec.log());
    // Taken once the sink exists and without Copy-Logs, so that any difference found later comes
    // from the dry run.
    const auto before = testing::snapshot_tree(home, {"Velmora/Copy-Logs"});

    InstallConfig config = install_config({.run_mode = RunMode::install});
    config.dry_run = true;
    orch.run_install(config, sink.log, sink.path, rec.set_step(), rec.prompt_replace(),
                     rec.prompt_confirm(), rec.prompt_password());

    EXPECT_EQ(testing::diff_snapshots(before, testing::snapshot_tree(home, {"Velmora/Copy-Logs"})),
              std::vector<std::string>{});
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
    EXPECT_EQ(bin.calls("xdg-user-dirs-update"), std::vector<std::string>{});
    EXPECT_TRUE(rec.starting_with("$ ").empty()) << "a dry run runs no command";
    EXPECT_TRUE(rec.questions.empty()) << "nothing exists to be replaced";
    // Two values of other runs are absent: 82, the restore step of an upgrade, and 100, which only
    // a real run reaches.
    EXPECT_EQ(percents(rec), (std::vector<int>{5, 10, 20, 30, 45, 55, 70, 78, 80, 85, 92}));

    ASSERT_TRUE(orch.last_state.has_value());
    // The plan names paths below the staging root although no such directory is left, so the root
    // has to be read from last_state to build the expected lines.
    const fs::path stage = *orch.last_state->paths.staging_root;
    const std::string S = stage.string(), R = repo.string(), T = cfg_root.string();
    std::vector<std::string> expected = {
        "[PLAN] cmd: xdg-user-dirs-update",
        "[PLAN] copytree: stage repo config src=" + R + "/config dst=" + S + "/config"};
    if (GetParam().with_wallpapers)
        expected.push_back("[PLAN] copytree: stage wallpapers src=" + R + "/wallpapers dst=" + S +
                           "/wallpapers");
    expected.push_back("[PLAN] edit: apply user choices src=None dst=" + S + "/config");
    // The lists are in installation order, and the comparison below is exact: a directory added to
    // a phase, or moved within it, has to be changed here as well.
    for (const char* n : {"fastfetch", "kitty", "rofi", "swaync"})
        expected.push_back(std::string("[PLAN] copytree: install ") + n + " (phase 1) src=" + S +
                           "/config/" + n + " dst=" + T + "/" + n);
    expected.push_back("[PLAN] copytree: install waybar src=" + S + "/config/waybar dst=" + T +
                       "/waybar");
    for (const char* n :
         {"btop", "cava", "hypr", "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"})
        expected.push_back(std::string("[PLAN] copytree: install ") + n + " (phase 2) src=" + S +
                           "/config/" + n + " dst=" + T + "/" + n);
    expected.push_back("[PLAN] copy: install ghostty config src=" + S +
                       "/config/ghostty/ghostty.config dst=" + T + "/ghostty/config");
    expected.push_back("[PLAN] copy: install wezterm config src=" + S +
                       "/config/wezterm/wezterm.lua dst=" + T + "/wezterm/wezterm.lua");
    expected.push_back("[PLAN] copytree: install optional app configs");
    // Planned in both cases: only the staging line above depends on whether the checkout has
    // wallpapers.
    expected.push_back("[PLAN] copytree: install wallpapers src=" + S + "/wallpapers dst=None");
    expected.push_back("[PLAN] finalize: post-copy finalize");
    // Guards the expected list itself. With wallpapers it holds 3 lines up to staging, 1 for the
    // choices, 4 for phase 1, 1 for waybar, 9 for phase 2, 2 for the terminals and 3 closing ones:
    // 23 in all.
    EXPECT_EQ(expected.size(), GetParam().with_wallpapers ? 23u : 22u);

    const long header = rec.index_of("[PLAN] Dry-run mode: no changes were made.");
    // Has to stop the test, because the index is used for iterator arithmetic just below.
    ASSERT_GE(header, 0);
    // The plan comes whole and last: nothing follows it (the preview of the changes to the
    // user's files is logged only with --preview).
    const auto plan_begin = rec.lines.begin() + header + 1;
    EXPECT_EQ(std::vector<std::string>(plan_begin, rec.lines.end()), expected);
    // The log file received the same lines.
    const std::string file = read_text(sink.path);
    EXPECT_NE(file.find("[PLAN] finalize: post-copy finalize\n"), std::string::npos);
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Repository, DryRun,
                         ::testing::Values(DryCase{"without_wallpapers", false},
                                           DryCase{"with_wallpapers", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallPipeline, DryRunAsksBeforeReplacingAndLeavesSkippedDirectoriesOut) {
    tmp.write(cfg_root / "kitty/kitty.conf", "mine\n");
    tmp.write(cfg_root / "rofi/config.rasi", "mine\n");
    tmp.write(cfg_root / "waybar/config", "{}\n");
    // Answers are used up in the order the questions come. fastfetch and swaync do not exist here,
    // so they ask nothing and take no answer; the first false goes to kitty.
    rec.replace_answers = {false, true, true};  // kitty: Skip; rofi, waybar: Replace
    InstallerOrchestrator orch = make_orch();
    InstallConfig config = install_config({.run_mode = RunMode::install});
    config.dry_run = true;
    run(orch, config);

    EXPECT_EQ(rec.questions_of("replace"), (std::vector<std::string>{"kitty", "rofi", "waybar"}));
    // A replace question carries the target path in extra, beside the bare directory name.
    EXPECT_EQ(rec.questions[0].extra, (cfg_root / "kitty").string());
    EXPECT_TRUE(rec.has("[NOTE] - Skipping kitty"));
    EXPECT_TRUE(rec.starting_with("[PLAN] copytree: install kitty").empty());
    EXPECT_EQ(rec.starting_with("[PLAN] copytree: install rofi (phase 1)").size(), 1u);
    // Waybar already exists, so its plan line says replace+merge, while the plan for an empty home
    // says only install waybar.
    EXPECT_EQ(rec.starting_with("[PLAN] copytree: install waybar (replace+merge) src=").size(), 1u);
    EXPECT_EQ(read_text(cfg_root / "kitty/kitty.conf"), "mine\n");
}

// --- real runs ------------------------------------------------------------------------

TEST_F(InstallPipeline, FreshInstallProducesTheEditedTree) {
    // Four forms of palette line: 5: and 12: must change to 5= and 12=, the three-digit 123: must
    // stay, and 7= already has the wanted form. The indentation and the missing blanks of the
    // second line have to survive too.
    tmp.write(cfg_root / "ghostty/wallust.conf",
              "palette = 5:#aabbcc\n  palette=12:#010203\npalette = 123:#000000\n"
              "palette = 7=#ffffff\n");
    InstallerOrchestrator orch = make_orch();
    InstallConfig config = install_config({.run_mode = RunMode::install});
    // The choices are followed to their effects below: the layout in SystemSettings.conf, the
    // 12-hour clock in the waybar modules and the lock screen, and the editor in its log line.
    config.resolution = ResolutionChoice::lt_1440p;
    config.keyboard_layout = "de";
    config.clock_24h = false;
    config.default_editor = EditorChoice::nvim;
    run(orch, config);

    // Steps in order; an install never reaches the restore step.
    EXPECT_EQ(percents(rec), (std::vector<int>{5, 10, 20, 30, 45, 55, 70, 78, 80, 85, 92, 100}));
    EXPECT_EQ(rec.steps.front().text, "Preparing...");
    EXPECT_EQ(rec.steps.back().text, "Complete.");
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
    // One entry with an empty argument string means that the program ran once, without arguments.
    EXPECT_EQ(bin.calls("xdg-user-dirs-update"), std::vector<std::string>{""});
    EXPECT_TRUE(rec.has("$ xdg-user-dirs-update"));
    EXPECT_TRUE(rec.has("$ sudo -n true"));  // authenticated once up front

    // Workflow and one line per stage.
    for (const char* line :
         {"Selected workflow: install", "[NOTE] kb_layout de configured in settings.",
          "[OK] Default editor set to nvim.", "[INFO] Installing fastfetch",
          "[OK] - Installed kitty", "[INFO] Installing waybar", "[OK] - Installed waybar",
          "[INFO] Installing wlogout", "[OK] Wallpapers copied.",
          "[OK] Default desktop wallpaper initialized."})
        EXPECT_TRUE(rec.has(line)) << line;
    EXPECT_FALSE(rec.has("Upgrade mode enabled."));
    EXPECT_LT(rec.index_of("[OK] - Installed kitty"), rec.index_of("[OK] - Installed waybar"));

    // Every directory of both phases is installed; nothing was there, so no backups.
    for (const char* n : {"fastfetch", "kitty", "rofi", "swaync", "waybar", "btop", "cava", "hypr",
                          "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"}) {
        // Together the two checks tell a plain installation from a replacement: the directory is
        // there, yet nothing was set aside for it.
        EXPECT_TRUE(fs::is_directory(cfg_root / n)) << n;
        EXPECT_EQ(backups_of(n), std::vector<std::string>{}) << n;
    }
    // Staged edits reached the installed tree; the repository itself is untouched.
    EXPECT_NE(read_text(cfg_root / "hypr/configs/SystemSettings.conf").find("  kb_layout = de\n"),
              std::string::npos);
    EXPECT_NE(read_text(cfg_root / "kitty/kitty.conf").find("font_size 14.0"), std::string::npos);
    // The checkout still says 16.0 where the installed file says 14.0, because the edit is made on
    // the staging copy.
    EXPECT_NE(read_text(repo / "config/kitty/kitty.conf").find("font_size 16.0"),
              std::string::npos);
    EXPECT_NE(read_text(cfg_root / "waybar/Modules").find("\t\"format\": \" {:%I:%M %p}\","),
              std::string::npos);
    // The 1080p lock screen became the active one, switched to the 12-hour clock.
    const std::string hyprlock = read_text(cfg_root / "hypr/hyprlock.conf");
    EXPECT_NE(hyprlock.find("# Lock screen (1080p screens)"), std::string::npos);
    // Starting at the line break shows which of the two clock lines is active: the 12-hour one has
    // no comment sign, and the 24-hour one below has gained one.
    EXPECT_NE(hyprlock.find("\n  text = cmd[update:1000] echo \"$(date +\"%I:%M %p\")\"\n"),
              std::string::npos);
    EXPECT_NE(hyprlock.find("\n  # text = cmd[update:1000] echo \"$(date +\"%H\")\"\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(cfg_root / "hypr/hyprlock-2k.conf"));
    // Terminal configurations, with the palette fix.
    EXPECT_EQ(read_text(cfg_root / "ghostty/config"),
              read_text(repo / "config/ghostty/ghostty.config"));
    // The mode is fixed as well as the contents: readable by everyone, writable by the owner
    // alone.
    EXPECT_EQ(mode_of(cfg_root / "ghostty/config"), 0644u);
    // Only the colon after a one- or two-digit number becomes an equals sign; everything else in
    // the file comes back byte for byte.
    EXPECT_EQ(read_text(cfg_root / "ghostty/wallust.conf"),
              "palette = 5=#aabbcc\n  palette=12=#010203\npalette = 123:#000000\n"
              "palette = 7=#ffffff\n");
    EXPECT_EQ(read_text(cfg_root / "wezterm/wezterm.lua"),
              read_text(repo / "config/wezterm/wezterm.lua"));
    // Wallpapers and finalisation.
    EXPECT_TRUE(fs::is_regular_file(home / "Pictures/wallpapers/Lofi-Cafe1.png"));
    EXPECT_EQ(read_text(cfg_root / "hypr/wallpaper_effects/.wallpaper_current"),
              read_text(repo / "wallpapers/Lofi-Cafe1.png"));
    // read_symlink returns the text stored in the link without following it. The machine is a
    // desktop, so the link names the desktop layout, and the laptop layout checked next has been
    // removed.
    EXPECT_EQ(fs::read_symlink(cfg_root / "waybar/config"),
              cfg_root / "waybar/configs/TOP-Default");
    EXPECT_FALSE(fs::exists(cfg_root / "waybar/configs/[TOP] Default Laptop"));
    // The mask keeps the execute bits of owner, group and others, and all three must be set: 0755
    // gives 0111 and passes, 0644 gives 0.
    EXPECT_EQ(mode_of(cfg_root / "hypr/initial-boot.sh") & 0111u, 0111u);
    EXPECT_TRUE(fs::is_symlink(home / ".local/share/rofi/themes/Velmora-Default.rasi"));

    ASSERT_TRUE(orch.last_state.has_value());
    const InstallerState& st = *orch.last_state;
    EXPECT_EQ(st.run_mode, RunMode::install);
    // Compares the whole configuration, so the run must not have altered any choice on the way.
    EXPECT_EQ(st.selections, config);
    EXPECT_EQ(st.env.chassis, ChassisType::desktop);
    EXPECT_FALSE(st.env.is_nvidia || st.env.is_vm || st.env.is_nixos);
    EXPECT_EQ(st.env.installed_dotfiles_version, std::nullopt);
    EXPECT_EQ(st.paths.repo_root, repo);
    EXPECT_EQ(st.paths.copy_logs_dir, repo / "Copy-Logs");
    EXPECT_EQ(st.paths.log_file, repo / "Copy-Logs" / "test.log");
    EXPECT_EQ(st.paths.target_config_root, cfg_root);
    // The state still names the staging root after a finished run, though the directory itself is
    // gone, as the last check shows. The assertion protects the dereferences that follow.
    ASSERT_TRUE(st.paths.staging_root.has_value());
    EXPECT_EQ(st.paths.staging_root->parent_path(), staging_parent);
    EXPECT_FALSE(fs::exists(*st.paths.staging_root));
}

// A machine where every tweak applies (NVIDIA, a NixOS virtual machine, the Bibata cursor)
// and every optional component is chosen and present: each edit finds its line in the
// sample checkout.
class EveryTweak : public InstallPipeline {
  protected:
    // The base SetUp has to run first, since it sets up sudo and git on the host. The programs
    // added afterwards give the detection its answers.
    void SetUp() override {
        InstallPipeline::SetUp();
        // One answer feeds two tweaks: the chassis line makes the machine a virtual one, and the
        // operating system line makes it NixOS.
        bin.add("hostnamectl",
                "echo '           Chassis: vm'\necho '  Operating System: NixOS 24.05 (Uakari)'");
        bin.add("lspci",
                "echo '01:00.0 VGA compatible controller: NVIDIA Corporation AD104'\n"
                "echo '\tKernel driver in use: nvidia'");
        // These do nothing but succeed; what matters is that the programs chosen in all_options
        // can be found.
        for (const char* prog : {"asusctl", "blueman-applet", "ags", "qs"}) bin.add(prog, "exit 0");
        // The cursor tweak is triggered by this directory, not by a program.
        fs::create_directories(home / ".icons/Bibata-Modern-Ice/hyprcursors");
    }
    // Both tests take their options from here and differ only in dry_run, so the edits planned in
    // one are the edits carried out in the other.
    InstallConfig all_options(bool dry_run) const {
        InstallConfig config = install_config({.run_mode = RunMode::install});
        config.enable_asus = config.enable_blueman = true;
        config.enable_ags = config.enable_quickshell = true;
        config.dry_run = dry_run;
        return config;
    }
};

TEST_F(EveryTweak, DryRunPlansEachTweakInOrder) {
    InstallerOrchestrator orch = make_orch();
    run(orch, all_options(true));
    const std::string S = orch.last_state->paths.staging_root->string();
    // Keeping just the edit lines fixes their number and order without repeating the whole plan.
    // User choices come last, after everything detected.
    const auto edits = rec.starting_with("[PLAN] edit: ");
    EXPECT_EQ(edits, (std::vector<std::string>{
                         "[PLAN] edit: apply nvidia tweaks src=None dst=" + S + "/config",
                         "[PLAN] edit: apply vm tweaks src=None dst=" + S + "/config",
                         "[PLAN] edit: apply nixos tweaks src=None dst=" + S + "/config",
                         "[PLAN] edit: apply hyprcursor tweaks src=None dst=" + S + "/config",
                         "[PLAN] edit: apply user choices src=None dst=" + S + "/config"}));
    EXPECT_FALSE(fs::exists(cfg_root / "hypr"));
}

TEST_F(EveryTweak, RealRunEditsEveryLineTheSampleCarries) {
    InstallerOrchestrator orch = make_orch();
    run(orch, all_options(false));

    const std::vector<std::string> detected = {
        "[INFO] Nvidia GPU detected; applying config tweaks",
        "[INFO] VM detected; applying config tweaks",
        "[INFO] NixOS detected; applying config tweaks",
        "[INFO] Bibata-Hyprcursor directory detected. Activating Hyprcursor...."};
    std::vector<std::string> seen;
    // Picks the detection messages out of the log in the order they came. Comparing the result
    // with the list then checks presence, order and the absence of repeats at once.
    for (const auto& l : rec.lines)
        if (std::find(detected.begin(), detected.end(), l) != detected.end())
            seen.push_back(l);
    EXPECT_EQ(seen, detected);
    ASSERT_TRUE(orch.last_state.has_value());
    EXPECT_TRUE(orch.last_state->env.is_nvidia && orch.last_state->env.is_vm &&
                orch.last_state->env.is_nixos);
    // The reported chassis was vm, yet the state says laptop. That is why the laptop layout of
    // waybar is expected further down.
    EXPECT_EQ(orch.last_state->env.chassis, ChassisType::laptop);

    const std::string env = read_text(cfg_root / "hypr/configs/ENVariables.conf");
    // Each text begins and ends with a line break, so it has to match a whole line; the same
    // setting behind a comment sign would not count.
    for (const char* line :
         {"\nenv = LIBVA_DRIVER_NAME,nvidia\n", "\nenv = GSK_RENDERER,ngl\n",
          "\nenv = WLR_RENDERER_ALLOW_SOFTWARE,1\n", "\nenv = HYPRCURSOR_THEME,Bibata-Modern-Ice\n",
          "\nenv = HYPRCURSOR_SIZE,24\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line;
    EXPECT_NE(
        read_text(cfg_root / "hypr/configs/SystemSettings.conf").find("no_hardware_cursors = 1"),
        std::string::npos);
    EXPECT_NE(read_text(cfg_root / "hypr/monitors.conf")
                  .find("\nmonitor = Virtual-1, 1920x1080@60,auto,1\n"),
              std::string::npos);
    // NixOS gets its own Polkit script: the usual one is expected in the disable list, and the
    // NixOS one among the startup programs below.
    EXPECT_EQ(read_text(cfg_root / "hypr/configs/Startup_Apps.disable"), "$scriptsDir/Polkit.sh\n");
    const std::string startup = read_text(cfg_root / "hypr/configs/Startup_Apps.conf");
    for (const char* line :
         {"exec-once = $scriptsDir/Polkit-NixOS.sh\n", "exec-once = rog-control-center\n",
          "exec-once = blueman-applet\n", "exec-once = ags\n",
          "exec-once = qs -c overview  # Quickshell Overview\n",
          "exec-once = $scriptsDir/KeybindsLayoutInit.sh\n"})
        EXPECT_NE(startup.find(line), std::string::npos) << line;
    const std::string refresh = read_text(cfg_root / "hypr/scripts/Refresh.sh");
    EXPECT_NE(refresh.find("\nags -q && ags &\n"), std::string::npos);
    EXPECT_NE(refresh.find("\npkill qs && qs &\n"), std::string::npos);
    // Optional applications: installed, the legacy quickshell file dropped.
    EXPECT_TRUE(fs::exists(cfg_root / "ags/config.js"));
    EXPECT_TRUE(fs::exists(cfg_root / "quickshell/overview/shell.qml"));
    EXPECT_FALSE(fs::exists(cfg_root / "quickshell/shell.qml"));
    EXPECT_TRUE(rec.has("[OK] - Installed ags config"));
    EXPECT_TRUE(rec.has("[OK] - Installed quickshell config"));
    // Not a desktop: the laptop layout is linked and the desktop layouts are gone.
    EXPECT_EQ(fs::read_symlink(cfg_root / "waybar/config"),
              cfg_root / "waybar/configs/TOP-Default-Laptop");
    EXPECT_FALSE(fs::exists(cfg_root / "waybar/configs/[TOP] Default"));
    EXPECT_TRUE(fs::exists(cfg_root / "waybar/configs/[TOP] Default Laptop"));
}

TEST_F(InstallPipeline, UpgradeBacksUpEveryReplacedDirectoryAndRestoresFromTheHyprBackup) {
    {
        // The first run supplies a genuine installed tree for the upgrade to find. Its
        // orchestrator ends with the block, so the second run starts from the files alone.
        InstallerOrchestrator first = make_orch();
        run(first, install_config({.run_mode = RunMode::install}));
    }
    // The user's own material in the installed tree.
    tmp.write(cfg_root / "hypr/UserConfigs/UserSettings.conf", "# mine\n");
    tmp.write(cfg_root / "hypr/Monitor_Profiles/mine.conf", "monitor = DP-1, 2560x1440, 0x0, 1\n");
    tmp.write(cfg_root / "hypr/UserScripts/Weather.sh", "#!/bin/sh\necho mine\n", 0755);
    // Drops what the first run recorded; otherwise its steps and questions would mix with those
    // checked below.
    rec = RunRecorder{};

    InstallerOrchestrator orch = make_orch();
    run(orch, install_config({.run_mode = RunMode::upgrade}));

    // An upgrade adds 82, the restore step, between 80 and 85.
    EXPECT_EQ(percents(rec),
              (std::vector<int>{5, 10, 20, 30, 45, 55, 70, 78, 80, 82, 85, 92, 100}));
    for (const char* line :
         {"Selected workflow: upgrade", "Upgrade mode enabled.",
          "[OK] - Installed waybar (merged from backup)",
          "[OK] - Restored directory: Monitor_Profiles", "[OK] - UserConfigs directory restored."})
        EXPECT_TRUE(rec.has(line)) << line;
    EXPECT_FALSE(rec.has("Express mode enabled. Optional restore prompts will be skipped."));
    // Phase 2 made this run's hypr backup, so no older one was searched for.
    EXPECT_TRUE(rec.starting_with("[NOTE] Found existing backup").empty());

    // The first run found nothing to set aside, so a single backup for each directory must come
    // from the upgrade. The phase 2 directories are backed up as well, though no replace question
    // is asked for them.
    for (const char* n : {"fastfetch", "kitty", "rofi", "swaync", "waybar", "btop", "cava", "hypr",
                          "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"})
        EXPECT_EQ(backups_of(n).size(), 1u) << n;
    // The backup's name is not known in advance, so it is looked up; at() throws if there is none.
    const fs::path hypr_backup = cfg_root / backups_of("hypr").at(0);
    // The backup was taken before the new tree went in, so it holds the user's version whatever is
    // restored afterwards.
    EXPECT_EQ(read_text(hypr_backup / "UserConfigs/UserSettings.conf"), "# mine\n");

    // Replace questions for phase 1 and waybar; restore questions with their defaults.
    EXPECT_EQ(rec.questions_of("replace"),
              (std::vector<std::string>{"fastfetch", "kitty", "rofi", "swaync", "waybar"}));
    const auto confirms = rec.questions_of("confirm");
    // The complete text is compared, since the question has to tell the user what a yes would
    // override.
    EXPECT_NE(std::find(confirms.begin(), confirms.end(),
                        "Restore your previous UserConfigs directory?\n\nThis directory contains "
                        "personal overrides that will supersede defaults."),
              confirms.end());
    for (const char* q : {"Found Weather.sh in hypr backup.\n\nRestore it from backup?",
                          "Found hyprlock.conf in hypr backup.\n\nRestore it from backup?"})
        EXPECT_NE(std::find(confirms.begin(), confirms.end(), q), confirms.end()) << q;

    // Restored: UserConfigs (default yes) and assets; not restored: scripts (default no).
    EXPECT_EQ(read_text(cfg_root / "hypr/UserConfigs/UserSettings.conf"), "# mine\n");
    EXPECT_TRUE(fs::exists(cfg_root / "hypr/Monitor_Profiles/mine.conf"));
    // The user's script differed from the checkout's, so this equality shows that the new version
    // was installed and the old one stayed in the backup.
    EXPECT_EQ(read_text(cfg_root / "hypr/UserScripts/Weather.sh"),
              read_text(repo / "config/hypr/UserScripts/Weather.sh"));
}

// A case gives the version found on the machine and the mode the run should end up with when
// express is asked for.
struct ExpressCase {
    const char* name;
    // Written without the leading v, as last_state reports it; the test adds the v to form the
    // name of the marker file.
    const char* installed;
    RunMode effective;
    friend void PrintTo(const ExpressCase& c, std::ostream* os) { *os << c.name; }
};

class ExpressUpgrade : public InstallPipeline, public ::testing::WithParamInterface<ExpressCase> {};

TEST_P(ExpressUpgrade, FallsBackBelowTheMinimumVersion) {
    const ExpressCase& c = GetParam();
    // The marker is an empty file such as hypr/v2.3.17, so the version can come only from its
    // name. It has to exist before the run.
    tmp.write(cfg_root / "hypr" / (std::string("v") + c.installed), "");
    tmp.write(cfg_root / "hypr/UserConfigs/UserSettings.conf", "# mine\n");
    tmp.write(cfg_root / "hypr/UserScripts/Weather.sh", "#!/bin/sh\necho mine\n", 0755);
    InstallerOrchestrator orch = make_orch();
    InstallConfig config = install_config({.run_mode = RunMode::express});
    // These two choices are set so that the comparison at the end can show that a fallback changes
    // the mode and nothing else.
    config.apply_sddm_wallpaper = false;
    config.clock_24h = false;
    run(orch, config);

    const bool fell_back = c.effective == RunMode::upgrade;
    const std::string warning =
        "[WARN] Express mode requires installed dotfiles v2.3.18 or newer. Falling back to "
        "standard upgrade.";
    EXPECT_EQ(rec.has(warning), fell_back);
    EXPECT_TRUE(rec.has(std::string("Selected workflow: ") + (fell_back ? "upgrade" : "express")));
    EXPECT_TRUE(rec.has("Upgrade mode enabled."));
    EXPECT_EQ(rec.has("Express mode enabled. Optional restore prompts will be skipped."),
              !fell_back);
    if (fell_back) {
        // The reason has to come before the workflow line, or the user would read upgrade without
        // knowing why express was dropped.
        EXPECT_LT(rec.index_of(warning), rec.index_of("Selected workflow: upgrade"));
    }

    // The restore stage runs in both cases, with express only when it was kept.
    EXPECT_EQ(percents(rec),
              (std::vector<int>{5, 10, 20, 30, 45, 55, 70, 78, 80, 82, 85, 92, 100}));
    EXPECT_EQ(rec.has("[NOTE] Express mode: skipping UserConfigs restoration prompts."),
              !fell_back);
    const auto confirms = rec.questions_of("confirm");
    // Looks for the wording shared by the questions about single files, such as Found Weather.sh
    // in hypr backup. The question about UserConfigs is worded differently and does not count
    // here.
    const bool asked_restore = std::any_of(confirms.begin(), confirms.end(), [](const auto& m) {
        return m.find("in hypr backup") != std::string::npos;
    });
    EXPECT_EQ(asked_restore, fell_back);
    if (fell_back) {
        // There are two limits: 2.3.18 for express and 2.3.19 for the newer way of restoring.
        // 2.3.17 is below both, so the fallback run must also announce the legacy restoration.
        EXPECT_TRUE(
            rec.has("[NOTE] Detected version v2.3.17 (older than v2.3.19). Using legacy "
                    "restoration mode."));
    }

    ASSERT_TRUE(orch.last_state.has_value());
    // The expected state is the requested configuration with only the mode replaced.
    InstallConfig effective = config;
    effective.run_mode = c.effective;
    EXPECT_EQ(orch.last_state->run_mode, c.effective);
    EXPECT_EQ(orch.last_state->selections, effective);  // every other choice kept
    EXPECT_EQ(orch.last_state->env.installed_dotfiles_version, std::string(c.installed));
}

// The two versions stand on either side of the limit: 2.3.17 is just too old, and 2.3.18 equals
// the minimum and must be accepted.
INSTANTIATE_TEST_SUITE_P(
    InstalledVersion, ExpressUpgrade,
    ::testing::Values(ExpressCase{"v2_3_17_falls_back", "2.3.17", RunMode::upgrade},
                      ExpressCase{"v2_3_18_stays_express", "2.3.18", RunMode::express}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallPipeline, UpgradeWithoutHyprUsesTheNewestOlderBackupOrSkips) {
    // No hypr before the run: phase 2 makes no backup, so the newest older one is used.
    tmp.write(cfg_root / "hypr-backup-01_01_0000/Monitor_Profiles/old.conf", "old\n");
    tmp.write(cfg_root / "hypr-backup-02_01_0000/Monitor_Profiles/newer.conf", "newer\n");
    // Both directories were made moments apart, so the first is dated a day back to make the order
    // certain. This has to follow the writes, because adding an entry renews a directory's time.
    fs::last_write_time(
        cfg_root / "hypr-backup-01_01_0000",
        fs::last_write_time(cfg_root / "hypr-backup-02_01_0000") - std::chrono::hours(24));
    InstallerOrchestrator orch = make_orch();
    run(orch, install_config({.run_mode = RunMode::upgrade}));
    EXPECT_TRUE(
        rec.has("[NOTE] Found existing backup from previous installation: hypr-backup-02_01_0000"));
    EXPECT_TRUE(fs::exists(cfg_root / "hypr/Monitor_Profiles/newer.conf"));
    // One backup is chosen and used alone; the older one is not merged in.
    EXPECT_FALSE(fs::exists(cfg_root / "hypr/Monitor_Profiles/old.conf"));
}

TEST_F(InstallPipeline, UpgradeWithNoHyprBackupAtAllSkipsTheRestore) {
    InstallerOrchestrator orch = make_orch();
    run(orch, install_config({.run_mode = RunMode::upgrade}));
    const long skip = rec.index_of("[NOTE] No hypr backup found for this run; skipping restore.");
    ASSERT_GE(skip, 0);
    // The skip is reported where the restore would have happened, before the wallpapers, and the
    // run carries on from there.
    EXPECT_LT(skip, rec.index_of("[OK] Wallpapers copied."));
    EXPECT_EQ(rec.steps.back().text, "Complete.");
}

TEST_F(InstallPipeline, SkippedRofiIsNeitherBackedUpNorReplaced) {
    tmp.write(cfg_root / "rofi/config.rasi", "mine\n");
    rec.replace_answers = {false};  // rofi is the only phase 1 directory present
    InstallerOrchestrator orch = make_orch();
    run(orch, install_config({.run_mode = RunMode::install}));
    EXPECT_EQ(rec.questions_of("replace"), std::vector<std::string>{"rofi"});
    EXPECT_TRUE(rec.has("[NOTE] - Skipping rofi"));
    EXPECT_EQ(read_text(cfg_root / "rofi/config.rasi"), "mine\n");
    EXPECT_EQ(backups_of("rofi"), std::vector<std::string>{});
    EXPECT_FALSE(rec.has("[OK] - Installed rofi"));
}

TEST_F(InstallPipeline, FailureInAMiddleStageRemovesStagingAndKeepsEarlierWork) {
    // A file where the ghostty directory should be: the terminal stage cannot install.
    tmp.write(cfg_root / "ghostty", "not a directory\n");
    InstallerOrchestrator orch = make_orch();
    // The failure reaches the caller as an exception; what the run did until then is checked
    // through the recorder and the files.
    EXPECT_THROW(run(orch, install_config({.run_mode = RunMode::install})), InstallerError);

    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
    EXPECT_EQ(rec.steps.back().text, "Installing terminal configs...");
    // 78 belongs to the terminal step, so the list ends with the step that failed and has none of
    // the later values.
    EXPECT_EQ(percents(rec), (std::vector<int>{5, 10, 20, 30, 45, 55, 70, 78}));
    // Earlier stages stay done; later ones never ran.
    EXPECT_TRUE(fs::is_directory(cfg_root / "kitty"));
    // A failed run does not roll back: the directories of phase 1 and phase 2 remain installed.
    EXPECT_TRUE(fs::is_directory(cfg_root / "hypr"));
    EXPECT_FALSE(fs::exists(home / "Pictures/wallpapers"));
    EXPECT_EQ(read_text(cfg_root / "ghostty"), "not a directory\n");
    // The state is recorded before the terminal stage, so a run that fails there still leaves one.
    // A run that fails while staging does not.
    ASSERT_TRUE(orch.last_state.has_value());
    EXPECT_EQ(orch.last_state->run_mode, RunMode::install);
}

TEST_F(InstallPipeline, AManifestThatCannotBeWrittenIsAWarningAndTheRunCompletes) {
    // Where the run manifests go, a file: the manifest cannot be written.
    tmp.write(machine.host.state / "velmora_tui/manifests", "in the way\n");
    InstallerOrchestrator orch = make_orch();
    run(orch, install_config({.run_mode = RunMode::install}));
    // By then the user's files are in place, so losing the manifest costs only the finer
    // comparison next time. An exception here would fail the test, as the call above expects none.
    EXPECT_TRUE(rec.has(
        "[WARN] Could not write the install manifest; the next run compares contents only."));
    EXPECT_EQ(rec.steps.back().text, "Complete.");
    EXPECT_FALSE(fs::exists(machine.host.state / "velmora_tui/manifest.json"));
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
}

TEST_F(InstallPipeline, StagingFailureRemovesTheStagingRoot) {
    // Mode 0000 makes the file unreadable for an ordinary user, so the staging copy fails on it.
    tmp.write(repo / "config/cava/secret", "x\n", 0000);
    InstallerOrchestrator orch = make_orch();
    EXPECT_THROW(run(orch, install_config({.run_mode = RunMode::install})), InstallerError);
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
    EXPECT_EQ(rec.steps.back().text, "Staging files...");
    // Staging comes before the state is recorded, so there is nothing to report about this run.
    EXPECT_FALSE(orch.last_state.has_value());
}

// A checkout holding a directory chain deeper than a path can name: the staging copy fails
// with the system's own words, and its partial copy of that chain, hundreds of levels deep,
// is removed even with few descriptors to spare (as when the manifest's walk of the
// checkout beside the copy holds many). Nothing of the user's changes. (The chain is among
// the wallpapers, which only the staging copy reads.)
TEST_F(InstallPipeline, ACheckoutTooDeepToCopyFailsAndLeavesNoStagingCopy) {
    const fs::path deep_root = repo / "wallpapers/deep";
    fs::create_directories(deep_root);
    // At about six characters a level, slash included, 4000 levels make some 24000 characters, far
    // beyond the 4096 bytes Linux allows in a path.
    testing::make_deep_chain(deep_root, 4000, "level");
    // The run's own lock and journal are its record, not a change to the user's files.
    fs::create_directories(home / ".local/state");
    const std::vector<std::string> not_the_users = {"Velmora", ".local/state/velmora_tui"};
    // The directory .local/state was created beforehand, so a run that adds only its own directory
    // there leaves no difference in this snapshot.
    const auto home_before = testing::snapshot_tree(home, not_the_users);
    std::string error;
    {
        // 512 descriptors are far fewer than the 4000 levels, so a removal that kept one open for
        // each level could not finish. The limit ends with the block, before the snapshots and the
        // clean-up need descriptors of their own.
        const testing::DescriptorLimit limit(512);
        InstallerOrchestrator orch = make_orch();
        try {
            run(orch, install_config({.run_mode = RunMode::install}));
        } catch (const InstallerError& e) {
            // If nothing is thrown, the text stays empty and the check of its beginning fails.
            error = e.what();
        }
    }
    // Only the start is compared, because a very long path may follow; the failure message is cut
    // to 200 characters for the same reason.
    EXPECT_EQ(error.rfind("File name too long: ", 0), 0u) << error.substr(0, 200);
    EXPECT_EQ(rec.steps.back().text, "Staging files...");
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
    // A removal that gave up would say so in a warning, so its absence is checked besides the
    // empty staging parent.
    EXPECT_EQ(rec.starting_with("[WARN] Could not remove"), std::vector<std::string>{});
    EXPECT_EQ(testing::diff_snapshots(home_before, testing::snapshot_tree(home, not_the_users)),
              std::vector<std::string>{});
    fsops::remove_tree(deep_root);  // the test tree's own clean-up goes by paths
}

// The staging copy keeps the checkout's modes, a read-only directory's too; its removal
// after a failure still empties that directory.
TEST_F(InstallPipeline, AFailedRunRemovesAStagingCopyWithReadOnlyDirectories) {
    tmp.write(repo / "wallpapers/locked/inner/picture.png", "p\n");
    // Without write permission on a directory its entries cannot be deleted, even by the owner.
    // The copy inherits 0555 and 0500, so the clean-up has to make each directory writable before
    // emptying it.
    fs::permissions(repo / "wallpapers/locked/inner", fs::perms(0555));
    fs::permissions(repo / "wallpapers/locked", fs::perms(0500));
    tmp.write(cfg_root / "ghostty", "not a directory\n");  // the terminal stage fails
    InstallerOrchestrator orch = make_orch();
    EXPECT_THROW(run(orch, install_config({.run_mode = RunMode::install})), InstallerError);
    EXPECT_EQ(rec.steps.back().text, "Installing terminal configs...");
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
    EXPECT_EQ(rec.starting_with("[WARN] Could not remove"), std::vector<std::string>{});
    EXPECT_EQ(mode_of(repo / "wallpapers/locked"), 0500u);  // the checkout's own stay
    // Write permission is given back so that the throwaway tree can be deleted at the end of the
    // test.
    fs::permissions(repo / "wallpapers/locked", fs::perms(0755));
    fs::permissions(repo / "wallpapers/locked/inner", fs::perms(0755));
}

// A run cancelled while a program runs (the staging copy made by then) removes it too.
TEST_F(InstallPipeline, ACancelledRunRemovesTheStagingCopy) {
    // The fake lspci creates this file when it starts, which tells the other thread that a program
    // is now running.
    const fs::path asked = tmp / "lspci-asked";
    // lspci is asked after the staging copy exists; it then waits to be stopped.
    bin.add("lspci", "touch '" + asked.string() + "'\nsleep 30");
    utils::CancelToken token;
    // The thread uses asked and token by reference, so it has to be joined before either goes out
    // of scope.
    std::thread stopper([&] {
        // Waits at most 3000 times 10 ms, or 30 seconds, and then cancels anyway, so that a run
        // which never asks lspci cannot leave the thread waiting for ever.
        for (int i = 0; i < 3000 && !fs::exists(asked); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        token.cancel();
    });
    InstallerOrchestrator orch = make_orch();
    {
        // The token applies to the run only while this scope lives, so the scope has to be opened
        // before the run starts.
        const utils::CancelScope scope(token);
        // Cancellation has a type of its own, so a caller can tell it from a failed install.
        EXPECT_THROW(run(orch, install_config({.run_mode = RunMode::install})),
                     utils::CommandCancelled);
    }
    stopper.join();
    // Proves that the cancellation came while lspci was running and not because the waiting thread
    // had used up its time.
    EXPECT_TRUE(fs::exists(asked));
    EXPECT_EQ(rec.steps.back().text, "Applying system tweaks...");
    EXPECT_EQ(staging_dirs(), std::vector<std::string>{});
}

// A staging copy that cannot be removed (its parent made read-only during the run) is said
// in a warning of its own; the run itself completes.
TEST_F(InstallPipeline, AStagingCopyThatCannotBeRemovedIsAWarning) {
    // lspci is asked after the staging copy exists.
    bin.add("lspci", "chmod 0555 '" + staging_parent.string() +
                         "'\necho '00:02.0 VGA compatible controller: Intel Corporation UHD'");
    InstallerOrchestrator orch = make_orch();
    // The fake lspci takes write permission from the staging parent and then answers normally. The
    // run can go on, but the staging directory's own entry can no longer be removed.
    run(orch, install_config({.run_mode = RunMode::install}));
    // Done before any check that could end the test early, so the temporary tree can be cleaned up
    // in every case.
    fs::permissions(staging_parent, fs::perms(0755));
    EXPECT_EQ(rec.steps.back().text, "Complete.");
    const std::vector<std::string> left = staging_dirs();
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(left.size(), 1u);
    const fs::path staging = staging_parent / left.front();
    EXPECT_EQ(
        rec.starting_with("[WARN] Could not remove"),
        std::vector<std::string>{"[WARN] Could not remove the temporary directory " +
                                 staging.string() + ": Permission denied: " + staging.string()});
}

TEST_F(InstallPipeline, MissingConfigDirectoryIsRefusedBeforeAnyStep) {
    fs::remove_all(repo / "config");
    InstallerOrchestrator orch = make_orch();
    try {
        run(orch, install_config({.run_mode = RunMode::install}));
        FAIL() << "expected a refusal";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()), "Expected repo root with config/: " + repo.string());
    }
    // Not even Preparing..., the step at 5 percent, may be reported before the checkout has been
    // accepted.
    EXPECT_TRUE(rec.steps.empty());
}

}  // namespace
}  // namespace velmora
