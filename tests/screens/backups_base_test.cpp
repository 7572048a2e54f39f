// The backups screen shows what the base store of installed contents costs on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "logic/base_store.hpp"
#include "logic/run_lock.hpp"
#include "screens/backups.hpp"
#include "support/test_env.hpp"
#include "tui/app.hpp"
#include "tui/pilot.hpp"

namespace velmora::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Pushes the screen twice over one temporary home, first with nothing stored and then with one
// file of 10000 bytes. Both variables point into the temporary tree before the state directory is
// looked up.
TEST(BackupsScreen, ShowsTheBaseStoresSizeOnlyWhenItHoldsSomething) {
    velmora::testing::TempTree tmp;
    const fs::path home = tmp.mkdir("home");
    velmora::testing::ScopedEnv env_home{"HOME", home.string()};
    velmora::testing::ScopedEnv env_state{"XDG_STATE_HOME", (home / ".local/state").string()};
    // The empty pass has to come first, because the file written in the second pass stays in the
    // tree until the test ends.
    for (const bool stored : {false, true}) {
        if (stored)
            tmp.write(base_store::dir(run_lock::state_dir(default_host())) / std::string(32, 'b'),
                      std::string(10000, 'x'));
        tui::App app;
        app.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");
        std::optional<tui::Pilot> pilot(app);
        app.push_screen(std::make_unique<BackupsScreen>(false));
        pilot->settle();
        const std::string text = pilot->screen_text();
        if (stored)
            EXPECT_THAT(text, HasSubstr("Base store of installed contents (merges on upgrade): "));
        else
            EXPECT_THAT(text, Not(HasSubstr("Base store")));
        // Destroys the pilot while the app it was built on still exists; both are made anew in the
        // next pass.
        pilot.reset();
    }
}

}  // namespace
}  // namespace velmora::screens
