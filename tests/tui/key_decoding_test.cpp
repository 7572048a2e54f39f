// Key decoding: ncurses key codes and characters, escape sequences ncurses left undecoded,
// and key names as bindings write them.
#include <curses.h>
#include <gtest/gtest.h>

#include "tui/key.hpp"
#include "tui/ncurses_terminal.hpp"

namespace velmora::tui {
namespace {

// Feeds the key decoders fixed inputs and compares the names they return. Input arrives in three
// forms: curses codes or characters, extended capability names, and the text after an escape byte.
// All of them end in the same naming scheme, with modifiers before the key, which is also what
// bindings are parsed into. This helper turns a refused code into a visible name, so tables can
// list refusals beside ordinary keys.
std::string name_of(int code, bool is_key_code) {
    auto k = decode_curses_key(code, is_key_code);
    return k ? k->name : "<none>";
}

TEST(KeyDecodingTest, CursesKeyCodes) {
    const std::vector<std::pair<int, std::string>> table = {
        {KEY_UP, "up"},          {KEY_DOWN, "down"},
        {KEY_LEFT, "left"},      {KEY_RIGHT, "right"},
        {KEY_HOME, "home"},      {KEY_END, "end"},
        {KEY_PPAGE, "pageup"},   {KEY_NPAGE, "pagedown"},
        {KEY_BTAB, "shift+tab"}, {KEY_BACKSPACE, "backspace"},
        {KEY_DC, "delete"},      {KEY_IC, "insert"},
        {KEY_ENTER, "enter"},    {KEY_F(1), "f1"},
        {KEY_F(12), "f12"},      {KEY_SR, "shift+up"},
        {KEY_SF, "shift+down"},  {KEY_RESIZE, "<none>"},
        {KEY_MOUSE, "<none>"},
    };
    for (const auto& [code, name] : table) {
        EXPECT_EQ(name_of(code, true), name) << code;
    }
}

// The digit that ends the name is the modifier parameter: in kRIT5, RIT is the right arrow and 5
// is ctrl.
TEST(KeyDecodingTest, ExtendedKeyNamesWithModifiers) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"kRIT5", "ctrl+right"},      {"kUP2", "shift+up"},       {"kDC3", "alt+delete"},
        {"kLFT6", "ctrl+shift+left"}, {"kHOM7", "ctrl+alt+home"}, {"kNXT5", "ctrl+pagedown"},
    };
    for (const auto& [name, key] : table) {
        auto k = decode_extended_key_name(name);
        // The loop dereferences the result next, so an empty one has to stop the test here.
        ASSERT_TRUE(k) << name;
        EXPECT_EQ(k->name, key);
    }
    // In turn: no modifier digit, a digit above 8, an unknown key, nothing at all, and the bare
    // prefix.
    for (const std::string bad : {"kRIT", "kRIT9", "kFOO5", "", "k"}) {
        EXPECT_FALSE(decode_extended_key_name(bad)) << bad;
    }
}

// Escape sequences and extended key names share one reading of the modifier parameter.
TEST(KeyDecodingTest, ModifierParameters) {
    // The parameter is one more than a bit mask of shift 1, alt 2 and ctrl 4. For example 6 - 1 =
    // 5 = 4 + 1, which is ctrl+shift. The prefix order is fixed as ctrl, alt, shift, whatever the
    // bits.
    const std::vector<std::pair<int, std::string>> table = {
        {1, ""},      {2, "shift+"},      {3, "alt+"},      {4, "alt+shift+"},
        {5, "ctrl+"}, {6, "ctrl+shift+"}, {7, "ctrl+alt+"}, {8, "ctrl+alt+shift+"},
    };
    for (const auto& [param, prefix] : table) {
        EXPECT_EQ(modifier_prefix(param), prefix) << param;
        // A failed decode becomes a Key with no name, which fails the comparison instead of
        // dereferencing an empty optional.
        EXPECT_EQ(decode_escape_sequence("[1;" + std::to_string(param) + "C").value_or(Key{}).name,
                  prefix + "right")
            << param;
    }
}

TEST(KeyDecodingTest, Characters) {
    // Several codes share a name: 10 and 13 are both enter, 8 and 127 both backspace. Tab, enter,
    // escape and backspace go by their own names although they are control codes too, while 1, 3
    // and 26 are named as ctrl with a letter.
    const std::vector<std::pair<int, std::string>> table = {
        {3, "ctrl+c"},    {1, "ctrl+a"}, {26, "ctrl+z"}, {9, "tab"},
        {10, "enter"},    {13, "enter"}, {27, "escape"}, {127, "backspace"},
        {8, "backspace"}, {32, "space"}, {'j', "j"},     {'G', "G"},
        {'q', "q"},       {0x00E9, "é"}, {0x65E5, "日"}, {0, "ctrl+@"},
    };
    for (const auto& [code, name] : table) {
        EXPECT_EQ(name_of(code, false), name) << code;
    }
    // Space is named by a word but still carries its character, so it can be typed into a field.
    EXPECT_EQ(decode_curses_key(' ', false)->character, U' ');
    EXPECT_EQ(decode_curses_key('q', false)->character, U'q');
    EXPECT_EQ(decode_curses_key(3, false)->character, 0u) << "control keys are not text";
    EXPECT_EQ(decode_curses_key(9, false)->character, 0u);
}

TEST(KeyDecodingTest, EscapeSequences) {
    // The sequences are written without their leading escape byte, so the empty one is the escape
    // key pressed alone, and a single character after it means alt.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", "escape"},
        {"[Z", "shift+tab"},
        {"[A", "up"},
        {"[B", "down"},
        {"[C", "right"},
        {"[D", "left"},
        {"OA", "up"},
        {"OH", "home"},
        {"[H", "home"},
        {"[F", "end"},
        {"[1~", "home"},
        {"[4~", "end"},
        {"[3~", "delete"},
        {"[5~", "pageup"},
        {"[6~", "pagedown"},
        {"[1;5A", "ctrl+up"},
        {"[1;2C", "shift+right"},
        {"[1;3D", "alt+left"},
        {"[3;5~", "ctrl+delete"},
        {"OP", "f1"},
        {"[15~", "f5"},
        {"x", "alt+x"},
        {"q", "alt+q"},
        {"OM", "enter"},
    };
    for (const auto& [seq, name] : table) {
        auto k = decode_escape_sequence(seq);
        ASSERT_TRUE(k) << seq;
        EXPECT_EQ(k->name, name) << seq;
        // Even alt+x must not count as text, or an input field would insert the letter.
        EXPECT_FALSE(k->printable()) << seq;
    }
    // An unknown key number, an unknown final letter, a private-mode sequence, two plain
    // characters, and one parameter too many.
    for (const std::string bad : {"[99~", "[1;5X", "[?1h", "xy", "[12;3;4A"}) {
        EXPECT_FALSE(decode_escape_sequence(bad)) << bad;
    }
}

TEST(KeyDecodingTest, NamesAsBindingsWriteThem) {
    EXPECT_EQ(key_from_name("space"), (Key{"space", U' '}));
    EXPECT_EQ(key_from_name("j"), (Key{"j", U'j'}));
    EXPECT_EQ(key_from_name("G"), (Key{"G", U'G'}));
    EXPECT_EQ(key_from_name("ctrl+c"), (Key{"ctrl+c", 0}));
    EXPECT_EQ(key_from_name("enter"), (Key{"enter", 0}));
    EXPECT_EQ(key_from_name("é"), (Key{"é", U'é'}));
    EXPECT_EQ(split_key_list("h,left"), (std::vector<std::string>{"h", "left"}));
    // Blanks around a name are trimmed, and the trailing comma adds no empty entry.
    EXPECT_EQ(split_key_list(" j , down ,"), (std::vector<std::string>{"j", "down"}));
}

TEST(KeyDecodingTest, ColoursOnlyWithoutNoColor) {
    const char* old = std::getenv("NO_COLOR");
    // Copied before the variable changes, since setenv and unsetenv may invalidate the pointer
    // from getenv. Afterwards the pointer serves only to tell unset from empty when restoring.
    const std::string saved = old != nullptr ? old : "";
    unsetenv("NO_COLOR");
    EXPECT_TRUE(colors_wanted(true));
    EXPECT_FALSE(colors_wanted(false));
    setenv("NO_COLOR", "", 1);
    EXPECT_TRUE(colors_wanted(true)) << "an empty NO_COLOR does not count";
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colors_wanted(true));
    if (old != nullptr) {
        setenv("NO_COLOR", saved.c_str(), 1);
    } else {
        unsetenv("NO_COLOR");
    }
}

}  // namespace
}  // namespace velmora::tui
