// Focus order: build order, hidden and disabled widgets skipped (also inside hidden or
// disabled containers), wrap-around; a radio set is one stop with its own highlight.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// A form with one example of each focus case. At first the stops are a, c, d, r and f: b is
// hidden, e is disabled, c and d sit inside a container, and the three radio buttons count as the
// single stop r.
class FormScreen : public Screen {
  public:
    FormScreen() {
        add<Static>("Title", WidgetOptions{.id = "title"});
        add<Button>("A", WidgetOptions{.id = "a"});
        add<Checkbox>("B", false, WidgetOptions{.id = "b", .classes = "hidden"});
        auto& box = add<Vertical>(WidgetOptions{.id = "box"});
        box.add<Input>(InputOptions{}, WidgetOptions{.id = "c"});
        box.add<Switch>(false, WidgetOptions{.id = "d"});
        auto& radios = add<RadioSet>(WidgetOptions{.id = "r"});
        radios.add_button("one", {.id = "r1"});
        radios.add_button("two", {.id = "r2"});
        radios.add_button("three", {.id = "r3"});
        add<Label>("label", WidgetOptions{.id = "lbl"});
        add<Button>("E", ButtonVariant::error, WidgetOptions{.id = "e", .disabled = true});
        add<Button>("F", WidgetOptions{.id = "f"});
        // The walks in the tests depend on these two bindings.
        bind("tab", "focus_next", "Next", [this] { focus_next(); });
        bind("shift+tab", "focus_previous", "Prev", [this] { focus_previous(); });
    }
};

class FocusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pilot_.emplace(app_);
        // Pushed after the pilot is attached, then settled, so a test starts with the form mounted
        // and its first stop focused.
        app_.push_screen(std::make_unique<FormScreen>());
        pilot_->settle();
    }
    // Collects the focused id after each press, so the starting widget is not in the result.
    std::vector<std::string> walk(std::string_view key, int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            pilot_->press(key);
            ids.push_back(pilot_->focused_id());
        }
        return ids;
    }
    // Declared before the pilot, which is built on it and therefore has to be destroyed first.
    App app_;
    std::optional<Pilot> pilot_;
};

TEST_F(FocusTest, FirstStopIsFocusedOnMountAndTabWalksBuildOrderWithWrap) {
    EXPECT_EQ(pilot_->focused_id(), "a");
    // Five presses for five stops lead back to the start, which also proves that b and e are
    // passed over.
    EXPECT_EQ(walk("tab", 5), (std::vector<std::string>{"c", "d", "r", "f", "a"}));
    EXPECT_EQ(walk("shift+tab", 5), (std::vector<std::string>{"f", "r", "d", "c", "a"}));
}

TEST_F(FocusTest, ShowingAndHidingChangesTheStops) {
    auto& b = pilot_->query<Checkbox>("b");
    b.remove_class("hidden");
    EXPECT_EQ(walk("tab", 2), (std::vector<std::string>{"b", "c"}));
    // A hidden container hides its children from the focus chain.
    pilot_->query("box").set_display(false);
    // Focus was on c, inside the box, and moves on to the next stop after the box without a key
    // press.
    EXPECT_EQ(app_.focused()->id(), "r") << "focus leaves a widget that disappears, at once";
    EXPECT_EQ(walk("tab", 3), (std::vector<std::string>{"f", "a", "b"}));
    // A disabled container as well; enabling a button makes it a stop again.
    pilot_->query("box").set_display(true);
    // The box is shown again but disabled, so c and d stay out of the chain although neither was
    // changed itself. From b the walk goes straight to r, then to the newly enabled e.
    pilot_->query("box").set_disabled(true);
    pilot_->query("e").set_disabled(false);
    EXPECT_EQ(walk("tab", 4), (std::vector<std::string>{"r", "e", "f", "a"}));
}

TEST_F(FocusTest, DisplayOnWinsOverTheHiddenClass) {
    auto& b = pilot_->query<Checkbox>("b");
    EXPECT_FALSE(b.is_visible());
    EXPECT_EQ(pilot_->screen_text().find("[ ] B"), std::string::npos);
    // An explicit display setting outranks the class, which stays on the widget.
    b.set_display(true);
    EXPECT_TRUE(b.has_class("hidden"));
    EXPECT_TRUE(b.is_visible());
    EXPECT_NE(pilot_->screen_text().find("[ ] B"), std::string::npos);
    EXPECT_EQ(walk("tab", 1), (std::vector<std::string>{"b"}));
    b.set_display(false);
    // With the class gone, only the display setting can still hide the widget.
    b.remove_class("hidden");
    EXPECT_FALSE(b.is_visible()) << "display off hides whatever the classes say";
}

TEST_F(FocusTest, RadioSetIsOneStopAndHighlightMovesWithoutPressing) {
    auto& r = pilot_->query<RadioSet>("r");
    std::vector<std::pair<std::string, bool>> changes;
    r.on_changed([&](RadioButton& b, bool by_user) { changes.emplace_back(b.id(), by_user); });
    // Indexes start at 0, so this is r2. The change is reported with the user flag false, and
    // nothing is highlighted while the set has no focus.
    r.press_index(1);  // the program presses "two"
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, bool>>{{"r2", false}}));
    EXPECT_FALSE(r.highlighted());

    pilot_->query("r").focus();
    EXPECT_EQ(r.highlighted(), 1) << "gaining focus highlights the pressed button";
    pilot_->press("down");
    EXPECT_EQ(r.highlighted(), 2);
    EXPECT_EQ(r.pressed_index(), 1) << "moving the highlight never presses";
    // Right acts like down: from index 2, the last, it goes to 0.
    pilot_->press("right");
    EXPECT_EQ(r.highlighted(), 0) << "wraps";
    // Left wraps from 0 back to 2, then up goes to 1.
    pilot_->press("left", "up");
    EXPECT_EQ(r.highlighted(), 1);
    pilot_->query("r3").set_disabled(true);
    // From 1 the next is the disabled index 2, so the highlight wraps on to 0.
    pilot_->press("down");
    EXPECT_EQ(r.highlighted(), 0) << "disabled buttons are skipped";
    pilot_->query("r2").add_class("hidden");
    // Index 1 is now hidden and 2 is disabled, so the search comes round to 0 again.
    pilot_->press("down");
    EXPECT_EQ(r.highlighted(), 0) << "hidden buttons are skipped";
    // Enter presses the highlighted button, r1, and this time the report carries the user flag
    // true.
    pilot_->press("enter");
    EXPECT_EQ(r.pressed_index(), 0);
    pilot_->press("space");  // already pressed: no second report
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, bool>>{{"r2", false}, {"r1", true}}));
    EXPECT_EQ(pilot_->focused_id(), "r");
}

TEST_F(FocusTest, RadioSetWithoutPressedButtonHighlightsTheFirstEnabled) {
    pilot_->query("r1").set_disabled(true);
    pilot_->query("r").focus();
    // No button is pressed and index 0 is disabled, so the highlight lands on 1.
    EXPECT_EQ(pilot_->query<RadioSet>("r").highlighted(), 1);
}

TEST_F(FocusTest, LabelsAndStaticsAreNeverStopsAndDisabledButtonsDoNotPress) {
    int presses = 0;
    auto& e = pilot_->query<Button>("e");
    e.on_pressed([&] { ++presses; });
    // Neither a press from the program nor a click reaches the handler while the button is
    // disabled.
    e.press();
    pilot_->click("e");
    EXPECT_EQ(presses, 0);
    EXPECT_FALSE(pilot_->query("title").is_focus_stop());
    EXPECT_FALSE(pilot_->query("lbl").is_focus_stop());
    EXPECT_FALSE(pilot_->query("e").is_focus_stop());
    // A focus request on a disabled widget is ignored, and a keeps the focus it got at the start.
    pilot_->query("e").focus();
    EXPECT_EQ(pilot_->focused_id(), "a");
    e.set_disabled(false);
    pilot_->click("e");
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(pilot_->focused_id(), "e") << "a click focuses";
}

}  // namespace
}  // namespace velmora::tui
