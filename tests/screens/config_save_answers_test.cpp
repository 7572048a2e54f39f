// --save-answers on the real application shell: the confirmed form's choices are written
// (with the Debian confirmation), a refused layout writes nothing, and a file that cannot
// be written is reported without stopping the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "screens/confirm.hpp"
#include "screens/progress.hpp"
#include "support/installer_fixture.hpp"
#include "tui/button.hpp"
#include "tui/input.hpp"
#include "tui/toggles.hpp"
#include "unattended/answers.hpp"

namespace velmora::screens {
namespace {

using velmora::testing::InstallerHarness;
using velmora::testing::TempTree;

// Debian makes the form demand its extra confirmation, "us" needs no typing, and vim becomes the
// preselected editor without a key press.
env_probe::ProbeResult debian_us_vim() {
    env_probe::ProbeResult r;
    r.distro_id = "debian";
    r.keyboard_layout = "us";
    r.has_vim = true;
    return r;
}

// Next on the form, then `key` on the layout dialog.
void next_and_answer(InstallerHarness& h, const char* key) {
    // The dialog exists only after the press has been processed, hence the first settle. A failed
    // ASSERT leaves just this helper, so callers check the resulting screen or file themselves.
    h.query<tui::Button>("next").press();
    h.pilot().settle();
    ASSERT_NE(h.top_as<ConfirmScreen>(), nullptr);
    h.pilot().press(key);
    h.pilot().settle();
}

TEST(SaveAnswers, ConfirmedFormIsWrittenAndTheRunStarts) {
    TempTree out;
    InstallerHarness h(true, RunMode::upgrade);
    h.app().save_answers_to(out / "answers.toml");
    // The answer has to come before the distribution box is toggled, because the form shows that
    // box only once Debian is known.
    h.answer(debian_us_vim());
    h.query<tui::Checkbox>("distro-confirm").toggle();
    h.query<tui::Checkbox>("enable_ags").toggle();
    next_and_answer(h, "enter");
    auto* progress = h.top_as<ProgressScreen>();
    ASSERT_NE(progress, nullptr);
    const InstallConfig& config = *progress->progress_task().config;
    EXPECT_TRUE(config.enable_ags);
    EXPECT_EQ(config.default_editor, EditorChoice::vim);
    // The expected text is made from the configuration the progress screen received, so the file
    // is checked against what really runs. The second argument is the Debian confirmation.
    EXPECT_EQ(testing::read_text(out / "answers.toml"), unattended::to_toml(config, true));
    EXPECT_FALSE(h.app().save_answers_failed());
    EXPECT_EQ(h.app().save_answers_report(), "answers saved to " + (out / "answers.toml").string());
}

TEST(SaveAnswers, RefusedLayoutWritesNothing) {
    TempTree out;
    InstallerHarness h;
    h.app().save_answers_to(out / "answers.toml");
    h.query<tui::Button>("install").press();
    h.pilot().settle();
    // An empty answer carries no layout, so the form shows the input that the next line fills.
    h.answer({});
    h.query<tui::Input>("kb_layout_custom").set_value("de");
    next_and_answer(h, "escape");
    EXPECT_FALSE(std::filesystem::exists(out / "answers.toml"));
    // No value means that no attempt was made, which differs from a report of success or failure.
    EXPECT_EQ(h.app().save_answers_report(), std::nullopt);
}

TEST(SaveAnswers, UnwritableFileIsReportedAndTheRunGoesOn) {
    TempTree out;
    InstallerHarness h(false, RunMode::install);
    // The parent directory is not created for the user, so opening the file fails.
    h.app().save_answers_to(out / "missing-dir" / "answers.toml");
    h.answer(debian_us_vim());
    h.query<tui::Checkbox>("distro-confirm").toggle();
    next_and_answer(h, "enter");
    EXPECT_NE(h.top_as<ProgressScreen>(), nullptr);
    EXPECT_TRUE(h.app().save_answers_failed());
    ASSERT_TRUE(h.app().save_answers_report());
    // Only the beginning is compared; what follows the system's error text is left open.
    EXPECT_EQ(h.app().save_answers_report()->rfind(
                  "error: could not save the answers: No such file or directory", 0),
              0u);
    ASSERT_FALSE(h.app().notifications().empty());
    EXPECT_EQ(h.app().notifications().back().severity, tui::Severity::error);
}

}  // namespace
}  // namespace velmora::screens
