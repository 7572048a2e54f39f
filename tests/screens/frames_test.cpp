// Whole frames of the installer's screens, drawn headlessly at 80x24 and 120x40 with the
// shipped stylesheet on a terminal with colours, compared with the expected frames in
// tests/frames (text, colours and text styles, so focus and dimming are checked too).
// After a deliberate change of the look: make update-frames.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "screens/confirm.hpp"
#include "screens/preview.hpp"
#include "screens/progress.hpp"
#include "screens/progress_fixture.hpp"
#include "support/frames.hpp"
#include "support/installer_fixture.hpp"
#include "tui/radio.hpp"

namespace velmora::screens {
namespace {

using testing::EngineCalls;
using testing::FakeRun;
using testing::Gate;
using velmora::testing::expect_frame;
using velmora::testing::InstallerHarness;

// Streams the whole file into one string, line feeds included. It is read from the source tree at
// run time, so a change to the stylesheet shows in these frames without touching this test.
std::string shipped_stylesheet() {
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "src" / "installer");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fixed probe answer keeps the frames independent of the machine the test runs on. Express is
// supported here; the no-dim case at the end copies this result and turns that one field off.
env_probe::ProbeResult arch_with_nvim() {
    return {.distro_id = "arch",
            .distro_like = {},
            .keyboard_layout = "us",
            .express_supported = true,
            .has_nvim = true,
            .has_vim = false};
}

struct Size {
    int width;
    int height;
    // Gives the suffix of the frame names: {80, 24} becomes "80x24", so the menu is compared with
    // "menu_80x24".
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
// Tests that draw one size take kSizes[0], so the 80x24 entry has to stay first: swapping the two
// would make them ask for names such as "menu_dry_run_120x40". A further size needs its own
// expected frame for each name the loops build.
const Size kSizes[] = {{80, 24}, {120, 40}};

// The installer on a terminal with colours, the probe answered, the shipped look.
struct Shell {
    // With a start mode the form is already in front once the shell is built; without one it is
    // the menu. The stylesheet goes in before a test takes its first frame.
    Shell(Size size, bool dry_run, std::optional<StartMode> start = std::nullopt)
        : h(dry_run, start, false, std::nullopt, {size.width, size.height}, /*colors=*/true) {
        h.app().add_stylesheet(shipped_stylesheet(), "installer");
        // Answering here moves the Express entry out of its "checking..." state, so the menu
        // frames show its final label.
        h.answer(arch_with_nvim());
    }
    // Settles first, so that work still pending after a key or a press is in the frame. The result
    // is a reference and not a copy, so the tests compare it before they change the screen again.
    const tui::Canvas& frame() {
        h.pilot().settle();
        return *h.pilot().terminal().last_frame();
    }
    InstallerHarness h;
};

TEST(Frames, Menu) {
    for (const Size s : kSizes) {
        Shell shell(s, false);
        expect_frame(shell.frame(), "menu_" + s.name());
    }
}

TEST(Frames, MenuInADryRun) {
    Shell shell(kSizes[0], true);
    expect_frame(shell.frame(), "menu_dry_run_" + kSizes[0].name());
}

TEST(Frames, FormAndTheLayoutQuestionOverIt) {
    for (const Size s : kSizes) {
        Shell shell(s, false, RunMode::install);
        expect_frame(shell.frame(), "form_" + s.name());
        // The plain form was compared just before, so this press turns the same form into the
        // background of the question. The assertion below stops the test if no dialog opened,
        // before a wrong screen is compared.
        shell.h.query<tui::Button>("next").press();
        ASSERT_NE(shell.h.top_as<ConfirmScreen>(), nullptr);
        expect_frame(shell.frame(), "form_question_" + s.name());
    }
}

TEST(Frames, AFocusedTextInputShowsItOnItsBorder) {
    for (const Size s : kSizes) {
        Shell shell(s, false, RunMode::install);
        shell.h.query<tui::RadioButton>("kb_other").press();  // shows the input, focused
        ASSERT_EQ(shell.h.pilot().focused_id(), "kb_layout_custom");
        expect_frame(shell.frame(), "form_layout_input_" + s.name());
    }
}

// This frame differs from "form_80x24" in two ways: the dry-run flag and the upgrade mode.
TEST(Frames, FormInADryRun) {
    Shell shell(kSizes[0], true, RunMode::upgrade);
    expect_frame(shell.frame(), "form_dry_run_" + kSizes[0].name());
}

// Shared by the running, done, failed and search frames, so changing a line here changes all of
// them. The line naming kitty also gives the search test one of its matches.
void log_some(EngineCalls& c) {
    c.log("Selected workflow: install");
    c.log("[INFO] Copying configuration files...");
    c.log("[OK] - Installed fastfetch");
    c.log("[OK] - Installed kitty");
}

// Fourteen directories, thirteen of them with the same counts: one file updated and twelve
// unchanged.
change_preview::Preview sample_preview() {
    change_preview::Preview p;
    for (const char* n : {"fastfetch", "kitty", "rofi", "swaync", "waybar", "btop", "cava", "hypr",
                          "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"})
        p.dirs.push_back({.name = n, .added = 0, .updated = 1, .unchanged = 12, .removed = 0});
    // Replaces the second entry by position, so "kitty" must stay second in the list above;
    // otherwise another directory is lost and kitty appears twice. It is the one entry with added
    // and removed files.
    p.dirs[1] = {.name = "kitty", .added = 1, .updated = 2, .unchanged = 0, .removed = 1};
    p.have_manifest = true;
    p.edited = {"hypr/hyprland.conf", "kitty/kitty.conf"};
    // Fixed paths, so that no directory of the machine running the test gets into the frame.
    p.repo_config = "/nonexistent/Velmora/config";
    p.target_config_root = "/nonexistent/.config";
    return p;
}

// The progress screen over the menu, with a fake engine.
TEST(Frames, ProgressRunningDoneFailedAndDryRun) {
    for (const Size s : kSizes) {
        {
            Shell shell(s, false);
            auto run = std::make_shared<FakeRun>();
            Gate gate;
            // Atomic because the engine body sets it while the test polls it: the body blocks on
            // the gate and the test goes on, so they run on different threads.
            std::atomic<bool> waiting{false};
            run->body = [&](EngineCalls& c) {
                log_some(c);
                c.set_step("Copying phase 1 configs...", 40);
                // Set after the four log lines and the step at 40, so once the test sees it,
                // everything the running frame should show has been reported.
                waiting = true;
                // Holds the run at 40 until the test has taken its frame. Without the gate the run
                // could finish first and the running frame would depend on timing.
                gate.wait();
            };
            InstallConfig config = testing::sample_config();
            config.dry_run = false;
            shell.h.app().push_screen(std::make_unique<ProgressScreen>(
                ProgressTask{.kind = TaskKind::install, .config = config}, testing::fake_factory(run)));
            ASSERT_TRUE(shell.h.pilot().wait_until([&] { return waiting.load(); }));
            expect_frame(shell.frame(), "progress_running_" + s.name());
            // Must come after the running frame and before the wait for the end: the body cannot
            // return while the gate is shut.
            gate.open();
            auto* progress = shell.h.top_as<ProgressScreen>();
            ASSERT_TRUE(shell.h.pilot().wait_until([&] { return progress->is_finished(); }));
            expect_frame(shell.frame(), "progress_done_" + s.name());
        }
        {
            Shell shell(s, false);
            auto run = std::make_shared<FakeRun>();
            run->body = [](EngineCalls& c) {
                log_some(c);
                c.log("[WARN] wallust not found; colours left as shipped");
                c.set_step("Updating repository...", 60);
                // Leaving the body by an exception is how the fake run fails. The step stays at
                // 60, and is_finished() still becomes true, so the wait below serves failed runs
                // as well as good ones.
                throw std::runtime_error("git not found");
            };
            // A real run that changed something: it can be taken back.
            run->undoable = "20270101-120000";
            InstallConfig config = testing::sample_config();
            config.dry_run = false;
            auto& progress = static_cast<ProgressScreen&>(shell.h.app().push_screen(
                std::make_unique<ProgressScreen>(ProgressTask{.kind = TaskKind::install, .config = config},
                                                 testing::fake_factory(run))));
            ASSERT_TRUE(shell.h.pilot().wait_until([&] { return progress.is_finished(); }));
            expect_frame(shell.frame(), "progress_failed_" + s.name());
        }
        {
            Shell shell(s, true);
            auto run = std::make_shared<FakeRun>();
            run->body = [](EngineCalls& c) {
                c.log("Selected workflow: install");
                // With the line before the loop this makes 41 log lines, more than the 24 or 40
                // rows of either terminal, so the log overflows at both sizes.
                for (int i = 1; i <= 40; ++i) {
                    c.log("[PLAN] copy config/kitty/file" + std::to_string(i) +
                          ".conf -> ~/.config/kitty/file" + std::to_string(i) + ".conf");
                }
            };
            run->preview = sample_preview();
            auto& progress = static_cast<ProgressScreen&>(
                shell.h.app().push_screen(std::make_unique<ProgressScreen>(
                    ProgressTask{.kind = TaskKind::install, .config = testing::sample_config()},
                    testing::fake_factory(run))));
            ASSERT_TRUE(shell.h.pilot().wait_until([&] { return progress.is_finished(); }));
            expect_frame(shell.frame(), "progress_dry_run_" + s.name());
            // Uses the same finished dry run: the sample preview given to the fake run is what the
            // screen opened here has to show.
            shell.h.query<tui::Button>("preview-changes").press();
            ASSERT_NE(shell.h.top_as<PreviewScreen>(), nullptr);
            expect_frame(shell.frame(), "preview_" + s.name());
        }
    }
}

// The keys of the screen in front, over the menu; and the log's search line with a match
// at the end of a failed run (the current match highlighted, the pattern shown).
TEST(Frames, KeyHelpAndTheSearchLine) {
    for (const Size s : kSizes) {
        {
            Shell shell(s, false);
            shell.h.pilot().press("?");
            expect_frame(shell.frame(), "key_help_" + s.name());
        }
        {
            Shell shell(s, false);
            auto run = std::make_shared<FakeRun>();
            run->body = [](EngineCalls& c) {
                log_some(c);
                // The second line with "kitty" in it, after "Installed kitty" from log_some. The
                // git line and the failure come later, so the matches lie above the end of the
                // log.
                c.log("[WARN] kitty.conf differs from the new version");
                c.log("$ git -C ~/.local/share/velmora pull --ff-only");
                throw std::runtime_error("git not found");
            };
            InstallConfig config = testing::sample_config();
            config.dry_run = false;
            auto& progress = static_cast<ProgressScreen&>(shell.h.app().push_screen(
                std::make_unique<ProgressScreen>(ProgressTask{.kind = TaskKind::install, .config = config},
                                                 testing::fake_factory(run))));
            // Being finished is not enough: the test also waits until the focus has reached
            // "back", so that a late focus change cannot take it from the log after the search
            // opens.
            ASSERT_TRUE(shell.h.pilot().wait_until(
                [&] { return progress.is_finished() && shell.h.pilot().focused_id() == "back"; }));
            shell.h.pilot().press("/");
            ASSERT_TRUE(shell.h.query<tui::Log>("log").search_line_open());
            ASSERT_EQ(shell.h.pilot().focused_id(), "log");
            shell.h.pilot().type("kitty");
            // The pattern is already set while typing; enter follows afterwards, and the frame is
            // taken after it.
            ASSERT_EQ(shell.h.query<tui::Log>("log").search_pattern(), "kitty");
            shell.h.pilot().press("enter");
            expect_frame(shell.frame(), "progress_search_" + s.name());
        }
    }
}

// Outside a UTF-8 locale, on a terminal without line drawing: borders, marks, the bar and
// the scroll indicator in ASCII. On a terminal without dim a disabled entry is marked.
TEST(Frames, AsciiFallbackAndNoDim) {
    for (const Size s : kSizes) {
        Shell shell(s, false, RunMode::install);
        shell.h.pilot().terminal().set_ascii(true);
        // The size is the one the terminal already has. The call follows the switch to ASCII so
        // that the screen is drawn again with it.
        shell.h.pilot().resize(s.width, s.height);
        expect_frame(shell.frame(), "form_ascii_" + s.name());
    }
    {
        Shell shell(kSizes[0], true);
        shell.h.pilot().terminal().set_ascii(true);
        shell.h.pilot().resize(kSizes[0].width, kSizes[0].height);
        expect_frame(shell.frame(), "menu_ascii_" + kSizes[0].name());
    }
    {
        // Built without Shell, whose constructor answers at once with Express supported. This case
        // needs the opposite answer, and dim turned off before it arrives.
        InstallerHarness h(false, std::nullopt, false, std::nullopt, {80, 24}, true);
        h.app().add_stylesheet(shipped_stylesheet(), "installer");
        h.pilot().terminal().set_dim(false);
        auto probe = arch_with_nvim();
        probe.express_supported = false;
        h.answer(probe);
        h.pilot().settle();
        const std::string text = h.pilot().screen_text();
        EXPECT_NE(text.find("  Express (disabled)  "), std::string::npos) << text;
        // The search text stops after the name, so it catches a bracketed entry with any label, "[
        // Express (checking...) ]" included.
        EXPECT_EQ(text.find("[ Express"), std::string::npos) << "no brackets: nothing to press";
        expect_frame(*h.pilot().terminal().last_frame(), "menu_no_dim_80x24");
    }
}

}  // namespace
}  // namespace velmora::screens
