// sudo_allowed = false (answers with sudo = "skip"): neither the authentication nor any
// privileged step runs sudo or asks for a password; each says in the log what it skipped.
// The programs are a fake host's, whose sudo would succeed without a password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host.hpp"
#include "support/install_config.hpp"
#include "support/scripted_password_prompt.hpp"
#include "support/tee_log.hpp"
#include "support/test_env.hpp"

namespace velmora::orchestrator {
namespace {

using testing::FakeHost;
using testing::ScriptedPrompt;
using testing::TeeLog;

TEST(SudoSkipped, NoSudoCallNoQuestionAndANote) {
    TeeLog rec;
    FakeHost host(rec.tree / "home");
    host.install("sudo");  // would succeed without a password: still never called
    // The host is handed over by address, so it has to stay alive for as long as the orchestrator
    // makes calls.
    rec.orch.host = &host;
    rec.orch.sudo_allowed = false;
    ScriptedPrompt prompt;
    // A skipped authentication returns false, the same result as a refused one, so callers cannot
    // take it for permission.
    EXPECT_FALSE(rec.orch._pre_authenticate_sudo(rec.sink.log, prompt.fn()));
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"cp", "a", "b"}, rec.sink.log, prompt.fn(),
                                        "apply wallpaper as SDDM background"));
    // Without a description the note falls back to the command line itself, with the argument that
    // contains a space put in quotes so it reads as one word.
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"sed", "-i", "s/a b/c/", "f"}, rec.sink.log, prompt.fn()));
    EXPECT_TRUE(host.calls_of("sudo").empty());
    EXPECT_TRUE(prompt.labels.empty());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{
                             "[NOTE] Sudo skipped: this run makes no privileged changes.",
                             "[NOTE] Skipped without sudo: apply wallpaper as SDDM background",
                             "[NOTE] Skipped without sudo: sed -i 's/a b/c/' f",
                         }));
}

TEST(SudoSkipped, AllowedByDefault) {
    TeeLog rec;
    FakeHost host(rec.tree / "home");
    host.install("sudo");
    rec.orch.host = &host;
    // sudo_allowed is left untouched here. No prompt is passed, and -n goes in front of the
    // command, which makes sudo fail rather than ask for a password.
    EXPECT_TRUE(rec.orch._run_sudo_cmd({"true"}, rec.sink.log));
    EXPECT_EQ(host.calls_of("sudo"), (std::vector<std::string>{"-n true"}));
}

TEST(SudoSkipped, FinalizeLeavesTheLoginThemesAlone) {
    testing::TempTree tree{testing::TempTree::Under::home};  // where the path guard allows
    FakeHost host(tree.root());
    host.install("hostnamectl", {"  Chassis: desktop"});
    host.install("xdg-user-dir", {(tree / "Pictures").string()});
    host.install("sudo");
    // Both themes start on a 24h clock but in different shapes: one has only the active 24h line,
    // the other also carries a commented-out 12h line. That is why their expected notes differ.
    const std::string sorrel = "clockFormat=\"HH:mm\"\n";
    const std::string marlow = "## HourFormat=\"hh:mm AP\"\nHourFormat=\"HH:mm\"\n";
    tree.write("sddm/sorrel_2/theme.conf", sorrel);
    tree.write("sddm/marlow_2/theme.conf", marlow);
    tree.write(".config/hypr/wallpaper_effects/.wallpaper_current", "png");
    InstallerOrchestrator orch{default_host(), tree / "repo"};
    orch.host = &host;
    // Theme files are looked up below this root, so the test works on its own copies instead of
    // the system's themes.
    orch.sddm_themes_root = tree / "sddm";
    orch.sudo_allowed = false;
    InstallConfig cfg = testing::install_config();
    // Asking for 12h gives both themes something to change. Unchanged files below then show that
    // the edits were skipped, not that none were needed.
    cfg.clock_24h = false;
    std::vector<std::string> lines;
    orch._finalize_post_copy(
        orch._context(cfg, {.log = [&](const std::string& l) { lines.push_back(l); },
                            .prompt_confirm = [](const std::string&, const std::string&,
                                                 const std::string&, bool) { return false; }}),
        tree / ".config");
    EXPECT_TRUE(host.calls_of("sudo").empty());
    EXPECT_EQ(testing::read_text(tree / "sddm/sorrel_2/theme.conf"), sorrel);
    EXPECT_EQ(testing::read_text(tree / "sddm/marlow_2/theme.conf"), marlow);
    std::vector<std::string> notes;
    for (const auto& l : lines) {
        // Finding the prefix at position 0 is a starts-with test; the prefix is 29 characters
        // long, so substr(29) leaves just the description.
        if (l.rfind("[NOTE] Skipped without sudo: ", 0) == 0) {
            notes.push_back(l.substr(29));
        }
    }
    // One note for the wallpaper and two for each theme make five, and their order is checked as
    // well. In marlow_2 the 12h line is updated before the 24h one is disabled; in sorrel_2 the
    // old line is disabled first and a new one added.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "apply wallpaper as SDDM background",
                         "update 12h clock format in marlow_2",
                         "disable 24h clock format in marlow_2",
                         "disable 24h clock format in sorrel_2",
                         "add 12h clock format in sorrel_2",
                     }));
}

}  // namespace
}  // namespace velmora::orchestrator
