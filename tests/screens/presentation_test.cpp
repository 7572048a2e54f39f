// The installer's screens as a user sees them: a probe answer never changes the form
// beneath an open question, the clock switch shows its chosen side, the log pages
// whatever holds the focus, a dry run is marked, and at the minimum size of 40x12 every
// screen and question fits whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "screens/config.hpp"
#include "screens/confirm.hpp"
#include "screens/input.hpp"
#include "screens/menu.hpp"
#include "screens/progress.hpp"
#include "screens/progress_fixture.hpp"
#include "support/installer_fixture.hpp"

namespace velmora::screens {
namespace {

using testing::EngineCalls;
using testing::FakeRun;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::testing::InstallerHarness;

// Reads the whole stylesheet from the source tree through the stream's buffer, so a test sees the
// current file without an install step. A file that cannot be opened gives an empty string here,
// not an error.
std::string shipped_stylesheet() {
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "src" / "installer");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a probe answer in which just the keyboard layout and Express support vary; the
// distribution and the editor flags stay fixed, so a test's outcome hangs on the two arguments
// alone.
env_probe::ProbeResult probe(std::optional<std::string> kb, bool express = false) {
    return {.distro_id = "arch",
            .distro_like = {},
            .keyboard_layout = std::move(kb),
            .express_supported = express,
            .has_nvim = false,
            .has_vim = false};
}

// The id of the chosen layout button, or an empty string when none is pressed. A comparison then
// fails with a readable message instead of dereferencing a null pointer.
std::string pressed(ConfigScreen& form) {
    const auto* b = form.query_one<tui::RadioSet>("kb_layout_mode").pressed_button();
    return b == nullptr ? "" : b->id();
}

TEST(Presentation, AProbeAnswerWaitsWhileTheLayoutQuestionCoversTheForm) {
    // The two keys end on different screens, so each starts from a fresh harness. The string
    // serves both as the key to press and as the label of a failure.
    for (const char* answer : {"escape", "enter"}) {
        InstallerHarness h(false, RunMode::install);
        // Taken while the form is on top. It stays usable after the question is pushed, since the
        // form remains on the stack beneath it.
        auto& form = *h.top_as<ConfigScreen>();
        h.query<tui::Button>("next").press();
        h.pilot().settle();
        ASSERT_NE(h.top_as<ConfirmScreen>(), nullptr);
        EXPECT_EQ(h.top_as<ConfirmScreen>()->message(),
                  "Current keyboard layout is: us\n\nIs this correct?");
        // The frame is captured before the probe answers, so the comparison below catches a change
        // anywhere on the terminal, not just in the two widgets checked by id.
        const std::string beneath = h.pilot().screen_text();

        h.answer(probe("de"));
        // The question says "us": the form beneath keeps showing "us" meanwhile.
        EXPECT_EQ(pressed(form), "kb_us") << answer;
        EXPECT_FALSE(form.query_one<tui::Input>("kb_layout_custom").is_visible());
        EXPECT_EQ(h.pilot().screen_text(), beneath);

        h.pilot().press(answer);
        if (std::string(answer) == "escape") {
            // Back on top: the detected layout is applied, then the refusal moves the focus
            // to where the layout is now entered.
            ASSERT_EQ(h.top_as<ConfigScreen>(), &form);
            EXPECT_EQ(pressed(form), "kb_other");
            // "de" has no button of its own: the form selects "kb_other" and puts the code into
            // the custom field, which is also where the refusal sends the focus.
            EXPECT_EQ(form.query_one<tui::Input>("kb_layout_custom").value(), "de");
            EXPECT_EQ(form.query_one<tui::Static>("validation").text(),
                      "Keyboard layout not confirmed. Please re-enter it.");
            EXPECT_EQ(h.pilot().focused_id(), "kb_layout_custom");
        } else {
            // Confirmed: the run takes the layout the user confirmed.
            auto* progress = h.top_as<ProgressScreen>();
            ASSERT_NE(progress, nullptr);
            // The run gets "us", the layout named in the question, although "de" arrived before
            // Enter was pressed.
            EXPECT_EQ(progress->progress_task().config->keyboard_layout, "us");
        }
    }
}

// The counterpart of the test above: with no question on top the answer changes the form without a
// key press, and the focus follows to the custom field.
TEST(Presentation, AProbeAnswerOnAnUncoveredFormIsAppliedAtOnce) {
    InstallerHarness h(false, RunMode::install);
    auto& form = *h.top_as<ConfigScreen>();
    h.answer(probe("de"));
    EXPECT_EQ(pressed(form), "kb_other");
    EXPECT_EQ(h.pilot().focused_id(), "kb_layout_custom");
}

TEST(Presentation, TheClockSwitchShowsTheChosenSide) {
    InstallerHarness h(false, RunMode::install);
    auto& clock = h.query<tui::Horizontal>("clock");
    // The two sides are picked by position, first and third child of the row, so reordering the
    // row or adding a widget to it changes what these references mean.
    auto& use_12h = *clock.children()[0];
    auto& use_24h = *clock.children()[2];
    EXPECT_THAT(h.pilot().screen_text(), HasSubstr("[───●]"));
    EXPECT_TRUE(use_24h.has_class("-chosen"));
    EXPECT_FALSE(use_12h.has_class("-chosen"));
    // Toggling must move the knob and swap the class on both sides; checking both labels rules out
    // a state where both or neither look chosen.
    h.query<tui::Switch>("clock_24h").toggle();
    EXPECT_THAT(h.pilot().screen_text(), HasSubstr("[●───]"));
    EXPECT_TRUE(use_12h.has_class("-chosen"));
    EXPECT_FALSE(use_24h.has_class("-chosen"));
}

TEST(Presentation, TheLogPagesWhateverHoldsTheFocus) {
    InstallerHarness h;
    h.app().add_stylesheet(shipped_stylesheet(), "installer");
    auto run = std::make_shared<FakeRun>();
    run->body = [](EngineCalls& c) {
        // Far more lines than the view can show; a log that fitted whole would have nothing to
        // page through and the position checks would fail.
        for (int i = 0; i < 300; ++i) {
            c.log("line " + std::to_string(i));
        }
    };
    auto& progress =
        static_cast<ProgressScreen&>(h.app().push_screen(std::make_unique<ProgressScreen>(
            ProgressTask{.kind = TaskKind::update}, testing::fake_factory(run))));
    // The run ends on its worker thread; Back is shown and focused on the loop's next turn.
    ASSERT_TRUE(h.pilot().wait_until(
        [&] { return progress.is_finished() && h.pilot().focused_id() == "back"; }));
    auto& log = h.query<tui::Log>("log");
    // The log is still following its newest line here, so this is the lowest position, and later
    // moves are measured against it.
    const int end = log.scroll_y();
    h.pilot().press("pageup");
    EXPECT_LT(log.scroll_y(), end);
    EXPECT_FALSE(log.is_following());
    // One page down after one page up must land exactly on the old end, which also shows that
    // paging stops there.
    h.pilot().press("pagedown");
    EXPECT_EQ(log.scroll_y(), end);
    h.pilot().press("home");
    EXPECT_EQ(log.scroll_y(), 0);
    h.pilot().press("end");
    EXPECT_EQ(log.scroll_y(), end);
    EXPECT_EQ(h.pilot().focused_id(), "back") << "paging leaves the focus where it was";
}

TEST(Presentation, ADryRunIsMarkedBesideTheTitles) {
    for (const bool dry_run : {false, true}) {
        InstallerHarness h(dry_run);
        h.app().add_stylesheet(shipped_stylesheet(), "installer");
        std::string text = h.pilot().screen_text();
        EXPECT_THAT(text, HasSubstr("Tamsk's Velmora"));
        // The search result is compared with the flag itself, so one line checks that the mark
        // appears in a dry run and is absent in a real one.
        EXPECT_EQ(text.find("DRY RUN") != std::string::npos, dry_run) << text;
        h.pilot().press("enter");  // Install
        text = h.pilot().screen_text();
        EXPECT_THAT(text, HasSubstr("Configuration (install)"));
        EXPECT_EQ(text.find("DRY RUN") != std::string::npos, dry_run) << text;
    }
    // A repository update always runs for real: no mark, even from a dry-run menu.
    InstallerHarness h(true);
    h.app().add_stylesheet(shipped_stylesheet(), "installer");
    auto run = std::make_shared<FakeRun>();
    h.app().push_screen(std::make_unique<ProgressScreen>(ProgressTask{.kind = TaskKind::update},
                                                         testing::fake_factory(run)));
    const std::string text = h.pilot().screen_text();
    EXPECT_THAT(text, HasSubstr("Execution"));
    EXPECT_THAT(text, Not(HasSubstr("DRY RUN")));
}

// Every shown widget of the top screen lies whole inside the terminal and inside its
// parent; what a scroll area or log holds may scroll, so their insides are not checked.
void expect_fits_whole(tui::Screen& screen, tui::Size size, const std::string& what) {
    const tui::Rect term{0, 0, size.width, size.height};
    // A named std::function, captured by reference, lets the lambda call itself on the children.
    // Each call carries the area its widget has to stay within.
    std::function<void(tui::Widget&, const tui::Rect&)> check = [&](tui::Widget& w,
                                                                    const tui::Rect& outer) {
        // A widget that is not shown ends the walk for its whole subtree, since its children take
        // no room on the screen either.
        if (!w.shown()) {
            return;
        }
        const tui::Rect r = w.region();
        EXPECT_FALSE(r.empty()) << what << ": '" << w.id() << "' has no room";
        // Clipping leaves a rectangle unchanged just when it already lies inside. On a terminal 40
        // wide, a widget 12 wide at column 30 is clipped to 10, so the two sides differ and the
        // check fails.
        EXPECT_EQ(r.intersect(term), r) << what << ": '" << w.id() << "' leaves the terminal";
        EXPECT_EQ(r.intersect(outer), r) << what << ": '" << w.id() << "' leaves its box";
        if (w.is_type("VerticalScroll") || w.is_type("Log")) {
            return;
        }
        for (auto& c : w.children()) {
            // Children are held to the content region, not to the widget's full region, so one
            // that overlaps its parent's border is reported too.
            check(*c, w.content_region());
        }
    };
    for (auto& c : screen.children()) {
        check(*c, term);
    }
}

// Walks one installer through its screens at 40x12 and measures each stop. The order matters:
// Express support is reported before the keys walk to the Express entry, and each question is
// answered before the next screen is opened.
TEST(Presentation, AtTheMinimumSizeEveryScreenAndQuestionFitsWhole) {
    const tui::Size min{40, 12};
    InstallerHarness h(false, std::nullopt, false, std::nullopt, min);
    h.app().add_stylesheet(shipped_stylesheet(), "installer");
    h.answer(probe("us", /*express=*/true));
    // Layout is settled before measuring, so that regions reflect the screen now on top.
    h.pilot().settle();
    expect_fits_whole(h.top(), min, "menu");

    h.pilot().press("j", "j", "enter");  // Express: its confirmation
    ASSERT_NE(h.top_as<ConfirmScreen>(), nullptr);
    h.pilot().settle();
    expect_fits_whole(h.top(), min, "express question");
    h.pilot().press("enter");
    ASSERT_NE(h.top_as<ConfigScreen>(), nullptr);
    h.pilot().settle();
    expect_fits_whole(h.top(), min, "form");

    h.query<tui::Button>("next").press();
    ASSERT_NE(h.top_as<ConfirmScreen>(), nullptr);
    h.pilot().settle();
    expect_fits_whole(h.top(), min, "layout question");
    h.pilot().press("escape");

    auto run = std::make_shared<FakeRun>();
    bool answered = false;
    // The body runs on the worker and blocks in the password question. It writes to a local of
    // this test, which is read only after the run has finished.
    run->body = [&](EngineCalls& c) {
        answered = c.prompt_password("Password for sudo:").has_value();
    };
    auto& progress =
        static_cast<ProgressScreen&>(h.app().push_screen(std::make_unique<ProgressScreen>(
            ProgressTask{.kind = TaskKind::install, .config = testing::sample_config()},
            testing::fake_factory(run))));
    // The question comes from another thread, so the dialog appears some turns after the push and
    // has to be waited for.
    ASSERT_TRUE(h.pilot().wait_until([&] { return h.top_as<InputModal>() != nullptr; }));
    expect_fits_whole(h.top(), min, "password question");
    // Escape hands the engine an absent password, so has_value() is false and the run goes on to
    // its end.
    h.pilot().press("escape");
    ASSERT_TRUE(h.pilot().wait_until([&] { return progress.is_finished(); }));
    h.pilot().settle();
    expect_fits_whole(h.top(), min, "progress");
    EXPECT_TRUE(h.query<tui::Button>("back").is_visible());
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace velmora::screens
