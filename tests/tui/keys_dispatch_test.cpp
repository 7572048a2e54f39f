// The three stages of key handling: the focused widget (only text input takes printable
// keys), the screen's on_key, then bindings from the focused widget outward to the app.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// Sends keys through a screen, its widgets and the app, and reads the route each key took from
// what was recorded. The screen holds a box with an input and a button; its handlers and those of
// the box and button append to one list, the app's to another. Several keys are bound at more than
// one level, so the recorded text shows which level won. The fixture builds a fresh app and screen
// for each test, with the focus starting on the input.
class KeyScreen : public Screen {
  public:
    std::vector<std::string> events;

    KeyScreen() {
        auto& box = add<Vertical>(WidgetOptions{.id = "box"});
        box.add<Input>(InputOptions{.placeholder = "type"}, WidgetOptions{.id = "in"});
        box.add<Button>("Go", WidgetOptions{.id = "go"}).on_pressed([this] {
            events.push_back("pressed");
        });
        box.bind("x", "box_x", "Box", [this] { events.push_back("box x"); });
        bind("q", "back", "Back", [this] { events.push_back("screen q"); });
        bind("x", "screen_x", "X", [this] { events.push_back("screen x"); });
        bind("enter", "screen_enter", "Enter", [this] { events.push_back("screen enter"); });
    }
    // Returning true ends the handling of the key; false lets it go on to the bindings.
    bool on_key(const Key& key) override {
        if (key.name == "k") {
            events.push_back("on_key k");
            return true;
        }
        return false;
    }
};

class KeyApp : public App {
  public:
    std::vector<std::string> app_events;
    KeyApp() {
        bind("ctrl+c", "quit", "Quit", [this] { app_events.push_back("quit"); });
        bind("k", "app_k", "K", [this] { app_events.push_back("app k"); });
    }
};

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pilot_.emplace(app_);
        // The cast holds because the screen returned is the one just pushed. The app owns it, so
        // screen_ must not be deleted here.
        screen_ = &static_cast<KeyScreen&>(app_.push_screen(std::make_unique<KeyScreen>()));
        pilot_->settle();
    }
    KeyApp app_;
    // Declared after app_ so that it is destroyed first, while the app it was built on still
    // exists.
    std::optional<Pilot> pilot_;
    KeyScreen* screen_ = nullptr;
};

TEST_F(DispatchTest, PrintableKeysTypedIntoAnInputNeverReachBindings) {
    ASSERT_EQ(pilot_->focused_id(), "in");
    // Each of q, k and x would trigger something on the screen, box or app if the input let it
    // through.
    pilot_->press("q", "space", "k", "x", "G");
    EXPECT_EQ(pilot_->query<Input>("in").value(), "q kxG");
    EXPECT_TRUE(screen_->events.empty());
    EXPECT_TRUE(app_.app_events.empty());
}

TEST_F(DispatchTest, InputEditingKeysAndSubmit) {
    auto& in = pilot_->query<Input>("in");
    std::vector<std::string> submitted;
    in.on_submitted([&](const std::string& v) { submitted.push_back(v); });
    pilot_->type("héllo");
    // From "héllo", two lefts put the cursor between the l's, backspace leaves "hélo", home and
    // delete leave "élo", and end and space append a blank.
    pilot_->press("left", "left", "backspace", "home", "delete", "end", "space");
    EXPECT_EQ(in.value(), "élo ");
    pilot_->press("enter");
    EXPECT_EQ(submitted, std::vector<std::string>{"élo "});
    EXPECT_TRUE(screen_->events.empty()) << "enter in the input is the input's own binding";
}

TEST_F(DispatchTest, ScreenOnKeyRunsBeforeBindingsAndConsumes) {
    // With the focus off the input, k is no longer taken as text.
    pilot_->query("go").focus();
    pilot_->press("k");
    EXPECT_EQ(screen_->events, std::vector<std::string>{"on_key k"});
    EXPECT_TRUE(app_.app_events.empty()) << "the app binding for k never fires";
}

TEST_F(DispatchTest, BindingsAreSearchedFromTheFocusedWidgetOutward) {
    pilot_->query("go").focus();
    pilot_->press("x", "q", "enter");
    EXPECT_EQ(screen_->events, (std::vector<std::string>{"box x", "screen q", "pressed"}))
        << "the container's x wins over the screen's, the button's enter over the screen's";
}

TEST_F(DispatchTest, AppBindingsAreReachedWhenNothingNearerHasOne) {
    pilot_->press("ctrl+c");
    EXPECT_EQ(app_.app_events, std::vector<std::string>{"quit"});
    EXPECT_TRUE(screen_->events.empty());
}

TEST_F(DispatchTest, UnfocusedScreenStillGetsItsBindings) {
    // Without a focus the box is not on the search path, so x finds the screen's binding instead
    // of the box's.
    screen_->set_focus(nullptr);
    pilot_->press("x", "enter");
    EXPECT_EQ(screen_->events, (std::vector<std::string>{"screen x", "screen enter"}));
}

}  // namespace
}  // namespace velmora::tui
