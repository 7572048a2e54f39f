// The guard before destructive operations.
#include "logic/path_safety.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped_cwd.hpp"
#include "support/test_env.hpp"

namespace velmora::path_safety {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempTree;

// The message of the refusal, or "" when the path passes.
std::string verdict(const fs::path& p, const std::optional<fs::path>& home = std::nullopt) {
    // Only UnsafePathError becomes a string, so any other exception escapes and fails the calling
    // test. With no `home` given, the guard measures against $HOME, which the fixture below points
    // at home_.
    try {
        assert_safe_path(p, home);
        return "";
    } catch (const UnsafePathError& e) {
        return e.what();
    }
}

// Sets up a home with a real .config, one link that leaves it, one that stays inside and a sibling
// whose name merely starts the same, so that judging by spelling and judging by resolved location
// can give different answers.
class PathSafety : public ::testing::Test {
  protected:
    PathSafety() : home_(tree_.mkdir("home/user")), env_("HOME", home_.string()) {
        tree_.mkdir("home/user/.config");
        tree_.mkdir("shared/waybar");
        // As a string this path begins with that of home/user, so a guard comparing characters
        // instead of whole components would let it pass.
        tree_.mkdir("home/userx");
        tree_.symlink(tree_ / "shared/waybar", "home/user/.config/waybar");
        // The target is read from the link's own directory: home/user/../user/.config is
        // home/user/.config, still inside the home.
        tree_.symlink("../user/.config", "home/user/cfg-link");
    }
    // Members are initialised in this order: home_ is made inside tree_, and env_ takes its value
    // from home_.
    TempTree tree_;
    fs::path home_;
    ScopedEnv env_;
};

TEST_F(PathSafety, Table) {
    const std::string outside = "Refusing to operate outside $HOME: ";
    // Where a path resolves, the refusal names the result, not the spelling passed in:
    // .config/waybar/config is reported as shared/waybar/config. The tilde of an unknown user
    // stays unexpanded, so that path counts as non-absolute.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {home_, ""},
        {home_ / ".", ""},
        {home_ / ".config/hypr", ""},  // does not exist yet
        {home_ / "cfg-link/hypr/../kitty", ""},
        {home_ / "..", outside + (tree_ / "home").string()},
        {tree_ / "home/userx", outside + (tree_ / "home/userx").string()},
        {tree_ / "home/userx/.config", outside + (tree_ / "home/userx/.config").string()},
        {home_ / ".config/waybar", outside + (tree_ / "shared/waybar").string()},
        {home_ / ".config/waybar/config", outside + (tree_ / "shared/waybar/config").string()},
        {"/", "Refusing to operate on '/'"},
        {"/usr/..", "Refusing to operate on '/'"},
        {"//", "Refusing to operate on '/'"},
        {"~/x", ""},
        {"~", ""},
        {"~velmora-no-such-user/x",
         "Refusing to operate on non-absolute path: ~velmora-no-such-user/x"},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(verdict(p), expected) << p;
}

TEST_F(PathSafety, RelativePathIsJudgedAgainstTheWorkingDirectory) {
    {
        // The inner block ends this change of directory before the next one is made, so the two
        // never nest.
        ScopedCwd cwd(home_);
        EXPECT_EQ(verdict("kitty"), "");
    }
    ScopedCwd cwd(tree_ / "shared");
    EXPECT_EQ(verdict("kitty"),
              "Refusing to operate outside $HOME: " + (tree_ / "shared/kitty").string());
}

TEST_F(PathSafety, OtherUsersTildeAndExplicitHome) {
    EXPECT_EQ(verdict("~root/x"), "Refusing to operate outside $HOME: /root/x");
    // The table refuses this same path under the default home; the explicit one replaces $HOME for
    // this call.
    EXPECT_EQ(verdict(tree_ / "shared/waybar", tree_ / "shared"), "");
    // The home directory is normalised too: a link to it is the same home.
    EXPECT_EQ(verdict(home_ / ".config", tree_ / "home/user/cfg-link/.."), "");
}

TEST_F(PathSafety, ComparisonIsCaseSensitive) {
    fs::path upper = tree_ / "home/USER/x";
    EXPECT_EQ(verdict(upper), "Refusing to operate outside $HOME: " + upper.string());
}

TEST_F(PathSafety, NormalizeFallsBackToThePathAsGiven) {
    EXPECT_EQ(_normalize("~velmora-no-such-user"), fs::path("~velmora-no-such-user"));
    // The two links point at each other, so resolving them never reaches an end; the whole path,
    // trailing /x included, comes back unchanged.
    tree_.symlink(tree_ / "loop-b", "loop-a");
    tree_.symlink(tree_ / "loop-a", "loop-b");
    EXPECT_EQ(_normalize(tree_ / "loop-a/x"), tree_ / "loop-a/x");
    EXPECT_EQ(_normalize("~/a/./b/.."), home_ / "a");
}

// What cannot be normalised cannot be shown to lie inside the home directory.
TEST_F(PathSafety, RefusesWhatCannotBeNormalised) {
    // Here the loop lies under home_, so its spelling alone would pass.
    tree_.symlink(home_ / "loop-b", "home/user/loop-a");
    tree_.symlink(home_ / "loop-a", "home/user/loop-b");
    const std::string outside = "Refusing to operate outside $HOME: ";
    EXPECT_EQ(verdict(home_ / "loop-a"), outside + (home_ / "loop-a").string());
    EXPECT_EQ(verdict(home_ / "loop-a/x"), outside + (home_ / "loop-a/x").string());
    // As given, "~/…" is not absolute.
    EXPECT_EQ(verdict("~/loop-b/x/.."), "Refusing to operate on non-absolute path: ~/loop-b/x/..");
    // A home that cannot be normalised holds nothing.
    EXPECT_EQ(verdict(home_ / ".config", home_ / "loop-a"), outside + (home_ / ".config").string());
    // By spelling loop-a/x is below loop-a, yet a shared prefix that cannot be resolved does not
    // count as containment.
    EXPECT_EQ(verdict(home_ / "loop-a/x", home_ / "loop-a"),
              outside + (home_ / "loop-a/x").string());
}

// Moving or deleting an entry itself: the home directory is never that entry.
TEST_F(PathSafety, TargetGuardRefusesTheHomeItself) {
    // Cases without a home of their own get home_ explicitly, while the "~" row still relies on
    // the fixture's HOME.
    const auto target_verdict = [this](const fs::path& p,
                                       const std::optional<fs::path>& home = std::nullopt) {
        try {
            assert_safe_target(p, home ? *home : home_);
            return std::string();
        } catch (const UnsafePathError& e) {
            return std::string(e.what());
        }
    };
    const std::string itself = "Refusing to operate on $HOME itself: " + home_.string();
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {home_, itself},
        {home_ / ".", itself},
        {"~", itself},
        {home_ / ".config/..", itself},
        {tree_ / "home/user/cfg-link/..", itself},
        {home_ / ".config", ""},
        {home_ / ".config/hypr", ""},
        {tree_ / "home", "Refusing to operate outside $HOME: " + (tree_ / "home").string()},
        {"/", "Refusing to operate on '/'"},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(target_verdict(p), expected) << p;
    // The refusal follows the home passed in: shared lies outside the fixture's $HOME, yet is
    // refused as the home itself.
    EXPECT_EQ(target_verdict(tree_ / "shared", tree_ / "shared"),
              "Refusing to operate on $HOME itself: " + (tree_ / "shared").string());
}

}  // namespace
}  // namespace velmora::path_safety
