// The --backups browser: runs as groups with their backups under them, the cursor row
// always in view (keys, paging, wheel, clicks) at 80x24 with 20 runs of 14 backups each,
// the totals and what a delete frees, and actions confirmed with a sentence naming what
// moves where. A real delete removes only the chosen backup (checksummed snapshot).
#include "screens/backups.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/environment.hpp"
#include "fsops/fsops.hpp"
#include "logic/copy_ops.hpp"
#include "logic/journal.hpp"
#include "screens/confirm.hpp"
#include "support/frames.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"
#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::screens {
namespace {

namespace fs = std::filesystem;
using backup_catalog::BackupItem;
using backup_catalog::RunItem;

// Reads the stylesheet from the source tree in one go, because Browser hands it to add_stylesheet
// as text. A file that cannot be opened gives an empty string here, not an error.
std::string shipped_stylesheet() {
    std::ifstream in(fs::path(VELMORA_SOURCE_DIR) / "src" / "installer");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// 2026-12-20 12:00 UTC: the ages count to it.
constexpr std::time_t kNow = 1797768000;

// `runs` runs (newest first, a day apart) of `per_run` backups each, under $HOME/.config.
std::vector<RunItem> sample_runs(int runs, int per_run) {
    // The dialog test uses the same fallback, so both agree on the home directory when HOME is
    // unset.
    const fs::path home = environment::variable("HOME").value_or("/home/user");
    std::vector<RunItem> out;
    for (int r = 0; r < runs; ++r) {
        // Two neighbouring runs share a day: r = 0 and 1 give 20, r = 2 and 3 give 19, and r = 19
        // gives 11. The day thus keeps two digits for the 20 runs used here.
        const int day = 20 - r / 2;
        // The index picks the variant: r = 0, 3, 6 and so on are upgrades, run 1 failed and run 2
        // is undone. Tests look these runs up by position, so changing the pattern changes what
        // they must expect.
        RunItem run{
            .id = "202612" + std::to_string(day) + "-1" + std::to_string(r % 10) + "0000",
            .time = "2026-12-" + std::to_string(day) + "T1" + std::to_string(r % 10) + ":00:00Z",
            .mode = r % 3 == 0 ? "upgrade" : "express",
            .outcome = r == 1 ? "failed" : "done",
            .undone = r == 2,
            .backups = {}};
        for (int b = 0; b < per_run; ++b) {
            const std::string name = "app" + std::to_string(b);
            // The size grows with both indexes, which lets a test tell backups apart by what they
            // free: b = 0 in run 0 is 1024 bytes, and b = 13 in run 19 is 1024 * 14 * 20 = 286720
            // bytes, or 280.0 KiB.
            run.backups.push_back(
                BackupItem{.path = home / ".config" / (name + "-backup-run" + std::to_string(r)),
                           .original = home / ".config" / name,
                           .size = static_cast<std::uintmax_t>(1024 * (b + 1) * (r + 1)),
                           .made = kNow - 3600 * (r + 1)});
        }
        out.push_back(std::move(run));
    }
    return out;
}

// An app and its pilot with the backups screen already pushed and settled, so a test can press
// keys at once.
struct Browser {
    explicit Browser(tui::Size size, BackupsOptions options = {}, bool dry_run = false)
        : pilot(app, size, true) {
        app.add_stylesheet(shipped_stylesheet(), "installer");
        // The sample runs fill in when the caller gave neither runs nor a state directory. The
        // delete test passes a state directory and so works on journals it wrote itself.
        if (!options.runs && !options.state) {
            options.runs = sample_runs(20, 14);
        }
        // Zero counts as unset. A fixed time keeps the ages on screen the same on whatever day the
        // tests run.
        if (options.now == 0) {
            options.now = kNow;
        }
        app.push_screen(std::make_unique<BackupsScreen>(dry_run, std::move(options)));
        pilot.settle();
    }
    // Looks the list up on each call, so a test can ask again after an action has changed the
    // screen.
    BackupList& list() { return pilot.query<BackupList>("runs"); }
    // The cursor's row is on screen, drawn in reverse video.
    void expect_cursor_shown() {
        BackupList& l = list();
        // The cursor must lie in the half-open range from top to top + view_rows. This is asserted
        // before the difference of the two is turned into a screen line below.
        ASSERT_GE(l.cursor(), l.top());
        ASSERT_LT(l.cursor(), l.top() + static_cast<std::size_t>(l.view_rows()));
        const tui::Canvas& c = *pilot.terminal().last_frame();
        const tui::Rect r = l.content_region();
        // Converts the list row to a screen line: with top 40 and cursor 50 it is the eleventh
        // line of the content region.
        const int y = r.y + static_cast<int>(l.cursor() - l.top());
        EXPECT_TRUE(c.at(r.x, y).style.reverse) << "row " << l.cursor();
        // Comparing just the start of the row lets it match even when its end is cut at the right
        // edge.
        const std::string text = l.row_text(l.cursor()).substr(0, 20);
        EXPECT_NE(c.row_text(y).find(text), std::string::npos) << c.row_text(y);
    }
    // Declared before pilot, because members are initialized in declaration order and the pilot is
    // built on app. Destruction runs the other way, so the pilot goes first.
    tui::App app;
    tui::Pilot pilot;
};

// Each run takes one heading row and 14 backup rows, so run r has its heading at row 15 * r and
// the whole list has 300 rows.
TEST(BackupsBrowser, RunsAsGroupsWithTotals) {
    Browser b({80, 24});
    BackupList& l = b.list();
    ASSERT_EQ(l.rows().size(), 20u * 15u);
    EXPECT_FALSE(l.rows()[0].backup.has_value()) << "a run heads its group";
    EXPECT_EQ(l.rows()[1].backup, 0u);
    const std::string text = b.pilot.screen_text();
    EXPECT_NE(text.find("20 runs, 280 backups taking"), std::string::npos) << text;
    EXPECT_NE(text.find("2026-12-20 10:00 UTC  upgrade  done  · 14 backups"), std::string::npos);
    // Row 15 heads run 1, the failed one, and row 30 heads run 2, the undone one.
    EXPECT_NE(l.row_text(15).find("failed"), std::string::npos);
    EXPECT_NE(l.row_text(30).find("(undone)"), std::string::npos);
    // From the heading in row 0 one step reaches app0 of run 0, whose 1024 bytes show as 1.0 KiB.
    b.pilot.press("down");
    EXPECT_NE(b.pilot.screen_text().find("Made from ~/.config/app0 · Delete frees 1.0 KiB"),
              std::string::npos);
}

TEST(BackupsBrowser, TheCursorRowStaysInViewWhateverMovesIt) {
    for (const tui::Size size : {tui::Size{80, 24}, tui::Size{120, 40}}) {
        Browser b(size);
        BackupList& l = b.list();
        b.pilot.press("end");
        EXPECT_EQ(l.cursor(), l.rows().size() - 1);
        b.expect_cursor_shown();
        EXPECT_NE(b.pilot.screen_text().find("app13-backup-run19"), std::string::npos);
        b.pilot.press("home");
        EXPECT_EQ(l.cursor(), 0u);
        b.expect_cursor_shown();
        // The 40 presses make 8 pages and 32 single steps, with the view checked after each one.
        for (int i = 0; i < 40; ++i) {
            b.pilot.press(i % 5 == 0 ? "pagedown" : "j");
            b.expect_cursor_shown();
        }
        const std::size_t before = l.cursor();
        b.pilot.press("pageup");
        // A page is one row less than the view, so one row of the old page stays in sight. The
        // exact difference needs a cursor at least that far from the first row, which the presses
        // above provide.
        EXPECT_EQ(l.cursor(), before - static_cast<std::size_t>(l.view_rows() - 1));
        b.expect_cursor_shown();
        b.pilot.press("tab");
        EXPECT_FALSE(l.current()->backup.has_value()) << "tab goes to the next run";
        b.expect_cursor_shown();
        b.pilot.scroll("runs", 3);
        b.expect_cursor_shown();
        // A click picks the row under it.
        const tui::Rect r = l.content_region();
        // The click is three lines below the region's top, so it must pick row top + 3 however far
        // the list is scrolled.
        b.pilot.click_at(r.x + 2, r.y + 3);
        EXPECT_EQ(l.cursor(), l.top() + 3);
        b.expect_cursor_shown();
    }
}

// The sample runs and the fixed time make the frame repeatable. The size is part of the frame's
// name, as in backups_end_80x24.
TEST(BackupsBrowser, ScrolledToItsEndAtBothSizes) {
    for (const tui::Size size : {tui::Size{80, 24}, tui::Size{120, 40}}) {
        Browser b(size);
        b.pilot.press("end");
        velmora::testing::expect_frame(
            *b.pilot.terminal().last_frame(),
            "backups_end_" + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
}

TEST(BackupsBrowser, ActionsAskWithASentenceNamingWhatMovesWhere) {
    Browser b({100, 30});
    const std::string home = environment::variable("HOME").value_or("/home/user");
    // The last row is app13 of run 19, which the delete and restore questions both name.
    b.pilot.press("end", "d");
    ASSERT_NE(dynamic_cast<ConfirmScreen*>(&b.app.screen()), nullptr);
    std::string text = b.pilot.screen_text();
    EXPECT_NE(text.find("Delete ~/.config/app13-backup-run19?"), std::string::npos) << text;
    EXPECT_NE(text.find("This frees 280.0 KiB and cannot be undone; ~/.config/app13 is not"),
              std::string::npos)
        << text;
    // Escape closes the delete question first, so that r reaches the browser with the cursor still
    // on the same row.
    b.pilot.press("escape", "r");
    text = b.pilot.screen_text();
    EXPECT_NE(text.find("Restore ~/.config/app13-backup-run19 to ~/.config/app13?"),
              std::string::npos)
        << text;
    // On a run's heading u asks about the whole run; home leads to run 0, an upgrade.
    b.pilot.press("escape", "home", "u");
    text = b.pilot.screen_text();
    EXPECT_NE(text.find("Undo the upgrade run of 2026-12-20 10:00 UTC?"), std::string::npos)
        << text;
    EXPECT_NE(text.find("~/.config/app0-backup-run0 → ~/.config/app0"), std::string::npos) << text;
    // The run has 14 backups, so the question spells out three and counts the other 11.
    EXPECT_NE(text.find("and 11 more backups"), std::string::npos) << text;
    b.pilot.press("escape");
    EXPECT_NE(dynamic_cast<BackupsScreen*>(&b.app.screen()), nullptr) << "cancelled";
}

TEST(BackupsBrowser, TheKeysOverlayAndTheFooterShareOneTable) {
    Browser b({100, 30});
    const std::string footer = b.pilot.query<tui::Static>("help").text();
    for (const tui::KeyHelpRow& row : tui::key_help_rows(b.app.screen().bindings())) {
        // Compares just the bindings that the footer describes. The second press of ? closes the
        // overlay, so the next round starts from the browser again.
        if (footer.find(": " + row.description) != std::string::npos) {
            b.pilot.press("?");
            EXPECT_NE(b.pilot.screen_text().find(row.description), std::string::npos);
            b.pilot.press("?");
        }
    }
    // The loop alone would pass with an empty footer, because no row would match; this fixed text
    // rules that out.
    EXPECT_NE(footer.find("d/Del: Delete"), std::string::npos) << footer;
}

// A real delete through the browser: the chosen backup goes, nothing else changes.
TEST(BackupsBrowser, DeletingTheLastBackupRemovesOnlyIt) {
    velmora::testing::TempTree tree{velmora::testing::TempTree::Under::home};
    const fs::path state = tree / ".local/state/velmora_tui";
    const fs::path config = tree.mkdir(".config");
    // The configuration root the catalog offers backups of.
    velmora::testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    // Writes differing content to both configuration directories before each copy, so that all
    // three runs have something of the user's to back up.
    for (int run = 0; run < 3; ++run) {
        tree.write("stage/kitty/kitty.conf", "new " + std::to_string(run) + "\n");
        tree.write("stage/foot/foot.ini", "new " + std::to_string(run) + "\n");
        tree.write(".config/kitty/kitty.conf", "mine " + std::to_string(run) + "\n");
        tree.write(".config/foot/foot.ini", "mine " + std::to_string(run) + "\n");
        // The context holds a pointer to the journal, so the journal must outlive both copies; end
        // then records the outcome.
        journal::Journal j("upgrade", {}, journal::runs_dir(state), default_host());
        const RunContext ctx = context_on(default_host(), state, {}, &j);
        ASSERT_TRUE(copy_ops::copy_config_dir(ctx, "kitty", tree / "stage", config));
        ASSERT_TRUE(copy_ops::copy_config_dir(ctx, "foot", tree / "stage", config));
        j.end("done");
    }
    Browser b({80, 24}, BackupsOptions{.state = state});
    BackupList& l = b.list();
    b.pilot.press("end");
    const BackupList::Row* row = l.current();
    ASSERT_TRUE(row && row->backup);
    // The row holds indexes: run into runs(), and backup into that run's backups. A heading has no
    // backup index, which the assertion above excludes. The path is copied because the delete
    // changes the list.
    const fs::path victim = l.runs()[row->run].backups[*row->backup].path;
    ASSERT_TRUE(fs::exists(victim));
    const auto rel = victim.lexically_relative(tree.root()).string();
    auto before = velmora::testing::snapshot_tree(tree.root(), {".local"});
    // Turns the snapshot into the expected result by dropping the chosen backup and what lies
    // below it. The slash in the prefix keeps a sibling whose name merely starts with the same
    // text.
    std::erase_if(before,
                  [&](const auto& e) { return e.first == rel || e.first.starts_with(rel + "/"); });

    b.pilot.press("d", "l");  // l: yes
    // Waits for both signs, the browser back on top and the freed size on screen, before looking
    // at the disk.
    ASSERT_TRUE(b.pilot.wait_until([&] {
        return dynamic_cast<BackupsScreen*>(&b.app.screen()) != nullptr &&
               b.pilot.screen_text().find("Freed") != std::string::npos;
    })) << b.pilot.screen_text();
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_EQ(velmora::testing::diff_snapshots(
                  before, velmora::testing::snapshot_tree(tree.root(), {".local"})),
              std::vector<std::string>{});
    // The list is one backup shorter now, so the cursor must have moved to the new last row
    // instead of pointing past it or jumping to the start.
    EXPECT_EQ(b.list().cursor(), b.list().rows().size() - 1) << "the cursor stays near the end";
}

}  // namespace
}  // namespace velmora::screens
