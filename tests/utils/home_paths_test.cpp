/*
 * Checks both directions of the home shorthand: expand_tilde turns a leading tilde into a
 * directory, and with_tilde shortens a path for display. The first gets the user's own home from a
 * callback, which the test counts to show when it is consulted. The second takes it from HOME,
 * which is set anew for each row.
 */
#include "base/home_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/environment.hpp"
#include "support/test_env.hpp"

namespace velmora::home_paths {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

TEST(ExpandTilde, TheOwnHomeIsAskedForOnlyWhenTheValueNamesIt) {
    // Looked up so that the test does not depend on where root's home is. value() throws if the
    // account has none.
    const std::string root_home = environment::account_home("root").value().string();
    struct Case {
        std::string value;
        // nullopt means the named user could not be resolved, which differs from the empty value
        // that comes back unchanged.
        std::optional<std::string> expected;
        int asked;
    };
    for (const Case& c : std::vector<Case>{{"~", "/h/u", 1},
                                           {"~/", "/h/u/", 1},
                                           {"~/Pictures/walls", "/h/u/Pictures/walls", 1},
                                           {"~root", root_home, 0},
                                           {"~root/x", root_home + "/x", 0},
                                           {"~velmora-no-such-user/x", std::nullopt, 0},
                                           {"/abs/~/x", "/abs/~/x", 0},
                                           {"rel", "rel", 0},
                                           {"", "", 0}}) {
        int asked = 0;
        const auto got = expand_tilde(c.value, [&] {
            ++asked;
            return fs::path("/h/u");
        });
        EXPECT_EQ(got, c.expected) << c.value;
        EXPECT_EQ(asked, c.asked) << c.value;
    }
}

TEST(WithTilde, OnlyPathsBelowAUsableHomeAreShortened) {
    struct Case {
        std::optional<std::string> home;
        std::string path;
        std::string expected;
    };
    // The match is by whole path components: /home/user/x begins with the characters of /home/u
    // but is not below it. The home itself also stays as it is, and a home of "/", an empty one or
    // an unset one shortens nothing.
    for (const Case& c : std::vector<Case>{{"/home/u", "/home/u/.config/kitty", "~/.config/kitty"},
                                           {"/home/u", "/home/u", "/home/u"},
                                           {"/home/u", "/home/user/x", "/home/user/x"},
                                           {"/home/u", "/etc/os-release", "/etc/os-release"},
                                           {"/", "/etc/x", "/etc/x"},
                                           {"", "/home/u/x", "/home/u/x"},
                                           {std::nullopt, "/home/u/x", "/home/u/x"}}) {
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(with_tilde(c.path), c.expected) << c.home.value_or("(unset)") << " " << c.path;
    }
}

}  // namespace
}  // namespace velmora::home_paths
