// The developer console: lines only when VELMORA_TUI_FEATURES contains devtools.
#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "tui/app.hpp"

namespace velmora::tui {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::TempTree;

// Sets the console's environment variables, builds an App under them, logs through it and then
// looks at the disk. The variables are set before each App is constructed, so it finds them in
// place when it starts. One test skips the App and asks only for the path the environment yields.
// The files lie in a temporary tree, which keeps the real state directory out of play.
TEST(ConsoleTest, WritesLinesWhenDevtoolsIsOn) {
    TempTree tmp;
    ScopedEnv features("VELMORA_TUI_FEATURES", "debug,devtools");
    // Nothing creates sub beforehand, so the console has to make the directory itself.
    ScopedEnv path("VELMORA_TUI_CONSOLE", (tmp / "sub/console.log").string());
    App app;
    EXPECT_TRUE(app.console().enabled());
    app.log_info("Starting Velmora Installer");
    app.log_info("  dry_run: False");
    app.log_warning("Failed to show distro warning: boom");
    EXPECT_EQ(velmora::testing::read_text(tmp / "sub/console.log"),
              "INFO: Starting Velmora Installer\nINFO:   dry_run: False\n"
              "WARNING: Failed to show distro warning: boom\n");
}

TEST(ConsoleTest, WritesNothingWhenOff) {
    TempTree tmp;
    // Three ways to be off: no value, an empty one, and a feature list that lacks devtools.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("debug")}) {
        ScopedEnv features("VELMORA_TUI_FEATURES", value);
        ScopedEnv path("VELMORA_TUI_CONSOLE", (tmp / "console.log").string());
        App app;
        EXPECT_FALSE(app.console().enabled());
        app.log_info("hello");
        app.log_warning("hello");
        EXPECT_FALSE(std::filesystem::exists(tmp / "console.log"));
    }
}

TEST(ConsoleTest, DefaultPathUnderTheStateDirectory) {
    TempTree tmp;
    {
        ScopedEnv console("VELMORA_TUI_CONSOLE", std::nullopt);
        ScopedEnv state("XDG_STATE_HOME", (tmp / "state").string());
        EXPECT_EQ(DevConsole::path_from_env(), tmp / "state/velmora_tui/console.log");
    }
    {
        // With neither variable given, the path falls back to .local/state under HOME.
        ScopedEnv console("VELMORA_TUI_CONSOLE", std::nullopt);
        ScopedEnv state("XDG_STATE_HOME", std::nullopt);
        ScopedEnv home("HOME", tmp.root().string());
        EXPECT_EQ(DevConsole::path_from_env(), tmp / ".local/state/velmora_tui/console.log");
    }
}

TEST(ConsoleTest, NeverWritesThroughALink) {
    TempTree tmp;
    const auto precious = tmp.write("thesis.txt", "my own words\n");
    tmp.mkdir("real-dir");
    // The file a link, and the file's directory a link.
    tmp.symlink(precious, "state/velmora_tui/console.log");
    // Here console.log itself is no link; following its parent would create real-dir/console.log.
    tmp.symlink(tmp / "real-dir", "linked-dir");
    ScopedEnv features("VELMORA_TUI_FEATURES", "devtools");
    for (const char* file : {"state/velmora_tui/console.log", "linked-dir/console.log"}) {
        ScopedEnv path("VELMORA_TUI_CONSOLE", (tmp / file).string());
        App app;
        app.log_info("hello");
    }
    // Both targets are checked after the loop: the linked file keeps its text and the linked
    // directory gains no file.
    EXPECT_EQ(velmora::testing::read_text(precious), "my own words\n");
    EXPECT_FALSE(std::filesystem::exists(tmp / "real-dir/console.log"));
}

}  // namespace
}  // namespace velmora::tui
