// The install manifest through real runs of the engine on the sample machine (a fake host
// whose throwaway home, state directory included, holds a copy of the sample checkout), as
// an ordinary user: what a run records, the dry run's preview of changes, the review of
// replaced edits, and pruning that keeps the only copy of the user's edits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/base_store.hpp"
#include "logic/change_preview.hpp"
#include "logic/edit_keeper.hpp"
#include "logic/edit_review.hpp"
#include "logic/journal.hpp"
#include "logic/manifest.hpp"
#include "logic/orchestrator.hpp"
#include "logic/run_lock.hpp"
#include "logic/undo.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using testing::install_config;
using testing::read_text;
using testing::RunRecorder;
using testing::SampleMachine;
using testing::TempTree;

// GoogleTest builds a new fixture object for each test, so every test starts with its own machine
// and home. A test chains calls to run() and edits files under cfg_root or the checkout between
// them. The runs are linked by what they leave on disk.
class ManifestRuns : public ::testing::Test {
  protected:
    // The declaration order matters: members are initialised from top to bottom, the references
    // below bind to parts of machine, and state is computed from its host before runs is computed
    // from state.
    SampleMachine machine;
    TempTree& tmp = machine.tree;
    const fs::path& home = machine.home;
    const fs::path& repo = machine.repo;
    const fs::path& cfg_root = machine.cfg_root;
    const fs::path state = run_lock::state_dir(machine.host);
    const fs::path runs = journal::runs_dir(state);

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no install is started
        // when the tests run as root.
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        machine.host.use_real("sudo");
        machine.host.use_real("git");
    }

    // Reads the file again on each call, so a manifest taken before a run stays as it was and can
    // be compared with the one loaded after it.
    std::optional<manifest::Manifest> current_manifest() const {
        return manifest::load(manifest::manifest_file(state));
    }

    // Takes back the newest run, as --undo does; true when done.
    bool undo_last() {
        // With no run left to undo, the && stops before the optional is dereferenced and the
        // result is false. Calling this twice steps back through two runs, newest first, as long
        // as each undo succeeds.
        const auto id = undo::last_undoable_run(runs);
        return id && undo::undo_run(
                         *id, undo::Options{.out = [](const std::string&) {}, .host = machine.host},
                         runs);
    }

    // A dry run logs its preview here (--preview) unless `preview_in_log` says otherwise;
    // `preview` receives the preview the engine kept.
    RunRecorder run(RunMode mode, bool dry = false, bool preview_in_log = true,
                    std::optional<change_preview::Preview>* preview = nullptr) {
        // The callbacks given to run_install below come from this recorder, so it has to live
        // until the run returns. The caller then reads the log from the returned object.
        RunRecorder rec;
        rec.confirm_fallback = true;  // Delete when pruning asks
        // Each call works with its own engine object, so whatever a later run knows about an
        // earlier one has to come from the files on the machine.
        InstallerOrchestrator orch = machine.orchestrator();
        orch.preview_in_log = preview_in_log;
        InstallConfig config = install_config({.run_mode = mode});
        config.dry_run = dry;
        orch.run_install(config, rec.log(), repo / "Copy-Logs" / "test.log", rec.set_step(),
                         rec.prompt_replace(), rec.prompt_confirm(), rec.prompt_password());
        // The engine object ends with this function, so its preview has to be copied out here if
        // the caller wants it.
        if (preview)
            *preview = orch.dry_run_preview;
        return rec;
    }

    // Lines logged after the plan's last line.
    static std::vector<std::string> after_plan(const RunRecorder& rec) {
        // The search goes backwards and base() gives the element just after the match. With the
        // lines "a", "[PLAN] x", "[PLAN] y", "b" it stops at "[PLAN] y" and the result is just
        // "b". With no plan line, rend().base() is begin() and the whole log comes back.
        auto last = std::find_if(rec.lines.rbegin(), rec.lines.rend(),
                                 [](const std::string& l) { return l.rfind("[PLAN] ", 0) == 0; });
        return {last.base(), rec.lines.end()};
    }

    // Collects contents by hash and without paths, so a test can ask whether a text survives
    // somewhere in home, be it live or in a backup.
    std::multiset<std::string> hashes_in_home() const {
        std::multiset<std::string> out;
        // The first path component decides: everything below the top-level Velmora directory is
        // left out, so a hash found here comes from a file elsewhere in home.
        for (const fs::path& rel : manifest::regular_files(home))
            if (rel.begin()->string() != "Velmora")
                out.insert(manifest::hash_file(home / rel));
        return out;
    }

    // The "-backup-" after the name keeps longer names apart: asking for "hypr" does not match
    // "hyprfoo-backup-1".
    std::vector<std::string> backups_of(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(cfg_root)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(name + "-backup-", 0) == 0)
                out.push_back(n);
        }
        // Directory iteration has no defined order. The tests take front() as the backup of the
        // earlier run, which relies on the rest of the name sorting by time.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ManifestRuns, AnInstallRecordsEveryFileItLeftAsInstalled) {
    run(RunMode::install);

    const auto m = current_manifest();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->config_root, cfg_root);
    // One install must leave exactly one run in the journal, and the manifest carries that run's
    // id, which ties the two records together.
    const auto ids = journal::list_runs(runs);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(m->run_id, ids.back());
    // The manifest exists twice, as the current one and as a copy named after the run. Later runs
    // replace the current one, while the copies are what the base store tests read to learn which
    // contents are still named.
    EXPECT_EQ(manifest::load(state / "manifests" / (ids.back() + ".json")), m);

    for (const char* rel : {"kitty/kitty.conf", "hypr/hyprland.conf", "waybar/Modules",
                            "ghostty/config", "btop/btop.conf"})
        EXPECT_TRUE(m->files.count(rel)) << rel;
    // Every entry is the file as it stands after the run: content, size and mode.
    for (const auto& [rel, e] : m->files) {
        const fs::path live = cfg_root / rel;
        ASSERT_TRUE(fs::is_regular_file(live)) << rel;
        EXPECT_EQ(manifest::hash_file(live), e.hash) << rel;
        EXPECT_EQ(fs::file_size(live), e.size) << rel;
        EXPECT_EQ(static_cast<unsigned>(fs::status(live).permissions()), e.mode) << rel;
    }
    // The same question through the manifest's own comparison: straight after an install, not one
    // file may count as edited.
    EXPECT_TRUE(manifest::edited_since(*m, cfg_root).empty());
}

// Nothing is installed beforehand, so there is no manifest to compare with. The preview can still
// count files by content, but it can't tell which ones the user edited, and its last line says so.
TEST_F(ManifestRuns, ADryRunPreviewsAfterThePlanAndWritesNoManifest) {
    const RunRecorder rec = run(RunMode::install, /*dry=*/true);
    EXPECT_FALSE(fs::exists(manifest::manifest_file(state)));
    const auto tail = after_plan(rec);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.front(), "Changes to your files");
    EXPECT_EQ(tail[1], "[NOTE] No install manifest from an earlier run; comparing contents only.");
    EXPECT_NE(std::find(tail.begin(), tail.end(),
                        "[INFO] - kitty: 2 new, 0 updated, 0 unchanged, 0 removed"),
              tail.end());
    EXPECT_EQ(tail.back(), "[NOTE] - Not known without an install manifest.");
    // Nothing of the preview sits before or among the plan lines.
    EXPECT_EQ(rec.index_of("Changes to your files"),
              static_cast<long>(rec.lines.size() - tail.size()));
}

TEST_F(ManifestRuns, WithoutPreviewInLogADryRunEndsWithItsPlanAndKeepsThePreview) {
    // A real install has to come first. Without its manifest the preview would have no record to
    // tell the edit on the next line from a shipped file.
    run(RunMode::install);
    tmp.write(cfg_root / "kitty/kitty.conf", "font_size 14\n");
    std::optional<change_preview::Preview> kept;
    const RunRecorder plain = run(RunMode::upgrade, /*dry=*/true, /*preview_in_log=*/false, &kept);
    // An empty tail means the last plan line is also the last line of the log. That the preview
    // was computed all the same is shown by the kept object below.
    EXPECT_TRUE(after_plan(plain).empty());
    EXPECT_EQ(plain.index_of("Changes to your files"), -1);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->edited, std::vector<std::string>{"kitty/kitty.conf"});
    EXPECT_EQ(kept->target_config_root, cfg_root);
    // --preview logs exactly what the screen shows.
    const RunRecorder logged = run(RunMode::upgrade, /*dry=*/true);
    // The two dry runs are separate engine runs, so this equality also needs the first one to have
    // left the files and the manifest as they were.
    EXPECT_EQ(after_plan(logged), change_preview::render(*kept));
}

TEST_F(ManifestRuns, ThePreviewNamesExactlyTheEditedFilesAndCountsAgainstHome) {
    run(RunMode::install);
    tmp.write(cfg_root / "kitty/kitty.conf", "font_size 14\n");
    tmp.write(cfg_root / "hypr/hyprland.conf", "# mine\n");
    // The manifest has no entry for this file and the checkout doesn't ship it. It must show up in
    // the removed count but not in the list of edited files.
    tmp.write(cfg_root / "kitty/extra.conf", "# a file of my own\n");
    // The checkout moves on: one file changes, one is new.
    tmp.write(repo / "config/kitty/kitty-theme.conf", "background #000000\n");
    tmp.write(repo / "config/kitty/new.conf", "# new in v2\n");

    const RunRecorder rec = run(RunMode::upgrade, /*dry=*/true);
    const auto tail = after_plan(rec);
    const std::vector<std::string> edited = {"Edited by you since the last install",
                                             "[INFO] - hypr/hyprland.conf",
                                             "[INFO] - kitty/kitty.conf"};
    ASSERT_GE(tail.size(), edited.size());
    // Comparing the last three lines as a block, heading included, proves that nothing else is
    // listed: neither extra.conf, which was not installed, nor kitty-theme.conf, which only the
    // checkout changed.
    EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()), edited);
    // The numbers follow from the writes above: new.conf is the new one, kitty.conf (edited in
    // home) and kitty-theme.conf (changed in the checkout) are the two updated, and extra.conf is
    // the one removed. Updated therefore means different from home, whichever side changed.
    EXPECT_NE(std::find(tail.begin(), tail.end(),
                        "[INFO] - kitty: 1 new, 2 updated, 0 unchanged, 1 removed"),
              tail.end());
    // Files the installer adapted and nobody touched since count as unchanged.
    const std::string fastfetch =
        "[INFO] - fastfetch: 0 new, 0 updated, " +
        std::to_string(manifest::regular_files(repo / "config/fastfetch").size()) +
        " unchanged, 0 removed";
    // The expected count is taken from the checkout's own fastfetch directory, so the test goes on
    // holding when files are added there.
    EXPECT_NE(std::find(tail.begin(), tail.end(), fastfetch), tail.end());
    // Files this machine's install renamed, made or left out count as they will be again.
    for (const std::string& l : tail) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The one updated file is the hyprland.conf edited above.
        if (l.rfind("[INFO] - hypr: ", 0) == 0) {
            EXPECT_EQ(l.rfind("[INFO] - hypr: 0 new, 1 updated,", 0), 0u) << l;
        }
        if (l.rfind("[INFO] - waybar: ", 0) == 0) {
            EXPECT_EQ(l.rfind("[INFO] - waybar: 0 new, 0 updated,", 0), 0u) << l;
            EXPECT_TRUE(l.ends_with(" unchanged, 0 removed")) << l;
        }
    }
}

// The preview trusts an installed file whose stat is the one the manifest recorded and
// reads every other: its answer is the one it gives reading every file, whatever happened
// to the file or to the recorded stat since.
struct StatCase {
    const char* name;
    // Changes the installed kitty.conf (`file`) and/or its manifest entry.
    std::function<void(const fs::path& file, manifest::Entry& e)> change;
    // The expected answer depends on content alone. A case that alters only the inode or the
    // recorded stat has false here.
    bool edited;  // kitty/kitty.conf then counts as edited
};

// Each case computes the preview twice from the same files and the same manifest, with only the
// last argument of compute() changed, and asks for equal results. The true call may rely on the
// recorded stat, the false call reads every file.
TEST_F(ManifestRuns, ThePreviewAnswersAlikeTrustingTheRecordedStatOrNot) {
    const StatCase cases[] = {
        {"untouched", [](const fs::path&, manifest::Entry&) {}, false},
        {"rewritten with its size and time put back",
         [](const fs::path& f, manifest::Entry&) {
             // The stat has to be taken before the rewrite, since the old times are put back from
             // it afterwards.
             const auto st = fsops::stat_of(f).value();
             std::string text = read_text(f);
             // Swaps one character for a different one, whatever the first was, so the content
             // surely changes while the size stays the same.
             text[0] = text[0] == '#' ? '!' : '#';
             std::ofstream(f, std::ios::trunc) << text;
             // Access and modification time can be set back like this, but the change time can't:
             // the kernel moves it forward on the write and on this call. It is the one recorded
             // value that still gives the rewrite away.
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         },
         true},
        {"replaced by another inode with the same bytes",
         [](const fs::path& f, manifest::Entry&) {
             // The new file has a new change time, and usually a new inode number, so its stat no
             // longer matches and it is read. The bytes equal the recorded hash, so the answer is
             // still not edited.
             const std::string text = read_text(f);
             fs::remove(f);
             std::ofstream(f, std::ios::trunc) << text;
         },
         false},
        {"recorded stat zero", [](const fs::path&, manifest::Entry& e) { e.ctime_ns = 0; }, false},
        {"recorded inode of another file", [](const fs::path&, manifest::Entry& e) { ++e.ino; },
         false},
    };
    run(RunMode::install);
    const fs::path file = cfg_root / "kitty/kitty.conf";
    const std::string installed = read_text(file);
    for (const StatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case did to the content, so each case starts from the installed
        // bytes and the cases don't depend on their order.
        std::ofstream(file, std::ios::trunc) << installed;
        // As an install long ago would have: every file stamped with its stat.
        manifest::Manifest m = current_manifest().value();
        // The manifest loaded here may be the one the previous case saved, with its altered stat.
        // Setting all three stat fields for every file clears that; hash and size stay as the
        // install recorded them.
        for (auto& [rel, e] : m.files) {
            const auto st = fsops::stat_of(cfg_root / rel, false).value();
            e.ino = st.st_ino;
            e.mtime_ns = static_cast<unsigned long long>(fsops::mtime_ns(st));
            // Seconds and nanoseconds are joined into one count: 2 s and 5 ns become 2000000005.
            // The cast comes before the multiplication, so the arithmetic is unsigned.
            e.ctime_ns = static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ULL +
                         static_cast<unsigned long long>(st.st_ctim.tv_nsec);
        }
        // The change has to come after the stamping. The other way round, the manifest would hold
        // the stat of the already rewritten file, and the rewrite could no longer be noticed from
        // it.
        c.change(file, m.files.at("kitty/kitty.conf"));
        // compute() is given no manifest, only the host, so the altered one has to be on disk
        // before the two calls.
        manifest::save(m, manifest::manifest_file(state));
        const InstallConfig cfg = install_config({});
        const auto trusting =
            change_preview::compute(cfg, repo / "config", cfg_root, machine.host, true);
        const auto reading =
            change_preview::compute(cfg, repo / "config", cfg_root, machine.host, false);
        EXPECT_EQ(trusting.dirs, reading.dirs);
        EXPECT_EQ(trusting.edited, reading.edited);
        // Equal answers alone could both be wrong, so one of them is also held against the
        // expected list.
        EXPECT_EQ(trusting.edited, c.edited ? std::vector<std::string>{"kitty/kitty.conf"}
                                            : std::vector<std::string>{});
    }
}

// A matching stat is trusted without reading the file: against a forged hash with the
// file's own stat, only reading every file finds the difference.
TEST_F(ManifestRuns, AMatchingRecordedStatIsTrustedWithoutReading) {
    run(RunMode::install);
    manifest::Manifest m = current_manifest().value();
    manifest::Entry& e = m.files.at("kitty/kitty.conf");
    const auto st = fsops::stat_of(cfg_root / "kitty/kitty.conf", false).value();
    // The stamp is the file's true current stat, and the file itself is not touched. The hash set
    // below is then the only thing that disagrees, so the two calls can differ only in whether
    // they read the file.
    e.ino = st.st_ino;
    e.mtime_ns = static_cast<unsigned long long>(fsops::mtime_ns(st));
    e.ctime_ns = static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ULL +
                 static_cast<unsigned long long>(st.st_ctim.tv_nsec);
    e.hash = std::string(32, '0');
    manifest::save(m, manifest::manifest_file(state));
    const InstallConfig cfg = install_config({});
    EXPECT_EQ(change_preview::compute(cfg, repo / "config", cfg_root, machine.host, true).edited,
              std::vector<std::string>{});
    EXPECT_EQ(change_preview::compute(cfg, repo / "config", cfg_root, machine.host, false).edited,
              std::vector<std::string>{"kitty/kitty.conf"});
}

// The recorded stat survives the manifest's own round trip, and a run records it only for
// files changed well before the recording.
TEST_F(ManifestRuns, TheRecordedStatIsKeptAndOnlyForFilesChangedBeforeTheRecording) {
    run(RunMode::install);
    const manifest::Manifest m = current_manifest().value();
    const manifest::Entry& e = m.files.at("kitty/kitty.conf");
    // An inode of 0 stands for no stat recorded. Whether this run recorded one depends on how
    // recently the file had changed, so both outcomes are accepted, but a stat that is there has
    // to match the file.
    if (e.ino != 0) {
        EXPECT_TRUE(manifest::stamp_matches(
            e, fsops::stat_of(cfg_root / "kitty/kitty.conf", false).value()));
    }
    manifest::Manifest stamped = m;
    // Three different numbers, so that fields swapped or dropped in saving or loading would break
    // the equality below.
    stamped.files.at("kitty/kitty.conf").ino = 42;
    stamped.files.at("kitty/kitty.conf").mtime_ns = 7;
    stamped.files.at("kitty/kitty.conf").ctime_ns = 9;
    manifest::save(stamped, manifest::manifest_file(state));
    EXPECT_EQ(current_manifest(), stamped);
}

TEST_F(ManifestRuns, EditsInPlaceSurviveUpgradeThenExpress) {
    run(RunMode::install);
    const std::string my_hypr = "# my hyprland.conf, edited in place\nbind = SUPER, Q, exit\n";
    const std::string my_kitty = "# my kitty.conf\nfont_size 15\n";
    tmp.write(cfg_root / "hypr/hyprland.conf", my_hypr);
    tmp.write(cfg_root / "kitty/kitty.conf", my_kitty);

    // This run replaces the edited directories and moves the user's versions into backups. The
    // express run after it makes backups of its own and then comes to pruning, where the recorder
    // answers Delete.
    run(RunMode::upgrade);
    const RunRecorder express = run(RunMode::express);

    // Taken before the loop writes its probe files, so a probe can't be counted as a surviving
    // copy of the text.
    const auto present = hashes_in_home();
    for (const std::string& content : {my_hypr, my_kitty}) {
        const fs::path probe = tmp.write("probe", content);
        EXPECT_TRUE(present.count(manifest::hash_file(probe))) << content;
    }
    // The upgrade's backups hold the only copies and stay, with the reason in the log.
    const auto hypr_backups = backups_of("hypr");
    const auto kitty_backups = backups_of("kitty");
    // One backup comes from the upgrade and one from the express run. The first in sort order is
    // the upgrade's, which holds the edit, and the 1 in the note is the number of files it is kept
    // for.
    ASSERT_EQ(hypr_backups.size(), 2u);
    ASSERT_EQ(kitty_backups.size(), 2u);
    EXPECT_TRUE(express.has(edit_keeper::kept_note(hypr_backups.front(), 1)));
    EXPECT_TRUE(express.has(edit_keeper::kept_note(kitty_backups.front(), 1)));
}

TEST_F(ManifestRuns, WithoutAManifestPruningIsAsBefore) {
    run(RunMode::install);
    tmp.write(cfg_root / "hypr/hyprland.conf", "# mine\n");
    run(RunMode::upgrade);
    // This takes away the manifest together with the run journal and the stored base contents.
    // Nothing is left that could tell the edit in the upgrade's backup from shipped content.
    fs::remove_all(state);  // a HOME installed by something else

    const RunRecorder express = run(RunMode::express);
    // The upgrade's backup is deleted, as the recorder's answer asks, and the one the express run
    // has just made remains.
    EXPECT_EQ(backups_of("hypr").size(), 1u);
    EXPECT_TRUE(express.starting_with("[NOTE] - Keeping ").empty());
    EXPECT_EQ(express.starting_with("[NOTE] - Removed old backup: hypr-backup-").size(), 1u);
}

TEST_F(ManifestRuns, ANameThatIsNotUtf8KeepsTheManifestOnAndPruningKeepsItsEdit) {
    // The byte 0xff occurs in no valid UTF-8 text, so the name can't be stored as an ordinary JSON
    // string and still come back byte for byte. The hex escape ends at the dot, which is not a hex
    // digit.
    const std::string odd = "kitty/bad\xff.conf";
    tmp.write(repo / "config" / odd, "# shipped\n");
    const RunRecorder install = run(RunMode::install);
    EXPECT_TRUE(install.starting_with("[WARN] Could not write the install manifest").empty());
    const auto installed = current_manifest();
    ASSERT_TRUE(installed.has_value()) << "the manifest is written";
    ASSERT_TRUE(installed->files.count(odd)) << "and reads back the same bytes";
    EXPECT_EQ(installed->files.at(odd).hash, manifest::hash_file(cfg_root / odd));

    const std::string mine = "# my edit of an oddly named file\n";
    tmp.write(cfg_root / odd, mine);
    EXPECT_EQ(manifest::edited_since(*installed, cfg_root), std::vector<std::string>{odd});
    run(RunMode::upgrade);
    ASSERT_TRUE(current_manifest().has_value());
    const RunRecorder express = run(RunMode::express);

    // The upgrade's kitty backup holds the only copy of the edit: pruning keeps it.
    const auto kitty_backups = backups_of("kitty");
    ASSERT_EQ(kitty_backups.size(), 2u);
    EXPECT_TRUE(express.has(edit_keeper::kept_note(kitty_backups.front(), 1)))
        << ::testing::PrintToString(express.lines);
    // The backup stands in for the kitty directory itself, so the path inside it has no "kitty/"
    // in front.
    EXPECT_EQ(read_text(cfg_root / kitty_backups.front() / "bad\xff.conf"), mine);
}

// v1 installed; the user edits A (changed upstream too) and B (not changed upstream); v2
// also changes C.
class ReviewAfterUpgrade : public ManifestRuns {
  protected:
    const std::string a = "hypr/hyprland.conf";
    const std::string b = "kitty/kitty.conf";
    const std::string c = "kitty/kitty-theme.conf";
    const std::string my_a = "# my hyprland\nexec-once = my-bar\n";
    const std::string my_b = "# my kitty\nfont_size 13\n";

    testing::TreeSnapshot before_upgrade;

    void SetUp() override {
        // The steps below depend on their order: the install records the shipped contents, the
        // edits then differ from that record, the checkout moves on, and only then does the
        // upgrade find both sides changed.
        ManifestRuns::SetUp();
        run(RunMode::install);
        tmp.write(cfg_root / a, my_a);
        tmp.write(cfg_root / b, my_b);
        // Appending to the shipped text makes this file differ from the installed version and from
        // the user's, which gives a conflict. The checkout's copy of b is left alone, so that edit
        // can simply be kept.
        tmp.write(repo / "config" / a, read_text(repo / "config" / a) + "# v2\n");
        tmp.write(repo / "config" / c, "# v2 theme\n");
        before_upgrade = testing::snapshot_tree(cfg_root);
        run(RunMode::upgrade);
    }
};

TEST_F(ReviewAfterUpgrade, ListsTheReplacedEditsWithTheirKind) {
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    // Three files differ from the first install but only two are listed: c was changed by the
    // checkout alone, so there is no edit to review.
    ASSERT_EQ(review->items.size(), 2u);
    EXPECT_EQ(review->items[0].path, a);
    EXPECT_EQ(review->items[0].kind, edit_review::Kind::conflict);
    EXPECT_EQ(review->items[1].path, b);
    EXPECT_EQ(review->items[1].kind, edit_review::Kind::keep_yours);
    EXPECT_EQ(read_text(review->items[0].yours), my_a);
    // One choice per item, in the order of the items. The conflict starts unchecked because taking
    // the user's version would drop the new one's change; the other edit has nothing to lose and
    // starts checked.
    EXPECT_EQ(edit_review::default_choices(*review), (std::vector<bool>{false, true}));

    const auto diff = edit_review::diff(review->items[0], state);
    // The diff runs from the new version to the user's: a plus line comes back if the edit is
    // kept, a minus line is what would be given up for it.
    EXPECT_NE(std::find(diff.begin(), diff.end(), "+exec-once = my-bar"), diff.end());
    EXPECT_NE(std::find(diff.begin(), diff.end(), "-# v2"), diff.end());
    // The header names the file as the user knows it, not the backup's path.
    ASSERT_GE(diff.size(), 4u);
    EXPECT_EQ(diff[0], "diff --git a/" + a + " b/" + a);
    EXPECT_NE(std::find(diff.begin(), diff.end(), "--- a/" + a), diff.end());
    EXPECT_NE(std::find(diff.begin(), diff.end(), "+++ b/" + a), diff.end());
}

TEST_F(ReviewAfterUpgrade, ApplyingPutsTheChosenVersionsBackAndUndoTakesItBack) {
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    const auto after_upgrade = testing::snapshot_tree(cfg_root);
    RunRecorder rec;
    EXPECT_EQ(edit_review::apply(*review, {true, true}, rec.log(), state, cfg_root, default_host()),
              2);
    EXPECT_EQ(read_text(cfg_root / a), my_a);
    EXPECT_EQ(read_text(cfg_root / b), my_b);
    EXPECT_EQ(read_text(cfg_root / c), "# v2 theme\n");
    EXPECT_TRUE(rec.has("[OK] - Kept your version of " + a));
    // Applying answers the review, so the same edits are not offered again.
    EXPECT_FALSE(edit_review::pending(state).has_value());

    // The review is a run of its own: undo takes it back, then the upgrade.
    ASSERT_TRUE(undo_last());
    // After the first undo the tree must equal the snapshot taken before apply(), file for file.
    // The second undo then takes back the upgrade and brings the edited files back in place.
    EXPECT_EQ(testing::diff_snapshots(after_upgrade, testing::snapshot_tree(cfg_root)),
              std::vector<std::string>{});
    ASSERT_TRUE(undo_last());
    EXPECT_EQ(read_text(cfg_root / a), my_a);
    EXPECT_EQ(read_text(cfg_root / b), my_b);
    // The manifest is the install's again: the edits count as edits.
    const auto m = current_manifest();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(manifest::edited_since(*m, cfg_root), (std::vector<std::string>{a, b}));
}

TEST_F(ReviewAfterUpgrade, TheScriptedChoiceKeepsOnlyEditsUpstreamLeftAlone) {
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    RunRecorder rec;
    // No choices are passed here. Of the two items only b is applied, hence the 1, and a stays as
    // the checkout ships it.
    EXPECT_EQ(edit_review::apply_kept(*review, rec.log(), state, cfg_root, default_host()), 1);
    EXPECT_EQ(read_text(cfg_root / b), my_b);
    EXPECT_EQ(read_text(cfg_root / a), read_text(repo / "config" / a));
}

// A forged review: items whose `installed` is not <configuration root>/<path>, or whose
// `yours` is outside HOME or outside the run's own backups, act on nothing.
TEST_F(ReviewAfterUpgrade, AForgedReviewChangesNoByteAndSaysWhatItSkipped) {
    const auto real = edit_review::pending(state);
    ASSERT_TRUE(real.has_value());
    const fs::path thesis = tmp.write(home / "Documents/thesis.txt", "my thesis\n");
    const fs::path elsewhere = tmp.write(home / "Documents/other.txt", "not a backup\n");
    TempTree outside;  // not in HOME
    const fs::path foreign = outside.write("evil.conf", "overwritten\n");
    // A genuine path inside the run's backup. The rows that use it are therefore turned down for
    // their other fields, not for this one.
    const fs::path in_backup = real->items[1].yours;  // the user's kitty.conf, in the backup
    const fs::path backup_dir = in_backup.parent_path();
    // The link lies inside the backup directory but leads out of it. A check on the text of the
    // path alone would accept link / "evil.conf"; it has to be resolved first.
    const fs::path link = tmp.symlink(outside.root(), backup_dir / "escape");
    const struct {
        std::string path;
        fs::path installed, yours;
    } forged[] = {
        {b, thesis, foreign},    // installed outside the root
        {b, thesis, in_backup},  // installed is not root/path
        {"../Documents/thesis.txt", cfg_root / "../Documents/thesis.txt", in_backup},  // ".."
        {"/etc/hostname", "/etc/hostname", in_backup},                                 // absolute
        {b, cfg_root / b, foreign},                                   // yours outside HOME
        {b, cfg_root / b, elsewhere},                                 // yours not in a backup
        {b, cfg_root / b, backup_dir / "../../Documents/other.txt"},  // out of it by ".."
        {b, cfg_root / b, link / "evil.conf"},                        // out of it through a link
    };
    // The run id and the configuration root are the real ones, so that only the items themselves
    // can be the reason for skipping.
    edit_review::Review r{real->run_id, cfg_root, {}};
    // The members change places here: a row lists path, installed, yours, while an Item takes
    // path, kind, yours, installed.
    for (const auto& f : forged)
        r.items.push_back({f.path, edit_review::Kind::keep_yours, f.yours, f.installed});
    edit_review::save(r, state);
    const auto loaded = edit_review::pending(state);
    ASSERT_TRUE(loaded.has_value());
    // Loading keeps all the items, bad ones included. They are turned down when the review is
    // acted on, which is what the rest of the test looks at.
    ASSERT_EQ(loaded->items.size(), std::size(forged));

    // The state directory is left out of both snapshots, so records written there don't count as a
    // change to the user's files.
    const auto home_before = testing::snapshot_tree(home, {".local/state"});
    const auto outside_before = testing::snapshot_tree(outside.root());
    RunRecorder rec;
    EXPECT_EQ(edit_review::keep_scripted(*loaded, rec.log(), state, cfg_root, default_host()), 0);
    EXPECT_EQ(testing::diff_snapshots(home_before, testing::snapshot_tree(home, {".local/state"})),
              std::vector<std::string>{});
    EXPECT_EQ(testing::diff_snapshots(outside_before, testing::snapshot_tree(outside.root())),
              std::vector<std::string>{});
    EXPECT_EQ(read_text(thesis), "my thesis\n");
    EXPECT_TRUE(rec.starting_with("[OK] - Kept your version").empty());
    // The messages number the items from 1, so the loop runs up to and including the size. Each
    // item must be reported exactly once.
    for (std::size_t i = 1; i <= std::size(forged); ++i)
        EXPECT_EQ(
            rec.starting_with(
                   fmt::format("[WARN] Review {}, item {}: not understood, skipped", r.run_id, i))
                .size(),
            1u)
            << i << ::testing::PrintToString(rec.lines);

    // The same review with the run's true items put back acts on those alone.
    r.items.push_back(real->items[1]);
    RunRecorder again;
    // The review now holds the skipped rows and one true item. The result of 1 shows that bad
    // items neither stop the good one nor count as applied.
    EXPECT_EQ(edit_review::apply_kept(r, again.log(), state, cfg_root, default_host()), 1);
    EXPECT_EQ(read_text(cfg_root / b), my_b);
    EXPECT_EQ(read_text(thesis), "my thesis\n");
}

// Builds n lines "setting_1 value" to "setting_n value", each ending in a newline, and replaces
// those whose number, counted from 1, is in changed. With n = 3 and {2, "x"} the second line is
// "x" and the others stay. Numbers outside 1 to n have no effect.
std::string numbered_lines(int n, std::initializer_list<std::pair<int, std::string>> changed = {}) {
    std::string out;
    for (int i = 1; i <= n; ++i) {
        std::string line = fmt::format("setting_{} value", i);
        for (const auto& [at, as] : changed)
            if (at == i)
                line = as;
        out += line + "\n";
    }
    return out;
}

// The checkout's kitty.conf and hyprland.conf have 40 lines. After the install the user
// edits line 3 of kitty.conf and line 1 of hyprland.conf; the checkout then changes line 30
// of kitty.conf (apart from the user's: merges cleanly) and line 1 of hyprland.conf (the
// same line: a conflict).
class MergeAfterUpgrade : public ManifestRuns {
  protected:
    const std::string kitty = "kitty/kitty.conf";
    const std::string hypr = "hypr/hyprland.conf";
    testing::TreeSnapshot after_upgrade;

    void SetUp() override {
        ManifestRuns::SetUp();
        // Both files are written to the checkout before the install, so the plain 40 lines become
        // the installed content and the base that later merges start from.
        tmp.write(repo / "config" / kitty, numbered_lines(40));
        tmp.write(repo / "config" / hypr, numbered_lines(40));
        run(RunMode::install);
    }
    // A separate step and not part of SetUp, so that a test can make other edits or look at the
    // base store first. The user's edits are written before the upgrade, which then moves them
    // into its backups.
    void edit_and_upgrade(bool drop_base = false) {
        tmp.write(cfg_root / kitty, numbered_lines(40, {{3, "font_size 13"}}));
        tmp.write(cfg_root / hypr, numbered_lines(40, {{1, "monitor = mine"}}));
        tmp.write(repo / "config" / kitty, numbered_lines(40, {{30, "cursor_shape beam"}}));
        tmp.write(repo / "config" / hypr, numbered_lines(40, {{1, "monitor = theirs"}}));
        // Has to happen between the install, which stored the base contents, and the upgrade,
        // which looks for them to work out the kind of each item.
        if (drop_base)
            fs::remove_all(base_store::dir(state));
        run(RunMode::upgrade);
        after_upgrade = testing::snapshot_tree(cfg_root);
    }
    // The reference points into r, so the review must outlive it. An unknown path throws, which
    // ends the test with a message instead of returning a made-up item.
    const edit_review::Item& item(const edit_review::Review& r, const std::string& path) {
        for (const auto& i : r.items)
            if (i.path == path)
                return i;
        throw std::runtime_error("no item " + path);
    }
};

TEST_F(MergeAfterUpgrade, TheReviewOffersTheCleanMergePreCheckedAndApplyLeavesBothChanges) {
    edit_and_upgrade();
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    ASSERT_EQ(review->items.size(), 2u);
    EXPECT_EQ(item(*review, kitty).kind, edit_review::Kind::merge);
    EXPECT_EQ(item(*review, hypr).kind, edit_review::Kind::conflict);
    // The items are in path order, hypr before kitty: the conflict is left unchecked and the clean
    // merge is checked.
    EXPECT_EQ(edit_review::default_choices(*review), (std::vector<bool>{false, true}));
    // The diff view: the merged result against the new version, only the user's line.
    const auto diff = edit_review::diff(item(*review, kitty), state);
    EXPECT_NE(std::find(diff.begin(), diff.end(), "+font_size 13"), diff.end());
    EXPECT_EQ(std::find(diff.begin(), diff.end(), "-cursor_shape beam"), diff.end());

    RunRecorder rec;
    EXPECT_EQ(edit_review::apply(*review, edit_review::default_choices(*review), rec.log(), state,
                                 cfg_root, default_host()),
              1);
    EXPECT_EQ(read_text(cfg_root / kitty),
              numbered_lines(40, {{3, "font_size 13"}, {30, "cursor_shape beam"}}));
    EXPECT_EQ(read_text(cfg_root / hypr), numbered_lines(40, {{1, "monitor = theirs"}}));
    EXPECT_TRUE(rec.has("[OK] - Merged your edits into " + kitty));

    ASSERT_TRUE(undo_last());
    EXPECT_EQ(testing::diff_snapshots(after_upgrade, testing::snapshot_tree(cfg_root)),
              std::vector<std::string>{});
}

TEST_F(MergeAfterUpgrade, ConflictMarkersReachTheLiveFileOnlyWhenTheMergeIsChosen) {
    edit_and_upgrade();
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    const auto& conflict = item(*review, hypr);
    EXPECT_FALSE(conflict.base.empty());
    EXPECT_TRUE(edit_review::merge_has_conflicts(conflict, state));
    EXPECT_FALSE(edit_review::merge_has_conflicts(item(*review, kitty), state));
    const auto diff = edit_review::diff(conflict, state);
    EXPECT_NE(std::find(diff.begin(), diff.end(), "+<<<<<<< yours"), diff.end());

    using edit_review::Choice;
    RunRecorder rec;
    // Spelling out the vector's type picks the overload that takes a Choice for each item. The
    // order is that of the items: merge for hyprland.conf, keep_yours for kitty.conf.
    EXPECT_EQ(edit_review::apply(*review, std::vector<Choice>{Choice::merge, Choice::keep_yours},
                                 rec.log(), state, cfg_root, default_host()),
              2);
    const std::string live = read_text(cfg_root / hypr);
    EXPECT_NE(live.find("<<<<<<< yours\nmonitor = mine\n=======\nmonitor = theirs\n"),
              std::string::npos)
        << live;
    EXPECT_TRUE(rec.has("[WARN] - Merged your edits into " + hypr +
                        " with 1 conflict(s): it holds conflict markers"));
    EXPECT_EQ(read_text(cfg_root / kitty), numbered_lines(40, {{3, "font_size 13"}}));
    ASSERT_TRUE(undo_last());
    EXPECT_EQ(testing::diff_snapshots(after_upgrade, testing::snapshot_tree(cfg_root)),
              std::vector<std::string>{});
}

TEST_F(MergeAfterUpgrade, KeepMyEditsMergesTheCleanOneAndLeavesTheConflictNew) {
    edit_and_upgrade();
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    RunRecorder rec;
    // Without choices passed in, only the clean merge is carried out. The conflict doesn't count;
    // the new version stays live and the log names the place of the user's copy.
    EXPECT_EQ(edit_review::keep_scripted(*review, rec.log(), state, cfg_root, default_host()), 1);
    EXPECT_EQ(read_text(cfg_root / kitty),
              numbered_lines(40, {{3, "font_size 13"}, {30, "cursor_shape beam"}}));
    EXPECT_EQ(read_text(cfg_root / hypr), numbered_lines(40, {{1, "monitor = theirs"}}));
    EXPECT_TRUE(rec.has("[OK] - Merged your edits into " + kitty));
    EXPECT_TRUE(rec.has(fmt::format(
        "[NOTE] - {} changed in the new version too; it is installed, yours is kept in {}", hypr,
        item(*review, hypr).yours.string())));
    EXPECT_EQ(read_text(item(*review, hypr).yours), numbered_lines(40, {{1, "monitor = mine"}}));
}

TEST_F(MergeAfterUpgrade, WithoutABaseTheReviewIsAsBefore) {
    edit_and_upgrade(/*drop_base=*/true);
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    for (const auto& i : review->items) {
        // With a base, kitty.conf would be a clean merge, as the other tests show. Without one,
        // the two sides' changes can't be told apart, and both files end up as conflicts.
        EXPECT_EQ(i.kind, edit_review::Kind::conflict) << i.path;
        EXPECT_TRUE(i.base.empty()) << i.path;
    }
    const auto diff = edit_review::diff(item(*review, kitty), state);
    EXPECT_NE(std::find(diff.begin(), diff.end(), "-cursor_shape beam"), diff.end());
    RunRecorder rec;
    EXPECT_EQ(edit_review::keep_scripted(*review, rec.log(), state, cfg_root, default_host()), 0);
    EXPECT_EQ(read_text(cfg_root / kitty), numbered_lines(40, {{30, "cursor_shape beam"}}));
}

// An untouched file is told by its recorded stat and not read; an edit that keeps the size
// and puts the modification time back still changes the change time, and is found.
TEST_F(MergeAfterUpgrade, AnEditThatKeepsSizeAndModificationTimeIsStillFound) {
    const fs::path file = cfg_root / kitty;
    const auto mtime = fs::last_write_time(file);
    const auto before = read_text(file);
    // "setting_3 VALUE" is as long as the line it replaces, so the file keeps its size, and the
    // next check makes sure of that. The old modification time was read before this write.
    std::ofstream(file, std::ios::trunc) << numbered_lines(40, {{3, "setting_3 VALUE"}});
    ASSERT_EQ(read_text(file).size(), before.size());
    fs::last_write_time(file, mtime);
    tmp.write(repo / "config" / kitty, numbered_lines(40, {{30, "cursor_shape beam"}}));
    // Runs the upgrade directly: edit_and_upgrade() would write its own edits over the one made
    // here.
    run(RunMode::upgrade);
    const auto review = edit_review::pending(state);
    ASSERT_TRUE(review.has_value());
    ASSERT_EQ(review->items.size(), 1u);  // hypr was not touched
    EXPECT_EQ(review->items[0].path, kitty);
    EXPECT_EQ(review->items[0].kind, edit_review::Kind::merge);
}

TEST_F(MergeAfterUpgrade, TheBaseStoreHoldsEachInstalledContentOnceAndDropsWhatNoManifestNames) {
    const auto m = current_manifest();
    ASSERT_TRUE(m.has_value());
    std::set<std::string> named;
    for (const auto& [rel, e] : m->files) {
        // Files with the same content share a hash, so this set can be smaller than the number of
        // files.
        named.insert(e.hash);
        const auto stored = base_store::find(state, e.hash);
        ASSERT_TRUE(stored.has_value()) << rel;
        EXPECT_EQ(manifest::hash_file(*stored), manifest::hash_file(cfg_root / rel)) << rel;
    }
    const auto hashes = base_store::stored_hashes(state);
    // Equality of the sets works in both directions: no named content is missing and no unnamed
    // one is stored. Comparing the counts afterwards catches a hash listed twice, which a set
    // would hide.
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), named);
    EXPECT_EQ(hashes.size(), named.size());                               // each once
    for (const auto& e : fs::directory_iterator(base_store::dir(state)))  // nothing left over
        EXPECT_TRUE(e.path().filename().string().starts_with("pack-")) << e.path();
    // Content no manifest names goes at the next run; what the manifests name stays.
    const std::string stray(32, 'a');
    tmp.write(base_store::dir(state) / stray, "left over\n");
    // The hash of kitty.conf as first installed. After the upgrade the current manifest records
    // another content for it, so only the copy kept for the first run still names this one.
    const std::string old_kitty = m->files.at(kitty).hash;
    edit_and_upgrade();
    EXPECT_FALSE(fs::exists(base_store::dir(state) / stray));
    EXPECT_TRUE(base_store::find(state, old_kitty).has_value());  // the install's manifest
    EXPECT_GT(base_store::disk_usage(state), 0u);
}

TEST_F(MergeAfterUpgrade, TenUpgradesWithSmallChangesStoreLittleMoreThanOneCopy) {
    const auto first = current_manifest();
    ASSERT_TRUE(first.has_value());
    unsigned long long installed = 0;
    // Counts every file in full, even where two have the same content, so it can only be at or
    // above what one stored copy of each content needs.
    for (const auto& [rel, e] : first->files) installed += e.size;
    for (int i = 1; i <= 10; ++i) {
        // The number makes each round's content new, so the ten upgrades add ten different
        // versions of this one file and nothing else changes in the checkout.
        tmp.write(repo / "config" / kitty,
                  numbered_lines(40, {{30, fmt::format("cursor_blink_interval {}", i)}}));
        run(RunMode::upgrade);
    }
    std::set<std::string> named;
    // Takes the hashes from the manifests of all the runs, the install and ten upgrades, since a
    // content has to stay in the store as long as one of them names it.
    for (const auto& e : fs::directory_iterator(state / "manifests"))
        if (const auto m = manifest::load(e.path()))
            for (const auto& [rel, entry] : m->files) named.insert(entry.hash);
    const auto hashes = base_store::stored_hashes(state);
    const std::set<std::string> in_store(hashes.begin(), hashes.end());
    unsigned long long stored = 0, packs = 0;
    for (const auto& e : fs::directory_iterator(base_store::dir(state))) {
        stored += fs::file_size(e.path());
        ++packs;
    }
    // Nothing that a manifest names may have been dropped, and nothing else may be left behind.
    EXPECT_EQ(in_store, named);
    // One copy of the installed tree and the ten changed kitty.conf contents, with each
    // content's index record and each pack's header and trailer (32 bytes each).
    const unsigned long long kitty_size = numbered_lines(40).size() + 32;
    // The 32 bytes added to kitty_size leave room for the longer line: "cursor_blink_interval 10"
    // has 24 characters against 16 in "setting_30 value". If each upgrade stored the whole tree
    // again, the total would grow by installed every time and soon pass this limit.
    EXPECT_LE(stored, installed + 10 * kitty_size + 32 * (hashes.size() + packs));
    RecordProperty("base_store_bytes", std::to_string(stored));
    RecordProperty("installed_bytes", std::to_string(installed));
    RecordProperty("base_store_on_disk", std::to_string(base_store::disk_usage(state)));
}

}  // namespace
}  // namespace velmora
