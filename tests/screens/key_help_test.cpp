// `?` and F1 open the keys of the screen in front, drawn from that screen's bindings;
// escape or `?` closes the overlay, and the screen below gets no key meanwhile.
#include <gtest/gtest.h>

#include "screens/config.hpp"
#include "screens/menu.hpp"
#include "support/installer_fixture.hpp"
#include "tui/key_help.hpp"

namespace velmora::screens {
namespace {

using velmora::testing::InstallerHarness;

env_probe::ProbeResult arch() {
    return {.distro_id = "arch",
            .distro_like = {},
            .keyboard_layout = "us",
            .express_supported = true,
            .has_nvim = true,
            .has_vim = false};
}

// Every described binding of the screen is a row of the overlay, keys and all.
void expect_overlay_lists(InstallerHarness& h, const tui::Screen& screen) {
    ASSERT_NE(h.top_as<tui::KeyHelpScreen>(), nullptr);
    const std::string text = h.pilot().screen_text();
    for (const tui::KeyHelpRow& row : tui::key_help_rows(screen.bindings())) {
        EXPECT_NE(text.find(row.keys), std::string::npos) << row.keys;
        EXPECT_NE(text.find(row.description), std::string::npos) << row.description;
    }
    EXPECT_NE(text.find("Ctrl+C"), std::string::npos) << "the application's keys too";
}

TEST(KeyHelp, QuestionMarkAndF1OpenTheKeysOfTheScreenInFront) {
    for (const char* key : {"?", "f1"}) {
        InstallerHarness h(false, std::nullopt, false, std::nullopt, {100, 30});
        h.answer(arch());
        tui::Screen& menu = h.top();
        ASSERT_NE(dynamic_cast<MenuScreen*>(&menu), nullptr);
        h.pilot().press(key);
        expect_overlay_lists(h, menu);
        h.pilot().press("j");  // not for the menu below
        EXPECT_NE(h.top_as<tui::KeyHelpScreen>(), nullptr);
        h.pilot().press(key);
        EXPECT_EQ(&h.top(), &menu);
    }
}

TEST(KeyHelp, TheFormsKeysAndEscapeCloses) {
    InstallerHarness h(false, RunMode::install, false, std::nullopt, {100, 30});
    h.answer(arch());
    tui::Screen& form = h.top();
    h.pilot().press("f1");
    expect_overlay_lists(h, form);
    EXPECT_NE(h.pilot().screen_text().find("Toggle/Select"), std::string::npos);
    h.pilot().press("escape");
    EXPECT_EQ(&h.top(), &form) << "escape closed the overlay only";
}

TEST(KeyHelp, FooterFromTheSameTable) {
    std::vector<tui::Binding> b = {{"j", "down", "Down", {}},
                                   {"down", "down", "Down", {}},
                                   {"pagedown", "page", "Page down", {}},
                                   {"x", "hidden", "", {}}};
    EXPECT_EQ(tui::key_footer(b, {"down", "page"}), "j/Down: Down • PgDn: Page down");
    const auto rows = tui::key_help_rows(b);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].keys, "j, Down");
}

}  // namespace
}  // namespace velmora::screens
