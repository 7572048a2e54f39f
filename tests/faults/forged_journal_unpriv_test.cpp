// The journal lives in the user's home and anyone can write it: a forged record must never
// make undo move, delete or overwrite the user's files. Each forged journal is undone for
// real as the unprivileged user, in a home full of the user's own files, and the home (and
// a directory outside it) must come out byte for byte as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fsops/fsops.hpp"
#include "logic/atomic_replace.hpp"
#include "logic/copy_ops.hpp"
#include "logic/journal.hpp"
#include "logic/run_lock.hpp"
#include "logic/undo.hpp"
#include "os/utils.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"
#include "text/files.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::diff_snapshots;
using testing::read_text;
using testing::snapshot_tree;
using testing::TempTree;

class ForgedJournal : public ::testing::Test {
  protected:
    const fs::path home = default_host().home_dir();
    // The machine the runs and undos are on: the directories at their defaults under the home.
    testing::FakeHost host{home};
    const fs::path cfg = home / ".config";
    const fs::path state = home / ".local/state/velmora_tui";
    const fs::path runs = journal::runs_dir(state);
    const fs::path kept = state / "saved/20270101-000000/1-kitty.conf";  // a real kept copy
    TempTree elsewhere;                                                  // outside the home
    std::vector<std::string> out;

    void SetUp() override {
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        ASSERT_EQ(run_lock::state_dir(default_host()), state);
    }

    // A fresh home holding the user's files, links out of the configuration root and the
    // state directory, and a state directory with one kept copy and no journal.
    void user_home() {
        fs::create_directories(home);  // an undo that removed it fails its case, not the rest
        for (const auto& e : fs::directory_iterator(home)) fs::remove_all(e.path());
        const auto write = [&](const fs::path& p, const std::string& text) {
            fs::create_directories(p.parent_path());
            text::write_config_file(p, text);
        };
        write(cfg / "hypr/hyprland.conf", "my hyprland\n");
        write(cfg / "kitty/kitty.conf", "my kitty\n");
        write(home / "Documents/notes.txt", "my notes\n");
        write(home / "Documents/sub/deep.txt", "deep\n");
        write(home / ".ssh/id_ed25519", "secret key\n");
        write(home / ".bashrc", "my bashrc\n");
        write(home / "Pictures/wallpapers/mine.png", "my picture\n");
        write(home / "dots/config/hypr/hyprland.conf", "dots hyprland\n");
        write(kept, "kitty before\n");
        fs::create_symlink(home / "Documents", cfg / "docs");  // leads out
        fs::create_symlink(home / ".ssh/id_ed25519", state / "saved/20270101-000000/2-key");
        fs::create_symlink("notes.txt", home / "Documents/my-link");
        fs::create_symlink(cfg / "loop-b", cfg / "loop-a");
        fs::create_symlink(cfg / "loop-a", cfg / "loop-b");
        if (!fs::exists(elsewhere / "precious"))
            elsewhere.write("precious/file", "keep me\n");
    }

    // Everything of the user's: the home without the undo's own journal and lock, and the
    // directory outside it.
    testing::TreeSnapshot snap() const {
        auto s = snapshot_tree(
            home, {".local/state/velmora_tui/runs", ".local/state/velmora_tui/run.lock",
                   ".local/state/velmora_tui/sequence"});
        for (const auto& [k, v] : snapshot_tree(elsewhere.root())) s["<elsewhere>/" + k] = v;
        return s;
    }

    undo::Options options() {
        out.clear();
        return {.dry_run = false,
                .out = [this](const std::string& l) { out.push_back(l); },
                .host = host};
    }
    bool said(const std::string& start) const {
        for (const auto& l : out)
            if (l.starts_with(start))
                return true;
        return false;
    }
};

TEST_F(ForgedJournal, ARecordNamingWhatNoRunMakesIsRefusedAndNothingMoves) {
    struct Case {
        std::string type;
        std::map<std::string, std::string> fields;              // after "~": the home
        std::string refused;                                    // the field the refusal names
        std::optional<std::string> config_root = std::nullopt;  // below the home
    };
    const std::string key = "~/.local/state/velmora_tui/saved/20270101-000000/2-key";
    const std::string saved = "~/.local/state/velmora_tui/saved/20270101-000000/1-kitty.conf";
    const std::vector<Case> cases = {
        {"partial", {{"path", "~"}}, "path"},
        {"partial", {{"path", "~/Documents"}}, "path"},
        {"partial", {{"path", "~/.config/../Documents"}}, "path"},
        {"partial", {{"path", "~/.config/kitty"}}, "path"},
        {"partial", {{"path", "~/.config/docs/sub"}}, "path"},
        {"backup", {{"from", "~"}, {"to", "~/.config/hypr"}}, "from"},
        {"backup", {{"from", "~/.config/hypr"}, {"to", "~/Documents"}}, "to"},
        {"backup", {{"from", "~/.config"}, {"to", "~/Documents/sub"}}, "from"},
        {"backup", {{"from", "~/dots"}, {"to", "~/Documents/sub"}}, "from", "dots/config"},
        {"backup", {{"from", "~/.config/hypr"}, {"to", "<elsewhere>/precious"}}, "to"},
        {"backup",
         {{"from", "~/.config/docs/notes.txt"}, {"to", "~/.config/kitty/kitty.conf"}},
         "from"},
        {"installed", {{"path", "~"}}, "path"},
        {"installed", {{"path", "~/dots"}}, "path", "dots/config"},
        {"installed", {{"path", "~/Documents"}}, "path"},
        {"installed", {{"path", "<elsewhere>/precious"}}, "path"},
        {"installed", {{"path", "~/.config/docs/notes.txt"}}, "path"},
        {"installed", {{"path", "~/.config/loop-a/x"}}, "path"},
        {"edited", {{"path", "~/Documents/notes.txt"}, {"saved", saved}}, "path"},
        {"edited",
         {{"path", "~/.config/kitty/kitty.conf"}, {"saved", "~/.ssh/id_ed25519"}},
         "saved"},
        {"edited", {{"path", "~/.config/kitty/kitty.conf"}, {"saved", key}}, "saved"},
        {"removed",
         {{"path", "~/.config/hypr/gone.conf"}, {"saved", "~/.ssh/id_ed25519"}},
         "saved"},
        {"removed", {{"path", "~/Documents/new.txt"}, {"saved", saved}}, "path"},
        {"removed", {{"path", "~/.bashrc.d"}, {"link", "/etc"}}, "path"},
        {"link", {{"path", "~/Documents/my-link"}, {"target", "notes.txt"}}, "path"},
        {"link", {{"path", "~/.config/docs/my-link"}, {"target", "notes.txt"}}, "path"},
    };
    const auto expand = [&](const std::string& v) {
        if (v == "~")
            return home.string();
        if (v.starts_with("~/"))
            return (home / v.substr(2)).string();
        if (v.starts_with("<elsewhere>"))
            return elsewhere.root().string() + v.substr(11);
        return v;
    };
    for (const Case& c : cases) {
        user_home();
        host.config = c.config_root ? home / *c.config_root : cfg;
        const auto before = snap();
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& [k, v] : c.fields) fields[k] = expand(v);
        std::string id;
        {
            journal::Journal j("install", {}, runs, host);
            // Forged as anyone can: a line of the record's kind appended to the journal.
            nlohmann::ordered_json line = {{"v", journal::kSchemaVersion}, {"type", c.type}};
            for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
            std::ofstream(j.file(), std::ios::app) << line.dump() << "\n";
            j.end("done");
            id = j.id();
        }
        const std::string what = c.type + " " + fields.dump();

        EXPECT_FALSE(undo::undo_run(id, options(), runs)) << what;
        EXPECT_EQ(diff_snapshots(before, snap()), std::vector<std::string>{}) << what;
        const std::string path = fields[c.refused];
        EXPECT_TRUE(said("[ERROR] - Refusing the journal's " + c.type + " record for " + path +
                         " (" + c.refused + "): "))
            << what << "\n"
            << ::testing::PrintToString(out);
        EXPECT_TRUE(said("[ERROR] The undo of run " + id + " ended with 1 error(s).")) << what;
    }
}

// A record that names a place a run writes may still name the user's own entry there: what
// undo takes away is moved into saved/, never deleted.
TEST_F(ForgedJournal, WhatAnAcceptedRecordTakesAwayIsKeptNotDeleted) {
    user_home();
    fs::create_symlink("hypr", cfg / "mylink");
    std::string id;
    {
        journal::Journal j("install", {}, runs, host);
        j.installed(cfg / "kitty", false);
        j.link(cfg / "mylink", "hypr");
        j.end("done");
        id = j.id();
    }
    ASSERT_TRUE(undo::undo_run(id, options(), runs)) << ::testing::PrintToString(out);
    EXPECT_FALSE(fs::exists(cfg / "kitty"));
    EXPECT_FALSE(fs::is_symlink(cfg / "mylink"));
    bool link_kept = false, kitty_kept = false;
    for (const auto& e : fs::recursive_directory_iterator(state / "saved")) {
        if (e.is_symlink() && fs::read_symlink(e.path()) == "hypr")
            link_kept = true;
        else if (e.path().filename() == "kitty.conf" && read_text(e.path()) == "my kitty\n")
            kitty_kept = true;
    }
    EXPECT_TRUE(link_kept) << ::testing::PrintToString(out);
    EXPECT_TRUE(kitty_kept) << ::testing::PrintToString(out);
}

// What a real run writes in each place it writes still undoes completely.
TEST_F(ForgedJournal, ALegitimateJournalStillUndoesFully) {
    user_home();
    const fs::path stage = elsewhere.mkdir("stage");
    elsewhere.write("stage/kitty/kitty.conf", "new kitty\n");
    elsewhere.write("stage/wezterm.lua", "new wezterm\n");
    elsewhere.write("stage/mine.png", "shipped picture\n");
    const fs::path themes = home / ".local/share/rofi/themes";
    fs::create_directories(cfg / "wezterm");
    const auto before = snap();
    std::string id;
    {
        journal::Journal j("install", {}, runs, host);
        const RunContext run = context_on(host, state, {}, &j);
        copy_ops::copy_config_dir(run, "kitty", stage, cfg);  // a backup beside, a temporary
        atomic_replace::replace_file(run, stage / "wezterm.lua", cfg / "wezterm/wezterm.lua", 0644);
        atomic_replace::replace_file(run, stage / "mine.png",
                                     home / "Pictures/wallpapers/mine.png");
        journal::before_edit(&j, cfg / "hypr/hyprland.conf");
        text::write_config_file(cfg / "hypr/hyprland.conf", "edited\n");
        journal::note_link(&j, themes / "x.rasi", (cfg / "rofi/themes/x.rasi").string());
        fs::create_directories(themes);
        fs::create_symlink(cfg / "rofi/themes/x.rasi", themes / "x.rasi");
        j.end("done");
        id = j.id();
    }
    ASSERT_NE(snap(), before);

    ASSERT_TRUE(undo::undo_run(id, options(), runs)) << ::testing::PrintToString(out);
    EXPECT_FALSE(said("[ERROR]")) << ::testing::PrintToString(out);
    // Only what undo keeps of the run's versions is new (under saved/), and the themes
    // directory the test made.
    std::vector<std::string> left;
    for (const std::string& d : diff_snapshots(before, snap()))
        if (d.find(".local/state/velmora_tui/saved/") == std::string::npos &&
            d.find(".local/share") == std::string::npos)
            left.push_back(d);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(read_text(cfg / "kitty/kitty.conf"), "my kitty\n");
    EXPECT_EQ(read_text(home / "Pictures/wallpapers/mine.png"), "my picture\n");
    EXPECT_FALSE(fs::is_symlink(themes / "x.rasi"));
}

}  // namespace
}  // namespace velmora
