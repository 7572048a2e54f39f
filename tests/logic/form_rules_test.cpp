// The form's rules without widgets: Debian/Ubuntu confirmation, layout reading, editors.
#include "logic/form_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::form_rules {
namespace {

// Feeds small tables of inputs to the form's rules and compares the value or message each returns.
// The layout rules are two separate steps: normalize_keyboard_layout trims the ends, and
// keyboard_layout_problem judges the text it is given, returning either nothing or the sentence to
// show. The distribution and editor rules take plain values, so no test here depends on the
// machine or on another test.
TEST(FormRules, DebianOrUbuntuByWholeEntries) {
    struct Case {
        std::optional<std::string> id;
        std::vector<std::string> like;
        bool expected;
    };
    // An entry matches as a whole and without regard to case: UBUNTU passes, ubuntu-core does not,
    // as an id or in the like list. With no id the list alone decides.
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
        // The rows have no names, so the id labels a failure, with a substitute where it is
        // absent.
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
    for (const char* bad : {"us\nexec-once = x", "us\rx", "u\ts", "us\x7f", "us\x1b[31m"}) {
        EXPECT_EQ(keyboard_layout_problem(bad),
                  "A keyboard layout is one line of text without control characters.")
            << bad;
    }
}

// Whatever would start a new line of the settings file, or hide what follows on a
// terminal, is refused inside the layout; the ends are trimmed first (most of these are
// blanks there).
TEST(FormRules, KeyboardLayoutWithALineBoundaryOrAControlIsRefused) {
    const std::string refused = "A keyboard layout is one line of text without control characters.";
    const struct {
        const char* name;
        // A std::string, not a C string, because the NUL row needs a length of one; read as a C
        // string it would be empty.
        std::string middle;
    } cases[] = {
        {"LF", "\n"},
        {"CR", "\r"},
        {"VT", "\v"},
        {"FF", "\f"},
        {"U+001C", "\x1c"},
        {"U+001D", "\x1d"},
        {"U+001E", "\x1e"},
        {"U+0085", "\u0085"},
        {"U+2028", "\u2028"},
        {"U+2029", "\u2029"},
        {"U+009B", "\u009b"},
        {"BEL (C0)", "\a"},
        {"NUL (C0)", std::string(1, '\0')},
        {"U+0080 (C1)", "\u0080"},
        {"invalid UTF-8", "\xff"},
        {"truncated UTF-8", "\xe2\x80"},
    };
    for (const auto& c : cases) {
        // The piece stands between other text, so no trimming of the ends could remove it. In the
        // truncated row the bytes e2 80 are followed by the letter e, which cannot complete the
        // character.
        EXPECT_EQ(keyboard_layout_problem("us" + c.middle + "exec-once = x"), refused) << c.name;
    }
    // The last entry encodes as e6 97 a5 e6 9c ac. Its bytes 97 and 9c lie in the range 80 to 9f,
    // so C1 controls must be recognised as decoded characters; a test on single bytes would refuse
    // this text.
    for (const char* fine : {"us", "de(nodeadkeys)", "fr,us", "br(abnt2)", "ch(de_nodeadkeys)",
                             "us\u00e9", "\u65e5\u672c"})
        EXPECT_EQ(keyboard_layout_problem(fine), std::nullopt) << fine;
}

TEST(FormRules, EditorsOfferedAndPreselected) {
    // The first flag stands for nvim and the second for vim; nvim wins when both are present.
    EXPECT_EQ(default_editor(true, true), EditorChoice::nvim);
    EXPECT_EQ(default_editor(false, true), EditorChoice::vim);
    EXPECT_EQ(default_editor(false, false), std::nullopt);
    EXPECT_TRUE(editor_offered(EditorChoice::vim, false, true));
    EXPECT_FALSE(editor_offered(EditorChoice::nvim, false, true));
    EXPECT_TRUE(editor_offered(EditorChoice::nvim, true, false));
}

}  // namespace
}  // namespace velmora::form_rules
