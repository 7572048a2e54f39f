// The screen stack: push/pop/switch, modals with a typed result delivered once, keys only
// for the top screen, exit when only the base screen is left, mount and unmount hooks.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// A text question whose ways out all go through dismiss(): Enter in the field, OK, Cancel and
// escape. A cancelled question gives nullopt, which stays distinct from an empty string submitted
// on purpose.
class AskScreen : public ModalScreen<std::optional<std::string>> {
  public:
    AskScreen() {
        add<Label>("Name?", WidgetOptions{.id = "prompt"});
        auto& in = add<Input>(InputOptions{}, WidgetOptions{.id = "answer"});
        in.on_submitted([this](const std::string& v) { dismiss(v); });
        auto& row = add<Horizontal>(WidgetOptions{.id = "actions"});
        // OK looks the field up by id when pressed, so it delivers the text as it stands then,
        // without the field having been submitted first.
        row.add<Button>("OK", ButtonVariant::success, WidgetOptions{.id = "ok"}).on_pressed([this] {
            dismiss(query_one<Input>("answer").value());
        });
        row.add<Button>("Cancel", ButtonVariant::error, WidgetOptions{.id = "cancel"})
            .on_pressed([this] { dismiss(std::nullopt); });
        bind("escape", "cancel", "Cancel", [this] { dismiss(std::nullopt); });
    }
};

class YesNo : public ModalScreen<bool> {
  public:
    YesNo() {
        add<Button>("Yes", WidgetOptions{.id = "yes"}).on_pressed([this] { dismiss(true); });
    }
    // Used when the dialog leaves without dismiss(). It gives false, so a caller never receives a
    // yes that nobody pressed.
    std::optional<bool> result_on_close() override { return false; }
};

class BaseScreen : public Screen {
  public:
    // The log is optional and not owned. Where one is given it must outlive the unmount of the
    // screen, because on_unmount() still writes to it.
    explicit BaseScreen(std::string name, std::vector<std::string>* log = nullptr)
        : name_(std::move(name)), log_(log) {
        add<Static>("Screen " + name_, WidgetOptions{.id = "title"});
        add<Button>("Below", WidgetOptions{.id = "below"});
        // Counts the z keys that get as far as this screen, which shows whether a modal above it
        // lets keys through.
        bind("z", "z", "Z", [this] { ++z_presses; });
    }
    void on_mount() override {
        if (log_ != nullptr) {
            log_->push_back("mount " + name_);
        }
    }
    void on_unmount() override {
        if (log_ != nullptr) {
            log_->push_back("unmount " + name_);
        }
    }
    int z_presses = 0;

  private:
    std::string name_;
    std::vector<std::string>* log_;
};

TEST(ScreensTest, ModalResultIsDeliveredOnceAndTheScreenBelowGetsNoKeys) {
    App app;
    Pilot pilot(app);
    // The reference stays usable for the whole test because this screen is never popped, only
    // covered.
    auto& below = static_cast<BaseScreen&>(app.push_screen(std::make_unique<BaseScreen>("A")));
    std::vector<std::optional<std::string>> results;
    app.push_screen(std::make_unique<AskScreen>(),
                    [&](std::optional<std::string> r) { results.push_back(std::move(r)); });
    pilot.settle();
    EXPECT_EQ(pilot.focused_id(), "answer");
    // The field has the focus, so the typed "q z" and the single z after it both become text: the
    // answer is "q zz" and the count below stays 0.
    pilot.type("q z");
    pilot.press("z");
    EXPECT_EQ(below.z_presses, 0);
    const std::string text = pilot.screen_text();
    EXPECT_NE(text.find("Screen A"), std::string::npos) << "the screen below stays visible:\n"
                                                        << text;
    EXPECT_NE(text.find("Name?"), std::string::npos);
    pilot.press("enter");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::optional<std::string>("q zz"));
    // The base screen and A are left.
    EXPECT_EQ(app.screen_stack().size(), 2u);
    pilot.press("z");
    EXPECT_EQ(below.z_presses, 1) << "keys reach the screen again once the modal is gone";
}

TEST(ScreensTest, ModalCancelAndClickDeliverTheirAnswers) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<BaseScreen>("A"));
    std::vector<std::optional<std::string>> results;
    // Each call pushes a fresh dialog and settles, so the keys and clicks that follow meet it with
    // an empty field.
    auto ask = [&] {
        app.push_screen(std::make_unique<AskScreen>(),
                        [&](std::optional<std::string> r) { results.push_back(std::move(r)); });
        pilot.settle();
    };
    ask();
    pilot.press("escape");
    ask();
    pilot.type("x");
    pilot.click("ok");
    ask();
    pilot.click("cancel");
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{std::nullopt, "x", std::nullopt}));
}

TEST(ScreensTest, UnansweredModalGivesItsSafeAnswerWhenRemoved) {
    App app;
    // Declared outside the block because the last answer arrives while the pilot is being
    // destroyed at the block's end.
    std::vector<bool> answers;
    {
        Pilot pilot(app);
        app.push_screen(std::make_unique<BaseScreen>("A"));
        app.push_screen(std::make_unique<YesNo>(), [&](bool b) { answers.push_back(b); });
        app.push_screen(std::make_unique<YesNo>(), [&](bool b) { answers.push_back(b); });
        pilot.settle();
        // The stack is base, A, first dialog, second dialog, so index 2 is the first one. Its
        // false arrives at once, while the second stays on top and takes the Enter below as a
        // press of Yes.
        app.remove_screen(app.screen_stack()[2]);  // the lower dialog, popped by someone else
        EXPECT_EQ(answers, std::vector<bool>{false});
        pilot.press("enter");
        EXPECT_EQ(answers, (std::vector<bool>{false, true}));
        app.push_screen(std::make_unique<YesNo>(), [&](bool b) { answers.push_back(b); });
    }  // the app closes with the dialog open
    EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));
}

TEST(ScreensTest, SwitchPopAndExitWhenOnlyTheBaseScreenIsLeft) {
    App app;
    std::vector<std::string> log;
    Pilot pilot(app);
    app.push_screen(std::make_unique<BaseScreen>("A", &log));
    app.push_screen(std::make_unique<BaseScreen>("B", &log));
    // Replaces B only: the stack becomes base, A, C, and A stays mounted underneath.
    app.switch_screen(std::make_unique<BaseScreen>("C", &log));
    pilot.settle();
    auto stack = app.screen_stack();
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_NE(pilot.screen_text().find("Screen C"), std::string::npos);
    EXPECT_EQ(stack[1]->query_one<Static>("title").text(), "Screen A");
    app.pop_screen();
    pilot.settle();
    EXPECT_TRUE(pilot.running());
    EXPECT_NE(pilot.screen_text().find("Screen A"), std::string::npos);
    // With A gone only the base screen is left, and that ends the run.
    app.pop_screen();
    pilot.settle();
    EXPECT_FALSE(pilot.running());
    // B is unmounted before C is mounted, and A is mounted just once although it comes back to the
    // top.
    EXPECT_EQ(log, (std::vector<std::string>{"mount A", "mount B", "unmount B", "mount C",
                                             "unmount C", "unmount A"}));
}

TEST(ScreensTest, QueryOneChecksIdAndType) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<BaseScreen>("A"));
    EXPECT_NO_THROW(pilot.query<Button>("below"));
    // The id exists but belongs to a Button, so a match on the id alone is not enough.
    EXPECT_THROW(pilot.query<Input>("below"), NoMatches);
    EXPECT_THROW(pilot.query<Button>("nothing"), NoMatches);
    // For the same mismatch find() returns null where the query throws.
    EXPECT_EQ(app.screen().find<Input>("below"), nullptr);
}

}  // namespace
}  // namespace velmora::tui
