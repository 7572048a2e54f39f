// The widgets' own behaviour: toggles, buttons (variants, relabel, disabled), progress
// bar, text updates, clicks.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// Sends key presses, clicks and direct setter calls into one screen of widgets through a Pilot,
// then checks the callbacks' records, the widgets' getters and the rendered screen text. A fresh
// app, pilot and screen are set up before each test, and tests find widgets by the ids given in
// the constructor. The order of the widgets matters: the checkbox must receive the first focus and
// the switch must be the next tab stop.
class WidgetScreen : public Screen {
  public:
    WidgetScreen() {
        add<Checkbox>("Extras", false, WidgetOptions{.id = "cb"});
        // The switch stands directly between its two labels, because a test searches the screen
        // text for all three as one unbroken run of characters.
        auto& row = add<Horizontal>(WidgetOptions{.id = "clock"});
        row.add<Label>("Use 12h");
        row.add<Switch>(true, WidgetOptions{.id = "sw"});
        row.add<Label>("Use 24h");
        add<Button>("Go", ButtonVariant::success, WidgetOptions{.id = "go"});
        add<Input>(InputOptions{.value = "abc"}, WidgetOptions{.id = "in"});
        add<ProgressBar>(WidgetOptions{.id = "bar"});
        add<Static>("", WidgetOptions{.id = "msg"});
    }
};

class WidgetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pilot_.emplace(app_);
        app_.push_screen(std::make_unique<WidgetScreen>());
        pilot_->settle();
    }
    App app_;
    // Declared after app_, so it is destroyed first and never outlives the app it was built on. It
    // is optional because SetUp creates it.
    std::optional<Pilot> pilot_;
};

TEST_F(WidgetsTest, CheckboxAndSwitchToggleWithEnterSpaceAndClick) {
    auto& cb = pilot_->query<Checkbox>("cb");
    auto& sw = pilot_->query<Switch>("sw");
    std::vector<std::string> changes;
    cb.on_changed([&](bool v) { changes.push_back(std::string("cb ") + (v ? "on" : "off")); });
    sw.on_changed([&](bool v) { changes.push_back(std::string("sw ") + (v ? "on" : "off")); });
    ASSERT_EQ(pilot_->focused_id(), "cb");
    pilot_->press("enter", "space");
    pilot_->press("tab", "space");
    pilot_->click("cb");
    cb.set_value(true);   // no change: no report
    cb.set_value(false);  // the program's change is reported too
    // Enter and space turn the checkbox on and off; tab moves to the switch, which starts on, so
    // space turns it off; the click turns the checkbox on again. Only then do the two set_value
    // calls add one report between them.
    EXPECT_EQ(changes, (std::vector<std::string>{"cb on", "cb off", "sw off", "cb on", "cb off"}));
    // Off: the knob sits at the left end, toward the label of the "off" side.
    EXPECT_NE(pilot_->screen_text().find("Use 12h[●───]Use 24h"), std::string::npos)
        << pilot_->screen_text();
}

TEST_F(WidgetsTest, ButtonPressRelabelVariantAndDisable) {
    auto& go = pilot_->query<Button>("go");
    int presses = 0;
    go.on_pressed([&] { ++presses; });
    go.focus();
    pilot_->press("enter");
    pilot_->press("space");  // a button's own key is enter; space is left to the screen
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(go.has_class("-success"));
    go.set_variant(ButtonVariant::error);
    EXPECT_TRUE(go.has_class("-error"));
    EXPECT_FALSE(go.has_class("-success"));
    go.set_label("Express (checking...)");
    EXPECT_NE(pilot_->screen_text().find("[ Express (checking...) ]"), std::string::npos);
    go.set_disabled(true);
    EXPECT_NE(pilot_->focused_id(), "go") << "a disabled button gives up the focus";
    // Neither a direct press() nor a click may reach the callback while the button is disabled, so
    // the count stays at 1.
    go.press();
    pilot_->click("go");
    EXPECT_EQ(presses, 1);
}

TEST_F(WidgetsTest, SpacePressesAButtonOnAScreenThatAsksForIt) {
    auto& go = pilot_->query<Button>("go");
    int presses = 0;
    go.on_pressed([&] { ++presses; });
    go.focus();
    app_.screen().set_space_presses_buttons(true);
    pilot_->press("space");
    EXPECT_EQ(presses, 1);
    // Only a focused button takes it: on the checkbox space still toggles.
    auto& cb = pilot_->query<Checkbox>("cb");
    cb.focus();
    pilot_->press("space");
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(cb.value());
    app_.screen().set_space_presses_buttons(false);
    go.focus();
    pilot_->press("space");
    EXPECT_EQ(presses, 1);
}

TEST_F(WidgetsTest, ClickFocusesTheInputAndPlacesTheCaret) {
    auto& in = pilot_->query<Input>("in");
    EXPECT_EQ(in.cursor_position(), 3);
    const Rect r = in.region();
    // One column right of the region's left edge is the gap between "a" and "b", so the caret goes
    // from 3 to 1 and the typed X gives "aXbc".
    pilot_->click_at(r.x + 1, r.y);
    EXPECT_EQ(pilot_->focused_id(), "in");
    EXPECT_EQ(in.cursor_position(), 1);
    pilot_->type("X");
    EXPECT_EQ(in.value(), "aXbc");
}

TEST_F(WidgetsTest, ProgressBarClampsAndShowsPercent) {
    auto& bar = pilot_->query<ProgressBar>("bar");
    EXPECT_EQ(bar.total(), 100);
    for (auto [value, pct] :
         {std::pair{0.0, 0}, {5.0, 5}, {60.0, 60}, {100.0, 100}, {150.0, 100}, {-3.0, 0}}) {
        // With a total of 100 the value equals its percentage; 150 is held at 100 and -3 at 0.
        bar.set_progress(value);
        EXPECT_EQ(bar.percentage(), pct);
        EXPECT_NE(pilot_->screen_text().find(std::to_string(pct) + "%"), std::string::npos);
    }
}

TEST_F(WidgetsTest, StaticTextWrapsAndUpdates) {
    auto& msg = pilot_->query<Static>("msg");
    msg.update("Current keyboard layout is: de\n\nIs this correct? " + std::string(100, 'z'));
    const std::string text = pilot_->screen_text();
    EXPECT_NE(text.find("Current keyboard layout is: de\n\nIs this correct?"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(80, 'z')), std::string::npos) << "a long word is cut, not lost";
}

}  // namespace
}  // namespace velmora::tui
