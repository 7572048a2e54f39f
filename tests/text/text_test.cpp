// UTF-8 decoding, the white-space set and line splitting.
#include <gtest/gtest.h>

#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "text/whitespace.hpp"

namespace velmora::text {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// A sequence that is valid so far but cut short becomes one U+FFFD; a byte that cannot continue
// the sequence starts afresh. So E2 82 before z gives one, but ED A0 80 gives three, as A0 may not
// follow ED. The NUL case passes its length, 8, because a plain literal would end at the NUL.
TEST(Utf8, LossyDecodeReplacesEachMaximalInvalidSubpart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFFz", "a" + kFFFD + "z"},
        {"\xC3", kFFFD},                          // truncated at the end
        {"\xE2\x82z", kFFFD + "z"},               // truncated 3-byte sequence: one U+FFFD
        {"\xC0\xAF", kFFFD + kFFFD},              // overlong: two
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // surrogate: three
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
        {"\x80\x80", kFFFD + kFFFD},                          // stray continuation bytes
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(decode_utf8_lossy(in), expected) << in;
}

TEST(Utf8, CodePointConversions) {
    // One character of each encoded length, from one to four bytes.
    const std::string s = "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
    EXPECT_EQ(to_u32(s), (std::u32string{U'a', U'\u00E9', U'\u2028', U'\U0001F600'}));
    EXPECT_EQ(to_utf8(to_u32(s)), s);
    std::string out;
    append_utf8(out, 0xD800);  // a surrogate cannot be encoded
    EXPECT_EQ(out, kFFFD);
}

TEST(Whitespace, ExactSet) {
    for (char32_t cp :
         {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,  0x85,
          0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
    // Mostly direct neighbours of members, such as 0x08 before the tab and 0x200B after 0x200A, to
    // catch a range that is one too wide.
    for (char32_t cp : {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF})
        EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Whitespace, Trim) {
    const std::string ideographic = "\xE3\x80\x80", nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B";
    // Both ends mix one-byte and multi-byte white space, so trimming has to step by whole
    // characters, backwards as well; the blank between x and y stays.
    EXPECT_EQ(trim(ideographic + " \t x y\x1F" + nbsp), "x y");
    EXPECT_EQ(ltrim("\n\v x "), "x ");
    EXPECT_EQ(rtrim(" x \xC2\x85"), " x");
    EXPECT_EQ(trim(zwsp + "x" + zwsp), zwsp + "x" + zwsp);  // not white space
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    // Neither byte is white space by itself, and the character must not be cut in half.
    EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
}

TEST(Lines, SplitAtEveryBoundary) {
    const std::string text =
        "lf\ncr\rcrlf\r\nvt\vff\ffs\x1cgs\x1drs\x1enel\xC2\x85ls\xE2\x80\xA8ps\xE2\x80\xA9last";
    // Eleven boundaries separate twelve pieces; CR LF counts as one, otherwise an empty line would
    // follow "crlf".
    EXPECT_EQ(split_lines(text), (std::vector<std::string>{"lf", "cr", "crlf", "vt", "ff", "fs",
                                                           "gs", "rs", "nel", "ls", "ps", "last"}));
    const auto kept = split_lines(text, true);
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept[2], "crlf\r\n");
    EXPECT_EQ(kept[9], "ls\xE2\x80\xA8");
    EXPECT_EQ(kept[11], "last");
    // Text and ending must join to the original line, also for the last one, whose ending is
    // empty.
    for (const auto& line : kept)
        EXPECT_EQ(std::string(strip_line_ending(line)) + std::string(line_ending(line)), line);
    EXPECT_EQ(line_ending(kept[2]), "\r\n");
    EXPECT_EQ(line_ending(kept[8]), "\xC2\x85");
    EXPECT_EQ(line_ending(kept[11]), "");
}

TEST(Lines, EmptyAndTrailingBoundaries) {
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
    // A boundary ends a line but does not open a new one after it: one at the end adds nothing,
    // and the second one here ends an empty line.
    EXPECT_EQ(split_lines("a\n\n"), (std::vector<std::string>{"a", ""}));
    // The first CR is a line of its own; only the CR right before the LF pairs with it.
    EXPECT_EQ(split_lines("\r\r\n", true), (std::vector<std::string>{"\r", "\r\n"}));
    // U+001F is white space for trimming but no line boundary, unlike U+001C to U+001E.
    EXPECT_EQ(split_lines("tab\tand unit\x1f stay"),
              (std::vector<std::string>{"tab\tand unit\x1f stay"}));
    // A no-break space shares its first byte, C2, with the boundary U+0085, so the second byte
    // must be checked too.
    EXPECT_EQ(split_lines("\xC2\xA0nbsp"), (std::vector<std::string>{"\xC2\xA0nbsp"}));
}

}  // namespace
}  // namespace velmora::text
