// The text and password dialog: its widgets, focus, typing (q is text), submit and
// cancel by key and button, masking, and the absent answer on close.
#include "screens/input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screens/dialog_fixture.hpp"

namespace velmora::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Harness = testing::DialogHarness<InputModal>;
using Answers = std::vector<std::optional<std::string>>;

// The five arguments to open are title, prompt, initial text, the password flag and the
// placeholder. Later tests that pass only two or three rely on the defaults for the rest.
TEST(InputModal, WidgetsAndFocusOnOpen) {
    Harness h;
    h.open("Authentication Required", "Password for sudo:", "", true, "Password");
    EXPECT_EQ(h.pilot().focused_id(), "modal-input");
    EXPECT_EQ(h.pilot().query<tui::Label>("modal-title").text(), "Authentication Required");
    EXPECT_EQ(h.pilot().query<tui::Label>("modal-prompt").text(), "Password for sudo:");
    auto& input = h.pilot().query<tui::Input>("modal-input");
    EXPECT_TRUE(input.password());
    EXPECT_EQ(input.placeholder(), "Password");
    auto& actions = h.pilot().query<tui::Horizontal>("modal-actions");
    ASSERT_EQ(actions.children().size(), 2u);
    EXPECT_EQ(h.pilot().query<tui::Button>("submit").label(), "Submit");
    EXPECT_EQ(h.pilot().query<tui::Button>("submit").variant(), tui::ButtonVariant::success);
    EXPECT_EQ(h.pilot().query<tui::Button>("cancel").label(), "Cancel");
    EXPECT_EQ(h.pilot().query<tui::Button>("cancel").variant(), tui::ButtonVariant::error);
    // Counts direct children only, so the pair of buttons counted inside modal-actions above adds
    // nothing to the four.
    EXPECT_EQ(h.pilot().query<tui::Vertical>("modal-dialog").children().size(), 4u);
    // The placeholder shows while the field is empty.
    EXPECT_THAT(h.pilot().screen_text(), HasSubstr("Password"));
}

TEST(InputModal, QTypedIntoTheInputIsTextAndEscapeThenCancels) {
    Harness h;
    h.open("Title", "Prompt");
    // The input has the focus after opening, so q goes into the field. The same key pressed on a
    // button cancels, as a row of the table below shows.
    h.pilot().type("q");
    EXPECT_TRUE(h.dialog_open());
    EXPECT_EQ(h.pilot().query<tui::Input>("modal-input").value(), "q");
    h.pilot().press("escape");
    // One recorded answer that is absent. An empty vector would mean that no answer had been given
    // at all.
    EXPECT_EQ(h.answers(), (Answers{std::nullopt}));
}

struct SubmitCase {
    std::string initial;
    std::string typed;
    std::vector<const char*> keys;
    // nullopt stands for a cancelled dialog, while an empty string is a real answer submitted from
    // an empty field.
    std::optional<std::string> answer;
};

class InputAnswers : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(InputAnswers, AnswerAsTyped) {
    const SubmitCase& c = GetParam();
    Harness h;
    h.open("Title", "Prompt", c.initial);
    // Typing adds to the end of the initial text: "ab" followed by "c" is answered as "abc".
    h.pilot().type(c.typed);
    for (const char* k : c.keys) {
        h.pilot().press(k);
    }
    EXPECT_FALSE(h.dialog_open());
    EXPECT_EQ(h.answers(), (Answers{c.answer}));
}

// Tab goes from the input to Submit and then to Cancel, so one tab plus enter submits and two
// cancel. Shift+tab from the input wraps backwards to Cancel, which is why the last row is absent
// although "qq" was typed.
INSTANTIATE_TEST_SUITE_P(
    Table, InputAnswers,
    ::testing::Values(
        SubmitCase{"", "", {"enter"}, std::string()},  // empty is an answer, not absent
        SubmitCase{"", "  a b  ", {"enter"}, std::string("  a b  ")},  // blanks kept
        SubmitCase{"ab", "c", {"enter"}, std::string("abc")},          // initial value
        SubmitCase{"", "xyz", {"tab", "enter"}, std::string("xyz")},   // Submit button
        SubmitCase{"", "xyz", {"tab", "tab", "enter"}, std::nullopt},  // Cancel button
        SubmitCase{"", "xyz", {"tab", "q"}, std::nullopt},             // q from a button
        SubmitCase{"", "qq", {"shift+tab", "enter"}, std::nullopt}));  // back round to Cancel

TEST(InputModal, SpaceOnAButtonDoesNotAnswer) {
    // Only Enter (or a click) presses a button here; the row above covers the cancel after.
    Harness h;
    h.open("Title", "Prompt");
    h.pilot().press("tab", "space");
    EXPECT_TRUE(h.dialog_open());
    // Checks that nothing was recorded, which differs from a recorded absent answer.
    EXPECT_TRUE(h.answers().empty());
}

TEST(InputModal, PasswordNeverShowsTheTypedCharacters) {
    Harness h;
    h.open("Authentication Required", "Password for sudo:", "", true, "Password");
    h.pilot().type("hunter2q");
    const std::string text = h.pilot().screen_text();
    EXPECT_THAT(text, Not(HasSubstr("hunter")));
    // The tail is checked apart from "hunter", so a field that reveals just the latest characters
    // would fail too. The eight typed characters must appear as eight bullets.
    EXPECT_THAT(text, Not(HasSubstr("2q")));
    EXPECT_THAT(text, HasSubstr("••••••••"));
    h.pilot().press("enter");
    EXPECT_EQ(h.answers(), (Answers{std::string("hunter2q")}));
}

TEST(InputModal, ClickOnSubmitAndCancel) {
    Harness h;
    h.open("T", "P", "abc");
    h.pilot().click("submit");
    EXPECT_EQ(h.answers(), (Answers{std::string("abc")}));
    // The first dialog already has its answer, so Cancel needs a harness of its own.
    Harness h2;
    h2.open("T", "P", "abc");
    h2.pilot().click("cancel");
    EXPECT_EQ(h2.answers(), (Answers{std::nullopt}));
}

TEST(InputModal, ClosingTheApplicationAnswersAbsent) {
    Harness h;
    h.open("T", "P");
    h.pilot().type("partial");
    // Text typed but never submitted is dropped: close reports one absent answer, not "partial".
    EXPECT_EQ(h.close(), (Answers{std::nullopt}));
}

}  // namespace
}  // namespace velmora::screens
