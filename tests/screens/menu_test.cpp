// The main menu on the real application shell: its buttons, the probe-driven Express
// entry, the key table, and what each button opens.
#include "screens/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/config.hpp"
#include "screens/confirm.hpp"
#include "screens/progress.hpp"
#include "support/installer_fixture.hpp"

namespace velmora::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velmora::testing::InstallerHarness;

// Sets the one field these tests depend on and leaves the others at their defaults.
env_probe::ProbeResult probe_with_express(bool supported) {
    env_probe::ProbeResult r;
    r.express_supported = supported;
    return r;
}

// The probe stays unanswered until a test calls answer(), so a new harness shows the menu in its
// checking state for as long as the test needs.
TEST(MenuScreen, WidgetsAndCheckingStateBeforeTheProbeAnswers) {
    InstallerHarness h;
    ASSERT_NE(h.top_as<MenuScreen>(), nullptr);
    EXPECT_EQ(h.pilot().focused_id(), "install");
    struct Row {
        const char* id;
        const char* label;
        tui::ButtonVariant variant;
    };
    const std::vector<Row> rows = {
        {"install", "Install", tui::ButtonVariant::success},
        {"upgrade", "Upgrade", tui::ButtonVariant::default_},
        {"express", "Express (checking...)", tui::ButtonVariant::default_},
        {"update", "Update Repo", tui::ButtonVariant::default_},
        {"quit", "Quit", tui::ButtonVariant::error},
    };
    auto& menu = h.query<tui::Vertical>("menu");
    // Seven children: the title, the five buttons of the table and the help line. Button i is
    // therefore child i + 1, as the loop below uses it.
    ASSERT_EQ(menu.children().size(), 7u);
    EXPECT_EQ(menu.children().front()->id(), "title");
    EXPECT_EQ(menu.children().back()->id(), "help");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Gives null if the child is some other widget; the assertion then ends the test before
        // the pointer is used.
        auto* b = dynamic_cast<tui::Button*>(menu.children()[i + 1].get());
        ASSERT_NE(b, nullptr) << rows[i].id;
        EXPECT_EQ(b->id(), rows[i].id);
        EXPECT_EQ(b->label(), rows[i].label);
        EXPECT_EQ(b->variant(), rows[i].variant) << rows[i].id;
    }
    EXPECT_TRUE(h.query<tui::Button>("express").is_disabled());
    const std::string text = h.pilot().screen_text();
    EXPECT_THAT(text, HasSubstr("Tamsk's Velmora"));
    EXPECT_THAT(text, HasSubstr("[ Express (checking...) ]"));
    EXPECT_THAT(text, HasSubstr("hjkl/arrows/tab: nav • space: select • q: quit"));
    // A run can be started before the probe is done.
    h.pilot().press("down", "enter");
    auto* form = h.top_as<ConfigScreen>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->run_mode(), RunMode::upgrade);
}

// One walk through the menu from its first focus, "install". The two lists go together by index:
// focus_after_each[i] is the focus expected after keys[i].
struct FocusCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::optional<bool> express;  // probe's verdict; nullopt: not answered yet
    std::vector<const char*> keys;
    std::vector<const char*> focus_after_each;
};

class MenuFocus : public ::testing::TestWithParam<FocusCase> {};

TEST_P(MenuFocus, CycleSkipsADisabledExpress) {
    const FocusCase& c = GetParam();
    InstallerHarness h;
    // Asks whether there is a verdict, not what it is: false is still answered, and nullopt leaves
    // the menu checking.
    if (c.express) {
        h.answer(probe_with_express(*c.express));
    }
    // Guards the indexing below against a table row with lists of different lengths.
    ASSERT_EQ(c.keys.size(), c.focus_after_each.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        h.pilot().press(c.keys[i]);
        EXPECT_EQ(h.pilot().focused_id(), c.focus_after_each[i]) << "after key " << i;
    }
    // Moving the focus must neither quit nor open anything, even when it passes over Quit.
    EXPECT_TRUE(h.running());
    EXPECT_NE(h.top_as<MenuScreen>(), nullptr);
}

// While Express is disabled the cycle has four stops: "checking_down" goes from install to
// upgrade, update, quit, back to install and on to upgrade. Enabled, it has five, and the fifth j
// returns to install. In the last row left moves nothing and tab steps like down.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuFocus,
    ::testing::Values(FocusCase{"checking_down",
                                std::nullopt,
                                {"down", "down", "j", "j", "j"},
                                {"upgrade", "update", "quit", "install", "upgrade"}},
                      FocusCase{"checking_up",
                                std::nullopt,
                                {"up", "k", "up", "k"},
                                {"quit", "update", "upgrade", "install"}},
                      FocusCase{"disabled_down",
                                false,
                                {"j", "j", "j", "j"},
                                {"upgrade", "update", "quit", "install"}},
                      FocusCase{"enabled_down",
                                true,
                                {"j", "j", "j", "j", "j"},
                                {"upgrade", "express", "update", "quit", "install"}},
                      FocusCase{"enabled_up", true, {"k", "k", "k"}, {"quit", "update", "express"}},
                      FocusCase{"left_and_tab",
                                std::nullopt,
                                {"left", "tab", "tab"},
                                {"install", "upgrade", "update"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuScreen, ExpressFinalStatesFollowTheProbe) {
    for (bool supported : {false, true}) {
        InstallerHarness h;
        h.answer(probe_with_express(supported));
        auto& express = h.query<tui::Button>("express");
        EXPECT_EQ(express.label(), supported ? "Express" : "Express (disabled)");
        EXPECT_EQ(express.is_disabled(), !supported);
        EXPECT_EQ(h.top_as<MenuScreen>()->express_supported(), supported);
        if (!supported) {
            // Never pressable, not even by the program.
            express.press();
            // The menu still in front shows that the press opened no dialog.
            EXPECT_NE(h.top_as<MenuScreen>(), nullptr);
        }
    }
}

TEST(MenuScreen, QuitKeysEndTheApplication) {
    // A new harness for each key, as the application has ended after it. Note that h quits here,
    // while the left arrow leaves the menu running, as the focus table shows.
    for (const char* key : {"h", "q", "escape", "ctrl+c"}) {
        InstallerHarness h;
        h.pilot().press(key);
        EXPECT_FALSE(h.running()) << key;
    }
    InstallerHarness h;
    h.pilot().press("k", "space");  // Quit focused, then pressed
    EXPECT_FALSE(h.running());
}

struct OpenCase {
    std::vector<const char*> keys;
    RunMode mode;
};

// No probe answer is given, so these forms open while Express is still checking. Six key lists
// with the flag off and on make twelve runs, each on its own harness.
TEST(MenuScreen, ActivationKeysOpenTheFormWithTheDryRunFlag) {
    const std::vector<OpenCase> cases = {
        {{"l"}, RunMode::install},      {{"enter"}, RunMode::install},
        {{"right"}, RunMode::install},  {{"space"}, RunMode::install},
        {{"j", "l"}, RunMode::upgrade}, {{"down", "enter"}, RunMode::upgrade},
    };
    for (bool dry_run : {false, true}) {
        for (const auto& c : cases) {
            InstallerHarness h(dry_run);
            for (const char* k : c.keys) {
                h.pilot().press(k);
            }
            auto* form = h.top_as<ConfigScreen>();
            ASSERT_NE(form, nullptr) << c.keys.back();
            EXPECT_EQ(form->run_mode(), c.mode);
            // The form must carry the flag the application was started with, whichever key opened
            // it.
            EXPECT_EQ(form->dry_run(), dry_run);
            EXPECT_EQ(h.stack().size(), 2u);  // menu, form
        }
    }
}

TEST(MenuScreen, ExpressAsksFirstAndOpensTheExpressForm) {
    InstallerHarness h(/*dry_run=*/true);
    h.answer(probe_with_express(true));
    // Two steps from install: upgrade, then express. This relies on the answer above; with Express
    // still disabled the second j would land on "update" and enter would start a repository
    // update.
    h.pilot().press("j", "j", "enter");
    auto* dialog = h.top_as<ConfirmScreen>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->message(),
              "Express Mode actions:\n• Auto-accept restore & cleanup prompts\n• Skip extra "
              "wallpaper downloads\n• Skip SDDM wallpaper prompt\n\nProceed with Express Upgrade?");
    EXPECT_EQ(h.query<tui::Button>("yes").label(), "Start Express");
    EXPECT_EQ(h.query<tui::Button>("no").label(), "Cancel");
    // Yes has the focus from the start, so the single enter below accepts.
    EXPECT_EQ(h.pilot().focused_id(), "yes");
    h.pilot().press("enter");
    auto* form = h.top_as<ConfigScreen>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->run_mode(), RunMode::express);
    EXPECT_TRUE(form->dry_run());
}

TEST(MenuScreen, ExpressDeclinedLeavesTheMenuAsItWas) {
    // Five ways to decline. The first moves from yes to no and presses it; the others answer no
    // directly, whatever has the focus.
    const std::vector<std::vector<const char*>> answers = {
        {"down", "enter"}, {"h"}, {"q"}, {"escape"}, {"left"}};
    for (const auto& keys : answers) {
        InstallerHarness h;
        h.answer(probe_with_express(true));
        h.pilot().press("j", "j", "space");
        ASSERT_NE(h.top_as<ConfirmScreen>(), nullptr);
        for (const char* k : keys) {
            h.pilot().press(k);
        }
        ASSERT_NE(h.top_as<MenuScreen>(), nullptr) << keys.back();
        // One screen left: the dialog is gone and no form was opened. The focus is back on the
        // entry that asked, not on the first one.
        EXPECT_EQ(h.stack().size(), 1u);
        EXPECT_EQ(h.pilot().focused_id(), "express");
        EXPECT_TRUE(h.running());
    }
}

TEST(MenuScreen, UpdateRepoRunsForRealEvenInADryRun) {
    InstallerHarness h(/*dry_run=*/true);
    h.pilot().press("j", "j", "enter");  // Express is still checking: skipped
    auto* progress = h.top_as<ProgressScreen>();
    ASSERT_NE(progress, nullptr);
    // Compares the whole task with one that has just its kind set, so anything else the menu
    // passed along, such as a changed configuration, would fail here.
    EXPECT_EQ(progress->progress_task(), (ProgressTask{.kind = TaskKind::update}));
    // No checkout here: the run fails; its back action returns to this menu.
    ASSERT_TRUE(h.pilot().wait_until([&]() { return progress->is_finished(); }));
    EXPECT_THAT(h.pilot().screen_text(), HasSubstr("Failed."));
    // The same key that quits from the menu closes just the finished run here, which is why the
    // application is checked to be still running.
    h.pilot().press("q");
    ASSERT_NE(h.top_as<MenuScreen>(), nullptr);
    EXPECT_TRUE(h.running());
}

TEST(MenuScreen, AnswerArrivingWhileAFormIsOnTopShowsWhenComingBack) {
    InstallerHarness h;
    h.pilot().press("enter");
    ASSERT_NE(h.top_as<ConfigScreen>(), nullptr);
    // The answer arrives while the menu is covered by the form. It must still reach the Express
    // entry, although the label can be seen only after escape uncovers the menu.
    h.answer(probe_with_express(true));
    h.pilot().press("escape");
    ASSERT_NE(h.top_as<MenuScreen>(), nullptr);
    EXPECT_EQ(h.pilot().focused_id(), "install");  // the menu as it was
    EXPECT_THAT(h.pilot().screen_text(), HasSubstr("[ Express ]"));
    // Still one run counted after the return, so showing the menu again has not started a second.
    EXPECT_EQ(h.held().runs(), 1);
}

}  // namespace
}  // namespace velmora::screens
