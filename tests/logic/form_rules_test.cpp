// The form's rules without widgets: Debian/Ubuntu confirmation, layout reading, editors.
#include "logic/form_rules.hpp"

#include <gtest/gtest.h>

namespace velmora::form_rules {
namespace {

// Matching ignores case, since "UBUNTU" passes, but takes whole entries, since "ubuntu-core" fails
// both as an id and in the list. Either source is enough: "pop" passes through its list, and a
// missing id passes with "Debian" in the list.
TEST(FormRules, DebianOrUbuntuByWholeEntries) {
    struct Case {
        std::optional<std::string> id;
        std::vector<std::string> like;
        bool expected;
    };
    const Case cases[] = {
        {"debian", {}, true},
        {"UBUNTU", {}, true},
        {"pop", {"ubuntu", "debian"}, true},
        {"arch", {}, false},
        {"ubuntu-core", {}, false},
        {std::nullopt, {"Debian"}, true},
        {"", {"ubuntu-core"}, false},
        {std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        // The id is streamed so that a failing row can be told apart; value_or covers the rows
        // without one.
        EXPECT_EQ(is_debian_ubuntu(c.id, c.like), c.expected) << c.id.value_or("(none)");
    }
}

TEST(FormRules, KeyboardLayoutReadAndRefused) {
    EXPECT_EQ(normalize_keyboard_layout("  fr \t"), "fr");
    EXPECT_EQ(normalize_keyboard_layout("\u00a0de\u3000"), "de");  // Unicode blanks too
    EXPECT_EQ(keyboard_layout_problem(""), "Please enter a keyboard layout (e.g. us).");
    EXPECT_EQ(keyboard_layout_problem("us"), std::nullopt);
    EXPECT_EQ(keyboard_layout_problem("de(nodeadkeys)"), std::nullopt);
    EXPECT_EQ(keyboard_layout_problem("us,ru"), std::nullopt);
    // One control character per value: line feed, carriage return, tab, 0x7f and escape. A tab is
    // trimmed at the ends by normalize_keyboard_layout but refused inside the text.
    for (const char* bad : {"us\nexec-once = x", "us\rx", "u\ts", "us\x7f", "us\x1b[31m"}) {
        EXPECT_EQ(keyboard_layout_problem(bad),
                  "A keyboard layout is one line of text without control characters.")
            << bad;
    }
}

TEST(FormRules, EditorsOfferedAndPreselected) {
    // The first flag stands for nvim and the second for vim; nvim wins when both are true.
    EXPECT_EQ(default_editor(true, true), EditorChoice::nvim);
    EXPECT_EQ(default_editor(false, true), EditorChoice::vim);
    EXPECT_EQ(default_editor(false, false), std::nullopt);
    EXPECT_TRUE(editor_offered(EditorChoice::vim, false, true));
    EXPECT_FALSE(editor_offered(EditorChoice::nvim, false, true));
    EXPECT_TRUE(editor_offered(EditorChoice::nvim, true, false));
}

}  // namespace
}  // namespace velmora::form_rules
