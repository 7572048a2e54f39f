// The progress screen with a fake engine on its worker: ordered log lines and steps,
// cleaned display vs raw file, the log cap, errors, the questions as dialogs, Back to the
// menu or out of the application, q while running, and ctrl+c releasing a question.
#include "screens/progress.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/errors.hpp"
#include "os/utils.hpp"
#include "screens/confirm.hpp"
#include "screens/dialog_fixture.hpp"
#include "screens/input.hpp"
#include "screens/menu.hpp"
#include "screens/preview.hpp"
#include "screens/progress_fixture.hpp"
#include "screens/run_listener.hpp"
#include "tui/static.hpp"

namespace velmora::screens {
namespace {

using ::testing::ElementsAre;
using testing::EngineCalls;
using testing::FakeRun;
using testing::Gate;
using ::testing::HasSubstr;

// An application as the installer's: it passes --preview on and keeps the closing texts.
class ListeningApp : public tui::App, public RunListener {
  public:
    bool preview_in_log() const override { return preview; }
    void add_closing_text(std::string text) override { closing.push_back(std::move(text)); }
    bool preview = false;
    std::vector<std::string> closing;
};

// Owns one application, the pilot that drives it and the fake run shared with the engine. A test
// sets run_->body first, then starts a screen, then waits or presses keys. Bodies often capture
// the test's locals by reference, so the worker must be done with them before the test returns:
// through wait_finished() or an explicit close().
class ProgressTest : public ::testing::Test {
  protected:
    ProgressTest() : run_(std::make_shared<FakeRun>()) {
        // The stylesheet is loaded before the pilot takes the application over. The pilot is an
        // optional so that it can be made here in the body and dropped early by close().
        app_.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");
        pilot_.emplace(app_);
        app_.bind("ctrl+c", "quit", "Quit", [this] { request_quit(app_); });
    }
    // Covers the tests that did not close the application themselves; for the others the pilot is
    // already gone and resetting an empty optional does nothing.
    ~ProgressTest() override { close(); }

    // Starts a screen for the task over the screens pushed before (menu, form, ...), made
    // to return to the given menu.
    ProgressScreen& start(ProgressTask task, tui::Screen* menu = nullptr) {
        // The application owns the pushed screen; screen_ merely points at it and is stale once
        // the screen is popped, until the next start() sets it again. The factory copies the
        // shared pointer in run_, so a later change of run_ does not touch a screen already
        // started.
        screen_ = &static_cast<ProgressScreen&>(app_.push_screen(
            std::make_unique<ProgressScreen>(std::move(task), testing::fake_factory(run_), menu)));
        pilot_->settle();
        return *screen_;
    }
    // The sample configuration is a dry run. Tests about real runs must copy it, clear dry_run and
    // call start() themselves.
    ProgressScreen& start_install(tui::Screen* menu = nullptr) {
        return start(ProgressTask{.kind = TaskKind::install, .config = testing::sample_config()},
                     menu);
    }
    bool wait_finished() {
        // The flag is set first, then the Back button is handed over: wait for both.
        return pilot_->wait_until([this] { return screen_->is_finished() && back_visible(); });
    }
    template <class S>
    S* top_as() {
        // Gives null when the top screen is of another type, which lets the waiting helpers use it
        // as a condition.
        return dynamic_cast<S*>(&app_.screen());
    }
    // Meant for dialogs that the worker asks for and that turn up later. It returns at once if a
    // screen of this type is already on top, so where one question follows another of the same
    // type, the caller has to check which one it got.
    template <class S>
    S& wait_for_top() {
        EXPECT_TRUE(pilot_->wait_until([this] { return top_as<S>() != nullptr; }));
        return *top_as<S>();
    }
    // Copies the lines into a vector, so the result can be compared with matchers and kept while
    // the log goes on changing.
    std::vector<std::string> log_lines() {
        const auto& d = pilot_->query<tui::Log>("log").lines();
        return {d.begin(), d.end()};
    }
    std::string step() { return pilot_->query<tui::Label>("step").text(); }
    int bar() { return pilot_->query<tui::ProgressBar>("bar").percentage(); }
    bool back_visible() { return pilot_->query<tui::Button>("back").is_visible(); }
    // Closes the application as on quit: screens leave, the worker is joined.
    void close() { pilot_.reset(); }

    bool shown(std::string_view id) { return pilot_->query<tui::Widget>(id).is_visible(); }
    std::string status() { return pilot_->query<tui::Static>("run-status").text(); }

    // Declared before the pilot, so that it is destroyed after it: members go in reverse order and
    // the pilot refers to this application.
    ListeningApp app_;
    std::optional<tui::Pilot> pilot_;
    std::shared_ptr<FakeRun> run_;
    ProgressScreen* screen_ = nullptr;
};

TEST_F(ProgressTest, WidgetsBeforeTheRunEnds) {
    Gate gate;
    // The worker stops at the gate, so the checks below see the screen in the middle of a run,
    // however the threads are scheduled.
    run_->body = [&](EngineCalls&) { gate.wait(); };
    start(ProgressTask{.kind = TaskKind::update});
    auto& box = pilot_->query<tui::Vertical>("progress-container");
    std::vector<std::string> ids;
    for (const auto& c : box.children()) {
        ids.push_back(c->id());
    }
    // Matches the ids in order and in number, so a widget added, removed or moved inside the
    // container has to be reflected here.
    EXPECT_THAT(ids, ElementsAre("title", "step", "bar", "log", "run-status", "back", "end-buttons",
                                 "help"));
    EXPECT_EQ(pilot_->query<tui::Static>("title").text(), "Execution");
    EXPECT_EQ(pilot_->query<tui::Static>("help").text(), "hjkl/arrows/tab: nav • q: back");
    EXPECT_EQ(pilot_->query<tui::Log>("log").max_lines(), std::optional<std::size_t>(5000));
    auto& back = pilot_->query<tui::Button>("back");
    EXPECT_EQ(back.label(), "Back to Menu");
    EXPECT_TRUE(back.has_class("hidden"));
    // Label and bar are two hand-overs, in that order.
    EXPECT_TRUE(pilot_->wait_until([&] { return bar() == 5; }));
    EXPECT_EQ(step(), "Updating repository...");
    EXPECT_FALSE(back_visible());
    EXPECT_THAT(pilot_->screen_text(), Not(HasSubstr("Back to Menu")));
    // Without this the worker would stay in the gate and the run could not finish.
    gate.open();
    ASSERT_TRUE(wait_finished());
    // These fields are read without the lock, which is fine once the run has finished, as the
    // worker no longer writes them.
    EXPECT_EQ(run_->prefix, "update");
    EXPECT_EQ(run_->entered, "update");
}

TEST_F(ProgressTest, InstallRunsInOrderAndEndsDoneWithBackFocused) {
    run_->body = [](EngineCalls& c) {
        for (int i = 0; i < 300; ++i) {
            c.log("line " + std::to_string(i));
            // Gives steps at 0, 50, 100, 150, 200 and 250, with percentages from 0 to 50 (250 /
            // 5). They are mixed in with the log lines, so both kinds of hand-over are in flight
            // together.
            if (i % 50 == 0) {
                c.set_step("Step " + std::to_string(i), i / 5);
            }
        }
        c.set_step("Complete.", 100);
    };
    start_install();
    ASSERT_TRUE(wait_finished());
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back("line " + std::to_string(i));
    }
    // Comparing whole sequences catches a line that is lost, doubled or out of order, both in the
    // view and in the file.
    EXPECT_EQ(log_lines(), expected);
    EXPECT_EQ(run_->file(), expected);
    EXPECT_EQ(run_->prefix, "install");
    EXPECT_EQ(run_->config, testing::sample_config());
    // The screen puts its own closing word in place of the engine's last step text, "Complete.".
    EXPECT_EQ(step(), "Done.");
    EXPECT_EQ(bar(), 100);
    EXPECT_TRUE(back_visible());
    EXPECT_EQ(pilot_->focused_id(), "back");
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("[ Back to Menu ]"));
}

TEST_F(ProgressTest, AnErrorBecomesAnErrorLineAndFailedWithTheBarLeftWhereItWas) {
    run_->body = [](EngineCalls& c) {
        c.set_step("Pulling...", 60);
        c.log("$ git pull --ff-only");
        // The exception leaves the body on the worker. The screen has to turn it into a log line
        // and an ending there, or it would end the process.
        throw InstallerError("git not found");
    };
    start(ProgressTask{.kind = TaskKind::update});
    ASSERT_TRUE(wait_finished());
    EXPECT_THAT(log_lines(), ElementsAre("$ git pull --ff-only", "[ERROR] git not found"));
    // The error line goes through the same sink as ordinary output, so it follows the last command
    // in the file as well as on the screen.
    EXPECT_THAT(run_->file(), ElementsAre("$ git pull --ff-only", "[ERROR] git not found"));
    EXPECT_EQ(step(), "Failed.");
    EXPECT_EQ(bar(), 60);
    EXPECT_TRUE(back_visible());
    EXPECT_EQ(pilot_->focused_id(), "back");
}

TEST_F(ProgressTest, FailuresBeforeTheRunStillEndWithAWayBack) {
    // Each case fails at a different point: making the engine, opening the log file, or finding no
    // configuration. A non-empty error string is what makes the fake throw.
    struct Case {
        std::string engine_error, sink_error;
        std::optional<InstallConfig> config;
        std::string line;
    };
    const std::vector<Case> cases{
        {"Could not find the repository root", "", testing::sample_config(),
         "[ERROR] Could not find the repository root"},
        {"", "cannot create /r/Copy-Logs: Permission denied", testing::sample_config(),
         "[ERROR] cannot create /r/Copy-Logs: Permission denied"},
        {"", "", std::nullopt, "[ERROR] No install configuration was given."},
    };
    for (const Case& c : cases) {
        // A new fake for each case, so that an error text or a recorded entry from the previous
        // case cannot leak into this one.
        run_ = std::make_shared<FakeRun>();
        run_->engine_error = c.engine_error;
        run_->sink_error = c.sink_error;
        start(ProgressTask{.kind = TaskKind::install, .config = c.config});
        ASSERT_TRUE(wait_finished()) << c.line;
        EXPECT_THAT(log_lines(), ElementsAre(c.line));
        EXPECT_EQ(step(), "Failed.");
        EXPECT_TRUE(back_visible());
        // Nothing recorded means neither the install nor the update was entered: the failure came
        // before the engine was asked to do any work.
        EXPECT_TRUE(run_->entered.empty());
        // The finished screen is taken off, so the next case starts from the same stack instead of
        // on top of this one.
        app_.pop_screen();
        pilot_->settle();
    }
}

TEST_F(ProgressTest, DisplayedLinesAreCleanedWhileTheFileKeepsThemAsPassed) {
    const std::string raw = "\x1b[1;31mred\x1b[0m text\r";
    run_->body = [&](EngineCalls& c) { c.log(raw); };
    start_install();
    ASSERT_TRUE(wait_finished());
    // The expected text comes from the cleaning function itself, so the two checks below add what
    // does not depend on it: the words survive and no escape character does.
    EXPECT_THAT(log_lines(), ElementsAre(utils::_sanitize_for_tui(raw)));
    EXPECT_THAT(log_lines()[0], HasSubstr("red text"));
    EXPECT_THAT(log_lines()[0], Not(HasSubstr("\x1b")));
    EXPECT_THAT(run_->file(), ElementsAre(raw));
}

TEST_F(ProgressTest, TheLogViewKeepsTheNewest5000Lines) {
    run_->body = [](EngineCalls& c) {
        // One hundred more than the view's limit of 5000: n0 to n99 are dropped from the view, so
        // n100 becomes its first line, while the file keeps all 5100.
        for (int i = 0; i < 5100; ++i) {
            c.log("n" + std::to_string(i));
        }
    };
    start_install();
    ASSERT_TRUE(wait_finished());
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 5000u);
    EXPECT_EQ(lines.front(), "n100");
    EXPECT_EQ(lines.back(), "n5099");
    EXPECT_EQ(run_->file().size(), 5100u);
}

TEST_F(ProgressTest, QuestionsAreAskedThroughDialogsAndAnsweredToTheEngine) {
    // The outer optional tells whether the engine got an answer at all. For passwords the inner
    // one is the answer, so a cancelled question (outer set, inner empty) differs from one that
    // was never reached.
    struct Answers {
        std::optional<bool> confirm, replace;
        std::optional<std::optional<std::string>> password, cancelled;
    } got;
    // Each prompt blocks the worker until its dialog is answered, so the four dialogs come one at
    // a time and in this order. The test reads the answers only after the run has finished.
    run_->body = [&](EngineCalls& c) {
        got.confirm = c.prompt_confirm("Restore animations?", "Restore", "Keep", false);
        got.password = c.prompt_password("Password for sudo:");
        got.replace = c.prompt_replace("kitty", "/home/u/.config/kitty");
        got.cancelled = c.prompt_password("Password for sudo (2):");
    };
    start_install();

    auto& confirm = wait_for_top<ConfirmScreen>();
    EXPECT_EQ(confirm.message(), "Restore animations?");
    // The question was asked with a default of false, which puts the focus on No.
    EXPECT_EQ(pilot_->focused_id(), "no");
    EXPECT_EQ(pilot_->query<tui::Button>("yes").label(), "Restore");
    EXPECT_EQ(pilot_->query<tui::Button>("no").label(), "Keep");
    // This single key answers Yes although No holds the focus; no Enter follows, and the next
    // dialog is already the password.
    pilot_->press("l");

    wait_for_top<InputModal>();
    EXPECT_EQ(pilot_->query<tui::Label>("modal-title").text(), "Authentication Required");
    EXPECT_EQ(pilot_->query<tui::Label>("modal-prompt").text(), "Password for sudo:");
    EXPECT_TRUE(pilot_->query<tui::Input>("modal-input").password());
    EXPECT_EQ(pilot_->query<tui::Input>("modal-input").placeholder(), "Password");
    // The text holds a space and a q, which act as keys on the progress screen. Here they have to
    // end up in the field as ordinary characters.
    pilot_->type("s3cr q");
    EXPECT_THAT(pilot_->screen_text(), Not(HasSubstr("s3cr")));
    pilot_->press("enter");

    auto& replace = wait_for_top<ConfirmScreen>();
    EXPECT_EQ(replace.message(),
              "Found existing kitty config at:\n/home/u/.config/kitty\n\nReplace it? A backup "
              "will be created.");
    EXPECT_EQ(pilot_->query<tui::Button>("yes").label(), "Replace");
    EXPECT_EQ(pilot_->query<tui::Button>("no").label(), "Skip");
    EXPECT_EQ(pilot_->focused_id(), "yes");
    // The path on its own row under the first line, a blank row, then the question.
    const auto rows = testing::rows_of(pilot_->screen_text());
    const int first = testing::row_with(rows, "Found existing kitty config at:");
    ASSERT_GE(first, 0);
    // Counted from the row of the first line: the path at +1, the blank row at +2 and the question
    // at +3. This shows that the line breaks of the message survive the dialog's layout.
    EXPECT_EQ(testing::row_with(rows, "/home/u/.config/kitty"), first + 1);
    EXPECT_EQ(testing::row_with(rows, "Replace it? A backup will be created."), first + 3);
    pilot_->press("enter");

    wait_for_top<InputModal>();
    // Text is typed before cancelling to show that escape discards it instead of sending it.
    pilot_->type("abc");
    pilot_->press("escape");

    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(got.confirm, true);
    EXPECT_EQ(got.password, std::optional<std::string>("s3cr q"));
    EXPECT_EQ(got.replace, true);
    // Must hold before the dereference below; it says that the fourth question did return, though
    // without a password.
    ASSERT_TRUE(got.cancelled.has_value());
    EXPECT_EQ(*got.cancelled, std::nullopt);
    EXPECT_EQ(step(), "Done.");
    EXPECT_EQ(&app_.screen(), screen_);
}

TEST_F(ProgressTest, ConfirmEndingWithoutYesCountsAsNo) {
    std::optional<bool> got;
    // The default is Yes here, so the false checked below can only come from the dialog being left
    // by escape.
    run_->body = [&](EngineCalls& c) { got = c.prompt_confirm("Go?", "Yes", "No", true); };
    start_install();
    wait_for_top<ConfirmScreen>();
    pilot_->press("escape");
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(got, false);
}

// Joins the fixture with a string parameter, so the same way back is tried once for each input
// listed in the suite below.
class BackKeys : public ProgressTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BackKeys, BackAfterAnInstallReturnsToTheMenuPoppingTheForm) {
    // With the application's base screen the stack becomes base, menu, form and progress. Back has
    // to take off the upper two, not just the progress screen.
    auto& menu = app_.push_screen(std::make_unique<testing::StubMenu>());
    app_.push_screen(std::make_unique<testing::StubForm>());
    run_->body = [](EngineCalls& c) { c.log("ok"); };
    start_install(&menu);
    ASSERT_TRUE(wait_finished());
    // "click" is not a key name but picks the mouse path; the other parameters are passed on as
    // keys.
    if (std::string(GetParam()) == "click") {
        pilot_->click("back");
    } else {
        pilot_->press(GetParam());
    }
    EXPECT_EQ(&app_.screen(), &menu);
    EXPECT_EQ(app_.screen_stack().size(), 2u);  // base and menu
    EXPECT_TRUE(pilot_->running());
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("Install"));
}

// Back holds the focus after a run, so enter and space press the button itself, while q works
// through the screen.
INSTANTIATE_TEST_SUITE_P(Keys, BackKeys, ::testing::Values("q", "enter", "space", "click"));

// Back goes to the menu the screen was made with, whatever lies between: here another
// main menu, which it passes.
TEST_F(ProgressTest, BackReturnsToTheMenuItWasMadeWith) {
    auto& menu = app_.push_screen(std::make_unique<testing::StubMenu>());
    // A real MenuScreen lies between as a decoy: going back to the nearest main menu would stop
    // here and leave three screens instead of two.
    app_.push_screen(std::make_unique<MenuScreen>());
    app_.push_screen(std::make_unique<testing::StubForm>());
    start_install(&menu);
    ASSERT_TRUE(wait_finished());
    pilot_->press("q");
    EXPECT_EQ(&app_.screen(), &menu);
    EXPECT_EQ(app_.screen_stack().size(), 2u);  // base and menu
    EXPECT_TRUE(pilot_->running());
}

TEST_F(ProgressTest, BackAfterAnUpdateStartedDirectlyExits) {
    run_->body = [](EngineCalls& c) { c.log("Already up to date."); };
    // No menu is given, so there is nothing to go back to and leaving the screen ends the
    // application.
    start(ProgressTask{.kind = TaskKind::update});
    ASSERT_TRUE(wait_finished());
    // Finishing alone must not close anything; the user still has to be able to read the log.
    EXPECT_TRUE(pilot_->running());
    pilot_->press("q");
    EXPECT_FALSE(pilot_->running());
}

TEST_F(ProgressTest, QWhileRunningShowsANoticeAndStays) {
    auto& menu = app_.push_screen(std::make_unique<testing::StubMenu>());
    Gate gate;
    run_->body = [&](EngineCalls& c) {
        c.log("working");
        gate.wait();
    };
    start_install(&menu);
    // The line shows that the worker is inside the body and about to wait at the gate, so q really
    // is pressed during the run.
    ASSERT_TRUE(pilot_->wait_until([&] { return log_lines().size() == 1; }));
    pilot_->press("q");
    EXPECT_EQ(&app_.screen(), screen_);
    EXPECT_TRUE(pilot_->running());
    // Guards the index below, and shows that one key press gives a single notice.
    ASSERT_EQ(app_.notifications().size(), 1u);
    EXPECT_THAT(app_.notifications()[0].message, HasSubstr("still in progress"));
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("still in progress"));
    gate.open();
    ASSERT_TRUE(wait_finished());
    // The same key now leaves, which shows that the refusal depended on the run and not on the
    // key.
    pilot_->press("q");
    EXPECT_EQ(&app_.screen(), &menu);
}

TEST_F(ProgressTest, ScrollKeysMoveTheLog) {
    run_->body = [](EngineCalls& c) {
        for (int i = 0; i < 100; ++i) {
            // A hundred lines make the log scroll downwards, and more than 120 characters in each
            // make it scroll sideways as well.
            c.log(std::string(120, 'x') + std::to_string(i));
        }
    };
    start_install();
    ASSERT_TRUE(wait_finished());
    auto& log = pilot_->query<tui::Log>("log");
    pilot_->settle();
    const int bottom = log.scroll_y();
    // Without room to scroll, the checks below would hold no matter what the keys did.
    ASSERT_GT(bottom, 0);
    pilot_->press("k", "up");
    // Two keys at one line each, so the position has to be exactly two above the bottom.
    EXPECT_EQ(log.scroll_y(), bottom - 2);
    pilot_->press("g");
    EXPECT_EQ(log.scroll_y(), 0);
    pilot_->press("j", "down");
    EXPECT_EQ(log.scroll_y(), 2);
    pilot_->press("G");
    EXPECT_EQ(log.scroll_y(), bottom);
    pilot_->press("l");
    EXPECT_GT(log.scroll_x(), 0);
    // Two moves to the left after one to the right: the position has to stop at 0 and not go below
    // it.
    pilot_->press("h", "left");
    EXPECT_EQ(log.scroll_x(), 0);
    pilot_->press("home");
    EXPECT_EQ(log.scroll_y(), 0);
    pilot_->press("end");
    EXPECT_EQ(log.scroll_y(), bottom);
}

TEST_F(ProgressTest, TheEndTellsTimeProblemsAndLogFileAndEJumpsFromProblemToProblem) {
    run_->body = [](EngineCalls& c) {
        for (int i = 0; i < 60; ++i)
            c.log(i == 3    ? "[WARN] three"
                  : i == 20 ? "[ERROR] twenty"
                            : "line " + std::to_string(i));
        throw InstallerError("broken");  // line 60
    };
    start_install();
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(step(), "Failed.");  // the specified text stays
    EXPECT_TRUE(shown("run-status"));
    // The fake clock advances 75 seconds with each reading, so two readings in a row are 1m 15s
    // apart whatever the real duration. One more reading in between would change this text.
    EXPECT_EQ(status(),
              "Took 1m 15s • 1 warning, 2 errors (e/E: next/previous)\n"
              "Log file: /nonexistent/Copy-Logs/fake.log");
    auto& log = pilot_->query<tui::Log>("log");
    pilot_->settle();
    const int bottom = log.scroll_y();
    // Position 20 must be reachable, otherwise the jump to the second problem would be cut short
    // at the bottom.
    ASSERT_GT(bottom, 20);
    // The log is at its end, past all the problems, and the first jump goes to the first of them,
    // not to the last.
    pilot_->press("e");
    EXPECT_EQ(log.scroll_y(), 3);
    pilot_->press("e");
    EXPECT_EQ(log.scroll_y(), 20);
    pilot_->press("e");
    EXPECT_EQ(log.scroll_y(), bottom);  // line 60, as near the top as the end allows
    pilot_->press("E");
    EXPECT_EQ(log.scroll_y(), 20);
    pilot_->press("E", "E");
    EXPECT_EQ(log.scroll_y(), bottom);  // round from the first to the last
    EXPECT_FALSE(shown("preview-changes"));
    EXPECT_FALSE(shown("undo-run"));  // nothing that can be taken back
}

TEST_F(ProgressTest, WithoutProblemsTheStatusSaysSo) {
    run_->body = [](EngineCalls& c) { c.log("[OK] - Installed kitty"); };
    start_install();
    ASSERT_TRUE(wait_finished());
    // Only the beginning is compared, as the row with the log file follows it.
    EXPECT_TRUE(status().starts_with("Took 1m 15s • no warnings or errors\n")) << status();
    // With no problem to go to, the key has to leave the log where it is.
    pilot_->press("e");
    EXPECT_EQ(pilot_->query<tui::Log>("log").scroll_y(), 0);
}

TEST_F(ProgressTest, UndoIsOfferedOnlyAfterARealRunThatFailedOrStopped) {
    struct Case {
        const char* name;
        bool dry_run;
        bool fails;
        bool offered;
    };
    for (const Case c :
         {Case{"real, failed", false, true, true}, Case{"real, done", false, false, false},
          Case{"dry run, failed", true, true, false}}) {
        // Each case has its own application and pilot instead of the fixture's, so no button or
        // focus carries over. The pilot is declared second and so goes first.
        ListeningApp app;
        app.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");
        tui::Pilot pilot(app);
        auto run = std::make_shared<FakeRun>();
        // The engine offers a run to take back in all three cases. What hides the button in two of
        // them is therefore the screen's own look at dry_run and at how the run ended.
        run->undoable = "20270101-120000";
        // Copied out and captured by value, so the body on the worker does not refer to the loop
        // variable.
        const bool fails = c.fails;
        run->body = [fails](EngineCalls&) {
            if (fails)
                throw InstallerError("broken");
        };
        InstallConfig config = testing::sample_config();
        config.dry_run = c.dry_run;
        auto& screen =
            static_cast<ProgressScreen&>(app.push_screen(std::make_unique<ProgressScreen>(
                ProgressTask{.kind = TaskKind::install, .config = config},
                testing::fake_factory(run))));
        auto& back = pilot.query<tui::Button>("back");
        // Waits for the same two things as wait_finished(), which cannot be used here because it
        // watches the fixture's screen.
        ASSERT_TRUE(pilot.wait_until([&] { return screen.is_finished() && back.is_visible(); }))
            << c.name;
        EXPECT_EQ(pilot.query<tui::Button>("undo-run").is_visible(), c.offered) << c.name;
    }
}

TEST_F(ProgressTest, UndoThisRunAsksThenTakesTheRunBackIntoTheLogAndTheLogFile) {
    run_->undoable = "20270101-120000";
    run_->undo_body = [](const LogFn& log) {
        log("[OK] - Put back kitty");
        return true;
    };
    run_->body = [](EngineCalls&) { throw InstallerError("broken"); };
    InstallConfig config = testing::sample_config();
    // The sample is a dry run, for which no undo is offered, so the flag has to be cleared.
    config.dry_run = false;
    start(ProgressTask{.kind = TaskKind::install, .config = config});
    ASSERT_TRUE(wait_finished());
    ASSERT_TRUE(shown("undo-run"));
    EXPECT_EQ(pilot_->query<tui::Button>("undo-run").label(), "Undo this run");

    pilot_->query<tui::Button>("undo-run").press();
    auto& no = wait_for_top<ConfirmScreen>();
    EXPECT_TRUE(no.message().starts_with("Undo this run? Every backup it made is put back"));
    // Undoing changes the user's files, so the question must start on No.
    EXPECT_FALSE(no.default_yes());
    no.action_no();
    pilot_->settle();
    // An empty id means that undo() was not called. The button stays as well, so the user can
    // still change their mind.
    EXPECT_EQ(run_->undone, "");
    EXPECT_TRUE(shown("undo-run"));

    pilot_->query<tui::Button>("undo-run").press();
    wait_for_top<ConfirmScreen>().action_yes();
    // The button disappears once the undo has gone through, so this wait also covers its work
    // before the results are read.
    ASSERT_TRUE(pilot_->wait_until([&] { return !shown("undo-run"); }));
    EXPECT_EQ(run_->undone, "20270101-120000");
    // The undo writes through the run's own log, so its line comes last both in the view and in
    // the file.
    EXPECT_EQ(log_lines().back(), "[OK] - Put back kitty");
    EXPECT_EQ(run_->file().back(), "[OK] - Put back kitty");
    // Taking the run back does not turn the failed run into a successful one, so the step text
    // stays.
    EXPECT_EQ(step(), "Failed.");
    // The button that was used is hidden now, so the focus has to move to one that can still be
    // pressed.
    EXPECT_EQ(pilot_->focused_id(), "back");
}

TEST_F(ProgressTest, ADryRunOffersItsPreviewAndLeavesItForTheTerminal) {
    // Set before the screen starts, since the value has to reach the engine with the run.
    app_.preview = true;
    change_preview::Preview preview;
    preview.dirs = {{.name = "kitty", .added = 2, .updated = 0, .unchanged = 0, .removed = 0}};
    preview.have_manifest = true;
    preview.edited = {"kitty/kitty.conf"};
    run_->preview = preview;
    run_->body = [](EngineCalls& c) { c.log("[PLAN] finalize: post-copy finalize"); };
    start_install();  // a dry run
    ASSERT_TRUE(wait_finished());
    EXPECT_TRUE(run_->preview_in_log);  // --preview reaches the engine
    ASSERT_TRUE(shown("preview-changes"));
    EXPECT_EQ(pilot_->query<tui::Button>("preview-changes").label(), "Preview changes");
    // Exactly one text is handed over for the whole run; the index below relies on it.
    ASSERT_EQ(app_.closing.size(), 1u);
    // The text is compared whole, as it is what remains on the terminal after the application
    // closes. Counts and names come from the preview filled in above.
    EXPECT_EQ(app_.closing[0],
              "velmora_tui: dry run (install) done; nothing was changed.\n"
              "  Warnings: 0, errors: 0\n"
              "  Log file: /nonexistent/Copy-Logs/fake.log\n"
              "  Preview:\n"
              "    Changes to your files\n"
              "    [INFO] - kitty: 2 new, 0 updated, 0 unchanged, 0 removed\n"
              "    Edited by you since the last install\n"
              "    [INFO] - kitty/kitty.conf\n");
    pilot_->query<tui::Button>("preview-changes").press();
    wait_for_top<PreviewScreen>();
    // Buttons for edited files are numbered from 0 in the order of the list, so the single file
    // has the id ending in 0.
    EXPECT_EQ(pilot_->query<tui::Button>("preview-edit-0").label(), "kitty/kitty.conf");
    EXPECT_THAT(pilot_->query<tui::Log>("preview-counts").lines(),
                ElementsAre("directory    new  updated  unchanged  removed",
                            "kitty          2        0          0        0"));
    // Here q closes only the preview; with the progress screen finished beneath it, it must not go
    // on to the menu as well.
    pilot_->press("q");
    EXPECT_NE(top_as<ProgressScreen>(), nullptr);
}

TEST_F(ProgressTest, CtrlCWhileAQuestionWaitsAsksAndOnYesReleasesItAndStopsTheRun) {
    std::optional<bool> got;
    // Set on the worker after the step call and read on the test's thread, hence atomic. It stays
    // false only if set_step does not return.
    std::atomic<bool> went_on{false};
    run_->body = [&](EngineCalls& c) {
        got = c.prompt_confirm("Replace?", "Yes", "No", true);
        c.set_step("Next step", 50);  // the run stops here
        went_on = true;
    };
    start_install();
    wait_for_top<ConfirmScreen>();
    pilot_->press("ctrl+c");
    auto& quit = wait_for_top<ConfirmScreen>();
    // Both screens are of the same type, so it is the message that shows the quit question is on
    // top and not the run's own.
    EXPECT_EQ(quit.message(), "A run is still in progress. Quit anyway?");
    EXPECT_EQ(pilot_->focused_id(), "no");
    pilot_->press("l");
    EXPECT_FALSE(pilot_->running());
    // Joins the worker, so that got and the file can be read. Until then the body may still be on
    // its way out.
    close();
    // The prompt's default was Yes, but a question released by quitting counts as No, so nothing
    // is replaced on the way out.
    EXPECT_EQ(got, false);
    EXPECT_FALSE(went_on);
    // The screen is closing by now, yet the reason for the stop still reaches the log file.
    EXPECT_THAT(
        run_->file(),
        ElementsAre("[WARN] Run stopped: the installer was closed before the run finished."));
}

// The quit question is recognised as itself, not by its words: a run's question worded
// the same does not keep ctrl+c from asking.
TEST_F(ProgressTest, CtrlCAsksOverAQuestionWordedAsTheQuitQuestion) {
    run_->body = [&](EngineCalls& c) {
        c.prompt_confirm("A run is still in progress. Quit anyway?", "Yes", "No", true);
    };
    start_install();
    auto& question = wait_for_top<ConfirmScreen>();
    pilot_->press("ctrl+c");
    // The screens are compared by address, since their type and their text are the same.
    ASSERT_NE(&app_.screen(), &question);
    auto* quit = top_as<ConfirmScreen>();
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(pilot_->focused_id(), "no");  // the quit question's default
    pilot_->press("ctrl+c");                // asked already: no second one
    // The same object is still on top, so the second ctrl+c has neither stacked another question
    // nor answered this one.
    EXPECT_EQ(&app_.screen(), quit);
    pilot_->press("l");
    EXPECT_FALSE(pilot_->running());
    close();
}

TEST_F(ProgressTest, CtrlCAnsweredNoKeepsTheRunAndItsQuestion) {
    std::optional<bool> got;
    // The default is No, so the true checked at the end can only come from the key pressed after
    // the quit question is gone.
    run_->body = [&](EngineCalls& c) { got = c.prompt_confirm("Replace?", "Yes", "No", false); };
    start_install();
    wait_for_top<ConfirmScreen>();
    pilot_->press("ctrl+c");
    pilot_->press("enter");  // the quit question defaults to No
    EXPECT_TRUE(pilot_->running());
    // The run's question was covered but not answered; it has to come back with its own text and
    // still release the worker.
    auto& question = wait_for_top<ConfirmScreen>();
    EXPECT_EQ(question.message(), "Replace?");
    pilot_->press("l");
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(got, true);
    pilot_->press("ctrl+c");  // finished: quits without asking
    EXPECT_FALSE(pilot_->running());
}

TEST_F(ProgressTest, ClosingTheApplicationReleasesAWaitingPasswordQuestionAsAbsent) {
    std::optional<std::optional<std::string>> got;
    std::atomic<bool> went_on{false};
    // After the release the callbacks behave differently: the password is absent, logging still
    // works, a new question is answered No without a dialog, and set_step is the call that stops
    // the run.
    run_->body = [&](EngineCalls& c) {
        got = c.prompt_password("Password for sudo:");
        c.log("after the question");                                 // still reaches the file
        EXPECT_FALSE(c.prompt_confirm("More?", "Yes", "No", true));  // no dialog any more
        c.set_step("Next", 70);
        went_on = true;
    };
    start_install();
    wait_for_top<InputModal>();
    // Half a password is left in the field to show that closing does not send it to the engine.
    pilot_->type("half");
    close();
    // Shows that the prompt returned at all; the next line then checks that what it returned was
    // empty.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_FALSE(went_on);
    // The order follows the body: its own line first, then the warning written when set_step ends
    // the run.
    EXPECT_THAT(run_->file(), ElementsAre("after the question",
                                          "[WARN] Run stopped: the installer was closed before "
                                          "the run finished."));
}

TEST_F(ProgressTest, AQuestionOnTheUiThreadIsRefusedInsteadOfHanging) {
    run_->body = [](EngineCalls&) {};
    ProgressScreen& screen = start_install();
    ASSERT_TRUE(wait_finished());
    // The test's thread is also the one that runs the interface. Waiting here for an answer would
    // block the loop that has to deliver it, so the call throws instead.
    EXPECT_THROW(screen._prompt_confirm("?"), std::logic_error);
    EXPECT_THROW(screen._prompt_password("Password:"), std::logic_error);
    EXPECT_EQ(&app_.screen(), &screen);  // no dialog was pushed
}

// The null argument is the menu to return to. The tasks are compared whole, so an update that
// carried a configuration along would fail here.
TEST_F(ProgressTest, BuildersMakeTheTwoTasks) {
    const InstallConfig cfg = testing::sample_config();
    EXPECT_EQ(ProgressScreen::for_install(cfg, nullptr)->progress_task(),
              (ProgressTask{.kind = TaskKind::install, .config = cfg}));
    EXPECT_EQ(ProgressScreen::for_repo_update(nullptr)->progress_task(),
              (ProgressTask{.kind = TaskKind::update, .config = std::nullopt}));
}

}  // namespace
}  // namespace velmora::screens
