// Inputs the fuzz targets (fuzz/) found, each fed to its reader again: tests/fuzz/inputs/
// <target>/<name> holds the input exactly as the target was given it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_env.hpp"
#include "tui/key.hpp"
#include "tui/style.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string input(const std::string& name) {
    return testing::read_text(fs::path(VELMORA_SOURCE_DIR) / "tests/fuzz/inputs" / name);
}

// A parameter of more digits than an int holds (the terminal reads up to 16 characters
// after ESC [): read as a large number, not an overflow.
TEST(FoundInputs, AnEscapeSequenceWithAHugeParameterIsDecodedWithoutOverflow) {
    const std::string in = input("key/long-parameter");
    ASSERT_EQ(in.substr(0, 2), std::string("\0[", 2));
    const auto key = tui::decode_escape_sequence(in.substr(1));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name, "up");
    EXPECT_FALSE(tui::decode_escape_sequence("[99999999999999;5C") == std::nullopt);
    EXPECT_EQ(tui::decode_escape_sequence("[99999999999999~"), std::nullopt);
}

// A code the terminal hands over that is no character (beyond U+10FFFF, or a surrogate)
// is no printable key: a text input would insert what cannot be written as UTF-8.
TEST(FoundInputs, ACodeThatIsNoCharacterIsNoPrintableKey) {
    const std::string in = input("key/beyond-unicode");
    ASSERT_EQ(in.size(), 5u);
    const char32_t code = static_cast<unsigned char>(in[1]) |
                          static_cast<unsigned char>(in[2]) << 8 |
                          static_cast<unsigned char>(in[3]) << 16 |
                          static_cast<char32_t>(static_cast<unsigned char>(in[4])) << 24;
    EXPECT_EQ(code, 0xFFF81Bu);
    for (const char32_t cp : {code, char32_t(0x110000), char32_t(0xD800), char32_t(0xDFFF)}) {
        const tui::Key k = tui::key_for_char(cp);
        EXPECT_FALSE(k.printable()) << static_cast<unsigned>(cp);
        EXPECT_EQ(k.name, "unknown");
    }
    EXPECT_EQ(tui::key_for_char(0x10FFFF).character, 0x10FFFFu);
    EXPECT_EQ(tui::key_for_char(0xE000).character, 0xE000u);
}

// Two ids in one compound: the second replaced the first while both counted in the
// specificity, so the rule's weight was not what it matched. A widget has one id.
TEST(FoundInputs, ACompoundWithTwoIdsIsABadSelector) {
    tui::Stylesheet sheet;
    try {
        sheet.parse(input("style/two-ids"), "installer");
        FAIL() << "accepted";
    } catch (const tui::StyleError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "installer:1: bad selector '.-short #m#progress-container'");
    }
    EXPECT_NO_THROW(sheet.parse("#a.b:focus { color: red; }"));
}

}  // namespace
}  // namespace velmora
