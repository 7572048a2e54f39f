// The yes/no dialog: its widgets, default focus, key table and answers, and the safe
// answer when the application closes while it is open.
#include "screens/confirm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screens/dialog_fixture.hpp"

namespace velmora::screens {
namespace {

using ::testing::HasSubstr;
using Harness = testing::DialogHarness<ConfirmScreen>;

TEST(ConfirmScreen, MessageOnlyShowsYesAndNoWithYesFocused) {
    Harness h;
    h.open("First line\nSecond line");
    EXPECT_EQ(h.pilot().focused_id(), "yes");
    // The message, then the two buttons side by side on one row, all inside "confirm".
    auto& box = h.pilot().query<tui::Vertical>("confirm");
    ASSERT_EQ(box.children().size(), 2u);
    EXPECT_EQ(box.children()[0]->id(), "confirm-message");
    EXPECT_EQ(box.find("yes")->parent(), box.find("no")->parent());
    EXPECT_EQ(h.pilot().query<tui::Static>("confirm-message").text(), "First line\nSecond line");
    auto& yes = h.pilot().query<tui::Button>("yes");
    auto& no = h.pilot().query<tui::Button>("no");
    EXPECT_EQ(yes.label(), "Yes");
    EXPECT_EQ(yes.variant(), tui::ButtonVariant::success);
    EXPECT_EQ(no.label(), "No");
    EXPECT_EQ(no.variant(), tui::ButtonVariant::error);
    const std::string text = h.pilot().screen_text();
    // The message keeps its line feed: two rows, one under the other.
    const auto rows = testing::rows_of(text);
    const int first = testing::row_with(rows, "First line");
    ASSERT_GE(first, 0);
    EXPECT_EQ(testing::row_with(rows, "Second line"), first + 1);
    EXPECT_THAT(text, HasSubstr("[ Yes ]"));
    EXPECT_THAT(text, HasSubstr("[ No ]"));
    EXPECT_EQ(testing::row_with(rows, "[ Yes ]"), testing::row_with(rows, "[ No ]"));
    EXPECT_TRUE(h.answers().empty());
}

struct KeyCase {
    bool default_yes;
    std::vector<const char*> keys;
    bool answer;
};

class ConfirmKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ConfirmKeys, AnswerOnceAndClose) {
    const KeyCase& c = GetParam();
    Harness h;
    h.open("Go on?", "Go", "Stay", c.default_yes);
    for (const char* k : c.keys) {
        h.pilot().press(k);
    }
    EXPECT_FALSE(h.dialog_open());
    EXPECT_EQ(h.answers(), std::vector<bool>{c.answer});
    EXPECT_TRUE(h.pilot().running());  // the screen below stays
}

INSTANTIATE_TEST_SUITE_P(
    KeyTable, ConfirmKeys,
    ::testing::Values(
        // Enter and space answer by the focused button, which starts at the default.
        KeyCase{true, {"enter"}, true}, KeyCase{false, {"enter"}, false},
        KeyCase{true, {"space"}, true}, KeyCase{false, {"space"}, false},
        // yes / no act whatever has the focus.
        KeyCase{false, {"l"}, true}, KeyCase{false, {"right"}, true}, KeyCase{true, {"h"}, false},
        KeyCase{true, {"left"}, false}, KeyCase{true, {"q"}, false},
        KeyCase{true, {"escape"}, false},
        // j/k and the arrows alternate between the two buttons, wrapping.
        KeyCase{true, {"down", "enter"}, false}, KeyCase{true, {"down", "down", "enter"}, true},
        KeyCase{false, {"down", "enter"}, true}, KeyCase{true, {"j", "space"}, false},
        KeyCase{true, {"k", "enter"}, false}, KeyCase{false, {"up", "up", "space"}, false},
        KeyCase{true, {"tab", "enter"}, false}));

TEST(ConfirmScreen, DownOnNoWrapsBackToYes) {
    Harness h;
    h.open("?", "Yes", "No", false);
    ASSERT_EQ(h.pilot().focused_id(), "no");
    h.pilot().press("down");
    EXPECT_EQ(h.pilot().focused_id(), "yes");
    h.pilot().press("k");
    EXPECT_EQ(h.pilot().focused_id(), "no");
    EXPECT_TRUE(h.dialog_open());
}

TEST(ConfirmScreen, AcceptWithNothingFocusedAnswersTheDefault) {
    for (bool def : {true, false}) {
        Harness h;
        ConfirmScreen& d = h.open("?", "Yes", "No", def);
        d.set_focus(nullptr);
        h.pilot().press("enter");
        EXPECT_EQ(h.answers(), std::vector<bool>{def}) << "default_yes=" << def;
    }
}

TEST(ConfirmScreen, ClickingAButtonAnswersForThatButton) {
    Harness h;
    h.open("?", "Replace", "Skip", true);
    h.pilot().click("no");
    EXPECT_EQ(h.answers(), std::vector<bool>{false});
    Harness h2;
    h2.open("?", "Replace", "Skip", false);
    h2.pilot().click("yes");
    EXPECT_EQ(h2.answers(), std::vector<bool>{true});
}

TEST(ConfirmScreen, ClosingTheApplicationAnswersNo) {
    Harness h;
    h.open("Really?", "Yes", "No", true);
    EXPECT_EQ(h.close(), std::vector<bool>{false});
}

TEST(ConfirmScreen, KeysAfterTheAnswerDoNotAnswerAgain) {
    Harness h;
    h.open("?");
    h.pilot().press("l", "enter", "h");
    EXPECT_EQ(h.answers(), std::vector<bool>{true});
    EXPECT_EQ(h.close(), std::vector<bool>{true});
}

}  // namespace
}  // namespace velmora::screens
