// Names in state files: which are kept as they are (exactly those JSON can hold), the hex
// form of the others, and which paths may stand below a root.
#include "logic/state_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// True when nlohmann's writer takes `s` as a string (it refuses what is not UTF-8).
bool json_takes(const std::string& s) {
    // Building the json value does not check the bytes; only dump() does, throwing type_error
    // under its default strict handling. Any other exception would fail the test.
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

TEST(StateNames, KeptAsTheyAreExactlyWhenJsonCanHoldThem) {
    const std::vector<std::string> names = {"",
                                            "kitty/kitty.conf",
                                            "caf\xc3\xa9",
                                            "\xef\xbf\xbd",
                                            "\xf0\x9f\x98\x80",
                                            "bad\xff",
                                            "\x80",
                                            "\xc3",
                                            "\xc0\x80",
                                            "\xed\xa0\x80",
                                            "\xf4\x90\x80\x80",
                                            "\xe2\x82",
                                            "ok\xe2\x82\xac",
                                            "\xf8\x88\x80\x80\x80"};
    // No expected value is written per name: nlohmann's writer is the judge, and is_utf8 has to
    // agree with it for each one.
    for (const std::string& n : names) {
        EXPECT_EQ(state_names::is_utf8(n), json_takes(n)) << state_names::to_hex(n);
        nlohmann::json j = nlohmann::json::object();
        state_names::put(j, "path", n);
        // The extra path_hex key appears only for a name JSON cannot hold, which is how get knows
        // to rebuild the exact bytes.
        EXPECT_EQ(j.contains("path_hex"), !state_names::is_utf8(n));
        const std::string text = j.dump();  // never throws
        EXPECT_EQ(state_names::get(nlohmann::json::parse(text), "path"), n)
            << state_names::to_hex(n);
        // restore_all changes the document in place: the raw bytes return under path and path_hex
        // goes. Such a document may no longer be dumped if a name was not UTF-8.
        nlohmann::json restored = nlohmann::json::parse(text);
        ASSERT_TRUE(state_names::restore_all(restored));
        EXPECT_EQ(restored["path"], n);
        EXPECT_FALSE(restored.contains("path_hex"));
    }
    // Three digits cannot form whole bytes, and z is no hex digit; both give nullopt. Upper case
    // digits are accepted: 6A is j and 62 is b.
    EXPECT_EQ(state_names::from_hex("6Ab"), std::nullopt);
    EXPECT_EQ(state_names::from_hex("zz"), std::nullopt);
    EXPECT_EQ(state_names::from_hex("6A62"), "jb");
}

TEST(StateNames, RelativeNamesNeverLeadOutOfTheirRoot) {
    // Dots are harmless inside a longer component: "..b" and "..." are ordinary names, only "."
    // and ".." are special.
    for (const char* ok : {"a", "kitty/kitty.conf", "a/.hidden", "a/..b", "...", "a b/c"})
        EXPECT_TRUE(state_names::is_relative_name(ok)) << ok;
    // Names are refused, not normalized, so "a/../b" fails although it would stay below the root.
    // The explicit length 3 keeps the NUL byte; without it the string would end at "a", a valid
    // name.
    const std::vector<std::string> bad_names = {
        "",  "/etc/passwd", "..",    "../x", "a/../b", "a/..",
        ".", "./a",         "a/./b", "a//b", "a/",     std::string("a\0b", 3)};
    for (const std::string& bad : bad_names)
        EXPECT_FALSE(state_names::is_relative_name(bad)) << bad;
}

}  // namespace
}  // namespace velmora
