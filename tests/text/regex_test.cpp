// The PCRE2 wrapper: our white-space class, flags, matching forms and substitution.
#include "text/regex.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::text {
namespace {

const std::string kIdeo = "\xE3\x80\x80";  // U+3000
const std::string kZwsp = "\xE2\x80\x8B";  // U+200B, not white space
const std::string kFs = "\x1c";            // U+001C, white space for us

// The rewriting has to follow the pattern's syntax: \s and \S also count inside brackets, where
// [^\S] means white space again, but an escaped backslash or a \Q...\E quotation leaves the s
// literal. The inner bracket of [:alpha:] must not end the class early.
TEST(Regex, SpaceClassIsRewrittenEverywhere) {
    struct Case {
        std::string pattern, subject;
        bool found;
    };
    const std::vector<Case> cases = {
        {R"(a\sb)", "a" + kIdeo + "b", true},
        {R"(a\sb)", "a" + kFs + "b", true},
        {R"(a\sb)", "a" + kZwsp + "b", false},
        {R"(^\S+$)", "x" + kZwsp + "y", true},
        {R"(^\S+$)", "x" + kIdeo + "y", false},
        {R"(^[\s,]+$)", " ," + kIdeo, true},
        {R"(^[\S]+$)", "ab", true},
        {R"(^[\S]+$)", "a b", false},
        {R"(^[^\s]+$)", "a" + kIdeo, false},
        {R"(^[x\S]+$)", "x" + kZwsp, true},
        {R"(^[^\S]+$)", " \t" + kIdeo, true},
        {R"(\\s)", R"(\s)", true},  // an escaped backslash followed by s
        {R"(\\s)", " ", false},
        {R"(\Q\s\E)", R"(\s)", true},
        {R"([[:alpha:]\s]+)", "ab cd", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Regex(c.pattern).contains(c.subject), c.found) << c.pattern << " / " << c.subject;
}

TEST(Regex, FlagsAndMatchingForms) {
    EXPECT_FALSE(Regex("^b$").contains("a\nb\nc"));
    EXPECT_TRUE(Regex("^b$", kMultiline).contains("a\nb\nc"));
    // Case folding reaches beyond ASCII: small and capital e-acute match each other.
    EXPECT_TRUE(Regex("\xC3\xA9T\xC3\xA9", kCaseInsensitive).contains("\xC3\x89t\xC3\x89"));
    EXPECT_FALSE(Regex("a.b").contains("a\nb"));
    EXPECT_TRUE(Regex("a.b", kDotAll).contains("a\nb"));

    const Regex re(R"((\d+)\.(\d+))");
    // match is tied to the start but may stop early, fullmatch must use the whole subject, and
    // search may begin anywhere.
    EXPECT_TRUE(re.match("1.2 x").has_value());
    EXPECT_FALSE(re.match("x 1.2").has_value());
    EXPECT_FALSE(re.fullmatch("1.2 x").has_value());
    const auto m = re.fullmatch("10.25");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "10");
    EXPECT_EQ(m->group(2), "25");
    // Offsets count from the start of the subject: "10." fills 0 to 2, so the second group starts
    // at 3.
    EXPECT_EQ(m->start(2), 3u);
    // Starting at offset 3 passes over "1.2", which ends there.
    const auto later = re.search("1.2 and 3.4", 3);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->str(), "3.4");

    const auto opt = Regex("a(x)?b").search("ab");
    ASSERT_TRUE(opt);
    // group gives an empty string for a group that took no part, so only matched tells it from one
    // that matched nothing.
    EXPECT_FALSE(opt->matched(1));
    EXPECT_EQ(opt->group(1), "");
}

TEST(Regex, FindAllAndEmptyMatches) {
    const auto all = Regex(R"(\d+)").find_all("a1b22c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].str(), "333");
    // The five are empty at 0 and 1, "x" at 2, then empty at 3 and at the end, 4. An empty match
    // may directly follow a non-empty one, hence the double dash in the substitution below.
    EXPECT_EQ(Regex("x*").find_all("abxd").size(), 5u);  // like Python's finditer
    EXPECT_EQ(Regex("x*").sub("-", "abxd"), "-a-b--d-");
    EXPECT_EQ(Regex("").sub("-", "\xC3\xA9"), "-\xC3\xA9-");  // steps whole characters
}

TEST(Regex, SubTemplatesAndCounts) {
    const Regex kv(R"((?<key>\w+)=(\w*))");
    EXPECT_EQ(kv.sub(R"(\2:\1)", "a=1 b=2"), "1:a 2:b");
    // The brackets end the group number, so the 0 after it is plain text: "1", "0" and "a" give
    // "10a".
    EXPECT_EQ(kv.sub(R"(\g<2>0\g<key>)", "a=1"), "10a");
    EXPECT_EQ(kv.sub(R"(\\\n\t)", "a=1"), "\\\n\t");
    // The last argument limits the number of replacements; the rest of the subject is copied
    // unchanged.
    EXPECT_EQ(kv.sub("[\\1]", "a=1 b=2", 1), "[a] b=2");
    // "b=" counts too, since the value may be empty, while the lone "c" has no equals sign and
    // stays.
    EXPECT_EQ(kv.subn("x", "a=1 b= c"), (std::pair<std::string, std::size_t>{"x x c", 2}));
    EXPECT_EQ(kv.sub([](const Match& m) { return m.str(1) + "!"; }, "a=1 b=2"), "a! b!");
    EXPECT_EQ(Regex("a(x)?").sub(R"([\1])", "a"), "[]");  // unmatched group → ""
    EXPECT_EQ(kv.group_index("key"), 1);
    EXPECT_EQ(kv.group_index("nope"), -1);
    EXPECT_THROW(kv.sub(R"(\5)", "a=1"), std::invalid_argument);
    EXPECT_THROW(kv.sub(R"(\g<nope>)", "a=1"), std::invalid_argument);
}

// The second subject is split into two literals because a hex escape takes all hex digits after it
// and would swallow the "bb".
TEST(Regex, BadPatternsAndInvalidSubjects) {
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
    // Invalid UTF-8 in a subject never matches but does not fail the search.
    EXPECT_EQ(Regex("b+").sub("B",
                              "a\xFF"
                              "bb"),
              "a\xFF"
              "B");
}

TEST(Regex, EscapeAndSharedUseFromThreads) {
    const std::string literal = "a.b*c(d)[e]{f}+?^$|\\ #&~-";
    EXPECT_TRUE(Regex("^" + regex_escape(literal) + "$").contains(literal));
    EXPECT_FALSE(Regex(regex_escape("a.b")).contains("axb"));

    const Regex shared(R"(\d+)");
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can add to its own element
    // without a lock.
    std::vector<std::size_t> counts(4);
    for (std::size_t i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while threads run.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k) counts[i] += shared.find_all("1 22 333").size();
        });
    }
    for (auto& th : threads) th.join();
    // 200 rounds with three numbers found in each make 600.
    for (auto c : counts) EXPECT_EQ(c, 600u);
}

}  // namespace
}  // namespace velmora::text
