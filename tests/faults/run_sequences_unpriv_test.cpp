// Random sequences of runs on random homes: installs, upgrades and express runs, runs
// stopped at a random step or killed at a random moment, a second run while one holds the
// lock, keeping the user's edits, applying a review, undo, and the user's own edits in
// between. After every step: no content the user wrote is gone from HOME, nothing outside
// HOME changed, no half-copied tree stands in place, every journal reads back whole, and an
// undo brings back exactly the tree before its run.
//
// Seeded and reproducible: VELMORA_RUN_SEQUENCES sets how many sequences (default 200),
// VELMORA_RUN_SEQUENCE_SEED the first seed (default 1); a failure names its seed, which
// then runs alone with VELMORA_RUN_SEQUENCES=1 VELMORA_RUN_SEQUENCE_SEED=<seed>.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.hpp"
#include "logic/edit_review.hpp"
#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/run_lock.hpp"
#include "logic/undo.hpp"
#include "support/install_config.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::diff_snapshots;
using testing::SampleMachine;
using testing::snapshot_tree;
using testing::TreeSnapshot;

struct Stop {};

int env_int(const char* name, int fallback) {
    const auto v = environment::variable(name);
    return v && !v->empty() ? std::atoi(v->c_str()) : fallback;
}

// The names a user gives files: blanks, line feeds, bytes that are not UTF-8.
const char* const kOddNames[] = {"my notes.conf",    "line\nfeed.conf", "\xff\xfe-raw.conf",
                                 "caf\xc3\xa9.conf", " lead",           "tab\there"};

class Sequence {
  public:
    explicit Sequence(unsigned seed) : rng_(seed) {}

    // Runs the sequence; "" when every invariant held, else what broke.
    std::string run() {
        make_home();
        check("the home as made");
        const int steps = 3 + pick(5);
        for (int i = 0; i < steps && failure_.empty(); ++i) {
            const int op = pick(100);
            if (op < 22)
                full_run(mode());
            else if (op < 32)
                stopped_run();
            else if (op < 42)
                killed_run();
            else if (op < 48)
                second_instance();
            else if (op < 55)
                keep_my_edits();
            else if (op < 62)
                review_apply();
            else if (op < 82)
                undo();
            else
                user_edit();
            check(trace_.back());
        }
        return outcome();
    }

    // The steps of seed 165 with its kill made exact. An install stopped after its copies
    // leaves the user's hypr only in its backup; the next upgrade's pruning is answered
    // Delete, and the removal of that backup stops half-way: there a kill came in the middle
    // of it, here the read-only configuration root refuses its last step.
    std::string run_pruning_stopped_half_way() {
        make_home();
        check("the home as made");
        stopped_run(RunMode::install, 8);
        check(trace_.back());
        delete_half_way_ = true;
        full_run(RunMode::upgrade);
        delete_half_way_ = false;
        fs::permissions(cfg, fs::perms::owner_write, fs::perm_options::add);
        if (std::none_of(log_.begin(), log_.end(), [](const std::string& l) {
                return l.rfind("[WARN] - Failed to remove backup: hypr-backup-", 0) == 0;
            }))
            fail("no removal of a hypr backup stopped half-way");
        check(trace_.back());
        return outcome();
    }

  private:
    std::mt19937 rng_;
    SampleMachine machine;
    const fs::path& home = machine.home;
    const fs::path& cfg = machine.cfg_root;
    const fs::path state = run_lock::state_dir(machine.host);
    const fs::path runs = journal::runs_dir(state);
    const fs::path outside = machine.tree.mkdir("outside");
    TreeSnapshot outside_before;
    int big_files = 0;
    // Where the user last wrote each content (HOME-relative path → bytes).
    std::map<std::string, std::string> written_;
    struct Taken {
        std::string id;
        TreeSnapshot before;
        bool exact = true;    // nothing changed the tree but runs since
        bool pruned = false;  // a later run pruned backups (undo may miss them)
    };
    std::vector<Taken> taken_;
    std::vector<std::string> trace_;
    std::vector<std::string> log_;
    std::string failure_;
    int edits_ = 0;
    // The in-process runs answer the pruning question Delete and make the configuration root
    // read-only first: every removal then empties its backup but cannot remove it.
    bool delete_half_way_ = false;

    std::string outcome() const {
        return failure_.empty() ? "" : failure_ + "\nsteps: " + ::testing::PrintToString(trace_);
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    RunMode mode() {
        const RunMode modes[] = {RunMode::install, RunMode::upgrade, RunMode::express};
        return modes[pick(3)];
    }

    void user_write(const fs::path& rel, const std::string& content) {
        machine.tree.write(home / rel, content);
        written_[rel.string()] = content;
    }

    std::string random_bytes(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(pick(256)));
        return s;
    }

    // A home with an earlier install of its own and the user's material among it, and a
    // checkout with a tree large enough to be caught half-way.
    void make_home() {
        machine.bin.add("sudo", "echo 'sudo: a password is required'\nexit 1");
        // The home has the usual state directory (undo keeps what leads to it).
        fs::create_directories(state);
        big_files = 20 + pick(100);
        for (int i = 0; i < big_files; ++i)
            machine.tree.write(machine.repo / "config/hypr/big" / ("part-" + std::to_string(i)),
                               std::string(2048, 'x') + std::to_string(i));
        machine.tree.write(outside / "file", "outside HOME\n");
        const fs::path sample = fs::path(VELMORA_SOURCE_DIR) / "examples/Velmora/config";
        fs::create_directories(cfg);
        if (pick(4) != 0) {
            // An earlier install: hypr (with the large tree) and some of the others.
            fs::copy(machine.repo / "config/hypr", cfg / "hypr",
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            for (const char* name : {"waybar", "rofi", "kitty", "swaync"})
                if (pick(2))
                    fs::copy(sample / name, cfg / name,
                             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            user_write(".config/hypr/UserConfigs/UserSettings.conf",
                       "# mine\ngaps_in = " + std::to_string(pick(20)) + "\n");
            user_write(".config/hypr/monitors.conf", "monitor = DP-1, preferred, 0x0, 1\n");
            if (pick(2))
                user_write(".config/hypr/hyprland.conf", "# edited by me\n" + random_bytes(40));
        }
        for (int i = pick(3); i > 0; --i)
            user_write(fs::path(".config/hypr/UserConfigs") / kOddNames[pick(6)],
                       random_bytes(1 + pick(64)));
        if (pick(2))
            user_write(".config/mine/notes.txt", "not the installer's\n");
        if (pick(2)) {
            // A backup an earlier run of some installer left.
            user_write(".config/hypr-backup-20250101-000000/hyprland.conf", "an old one\n");
        }
        if (pick(2))
            user_write("Pictures/wallpapers/Lofi-Cafe1.png", "my own picture\n" + random_bytes(8));
        if (pick(2) && fs::is_directory(cfg / "hypr"))
            fs::create_symlink(outside / "file", cfg / "hypr/UserConfigs/outside-link");
        outside_before = snapshot_tree(outside);
    }

    // The user's tree: the state directory, the checkout and the unfinished copies an
    // interrupted run leaves (which the next run removes) aside.
    TreeSnapshot users_tree() const {
        TreeSnapshot t = snapshot_tree(home, {"Velmora", ".local/state"});
        std::erase_if(
            t, [](const auto& e) { return e.first.find(".velmora-tmp-") != std::string::npos; });
        return t;
    }

    std::set<std::string> ids() const {
        std::set<std::string> out;
        for (const std::string& id : journal::list_runs(runs)) out.insert(id);
        return out;
    }

    // Notes the runs that a step made, with the tree before it.
    void note_new_runs(const std::set<std::string>& before_ids, const TreeSnapshot& before) {
        for (const std::string& id : journal::list_runs(runs))
            if (!before_ids.count(id))
                taken_.push_back({id, before, true});
    }

    // One run in this process; `stop_after` steps stop it as a closed terminal does.
    void engine_run(RunMode m, std::optional<int> stop_after) {
        const bool replace = pick(4) != 0;
        int steps = 0;
        orchestrator::InstallerOrchestrator orch = machine.orchestrator();
        orch.run_install(
            testing::install_config({.run_mode = m}),
            [this](const std::string& l) { log_.push_back(l); }, machine.repo / "Copy-Logs/seq.log",
            [&](const std::string&, std::optional<int>) {
                if (stop_after && ++steps > *stop_after)
                    throw Stop{};
            },
            [replace](const std::string&, const fs::path&) { return replace; },
            // Old backups are kept: a backup the user deletes is the user's choice.
            [this](const std::string&, const std::string& yes, const std::string&,
                   bool default_yes) {
                if (yes != "Delete")
                    return default_yes;
                if (delete_half_way_)
                    fs::permissions(cfg, fs::perms::owner_write, fs::perm_options::remove);
                return delete_half_way_;
            },
            [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    }

    // Fingerprints of the files in HOME; `in_backups`: only those in configuration backups.
    std::multiset<std::string> contents(bool in_backups) const {
        std::multiset<std::string> out;
        for (const auto& [path, what] : snapshot_tree(home, {"Velmora"})) {
            if (what.rfind("file ", 0) != 0)
                continue;
            if (in_backups != (path.find("-backup-") != std::string::npos))
                continue;
            out.insert(what.substr(what.find(' ', 5) + 1));
        }
        return out;
    }

    void full_run(RunMode m) {
        log_.push_back("---- " + std::string(to_string(m)));
        trace_.push_back(std::string("run ") + std::string(to_string(m)));
        const auto before_ids = ids();
        const auto before = users_tree();
        const Pruning pruning = before_pruning();
        try {
            engine_run(m, std::nullopt);
        } catch (const std::exception& e) {
            trace_.back() += std::string(" (failed: ") + e.what() + ")";
        }
        note_new_runs(before_ids, before);
        after_pruning(pruning);
    }

    // Backups a run prunes (an express run without asking, the engine driver's runs
    // answering Delete) are gone as the user chose: what only they held is no longer asked
    // for, and undo does not bring a pruned backup back.
    struct Pruning {
        std::multiset<std::string> outside_backups;
        std::set<std::string> backup_dirs;
        std::set<std::string> run_ids;
    };
    std::set<std::string> backup_dirs() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(cfg))
            if (e.path().filename().string().find("-backup-") != std::string::npos)
                out.insert(e.path().filename().string());
        return out;
    }
    Pruning before_pruning() const { return {contents(false), backup_dirs(), ids()}; }
    // Entries of the configuration root whose removal a run not in `before_ids` began. The
    // removal is journaled before it starts: a run killed (or failing) in the middle of it
    // leaves part of the backup standing, and what it removed is gone as the user chose.
    std::set<std::string> removals_begun(const std::set<std::string>& before_ids) const {
        std::set<std::string> out;
        for (const std::string& id : journal::list_runs(runs)) {
            if (before_ids.count(id))
                continue;
            for (const auto& r : journal::read_journal(runs / (id + ".jsonl")).records) {
                const auto* removed = std::get_if<journal::Removed>(&r);
                if (!removed)
                    continue;
                const fs::path p = removed->path.lexically_normal();
                if (p.parent_path() == cfg.lexically_normal())
                    out.insert(p.filename().string());
            }
        }
        return out;
    }
    void after_pruning(const Pruning& before) {
        const auto dirs = backup_dirs();
        const auto begun = removals_begun(before.run_ids);
        bool pruned = false;
        for (const std::string& d : before.backup_dirs)
            pruned = pruned || !dirs.count(d) || begun.count(d);
        if (!pruned)
            return;
        trace_.back() += " (pruned old backups)";
        for (Taken& t : taken_) t.exact = false, t.pruned = true;
        std::multiset<std::string> now = contents(false);
        now.merge(contents(true));
        const TreeSnapshot fingerprints = fingerprints_of_written();
        std::size_t n = 0;
        for (auto it = written_.begin(); it != written_.end(); ++n) {
            const std::string& what = fingerprints.at(std::to_string(n));
            const std::string hash = what.substr(what.find(' ', 5) + 1);
            it = !before.outside_backups.count(hash) && !now.count(hash) ? written_.erase(it)
                                                                         : std::next(it);
        }
    }

    void stopped_run() {
        const RunMode m = mode();
        const int after = pick(20);
        stopped_run(m, after);
    }
    void stopped_run(RunMode m, int after) {
        trace_.push_back("run " + std::string(to_string(m)) + " stopped after step " +
                         std::to_string(after));
        const auto before_ids = ids();
        const auto before = users_tree();
        const Pruning pruning = before_pruning();
        try {
            engine_run(m, after);
        } catch (const Stop&) {
        } catch (const std::exception& e) {
            trace_.back() += std::string(" (failed: ") + e.what() + ")";
        }
        note_new_runs(before_ids, before);
        after_pruning(pruning);
    }

    // The engine in a process of its own (engine_driver), killed after a random time.
    void killed_run() {
        const RunMode m = pick(2) ? RunMode::upgrade : RunMode::install;
        const int ms = pick(400);
        trace_.push_back("run " + std::string(to_string(m)) + " killed after " +
                         std::to_string(ms) + " ms");
        const auto before_ids = ids();
        const auto before = users_tree();
        const Pruning pruning = before_pruning();
        std::vector<std::string> env;
        for (const auto& [name, value] : environment::all())
            if (name != "HOME" && name != "TMPDIR" && name != "PATH" && name.rfind("XDG_", 0) != 0)
                env.push_back(name + "=" + value);
        env.push_back("HOME=" + home.string());
        env.push_back("TMPDIR=" + machine.staging_parent.string());
        env.push_back("PATH=" + machine.bin.dir().string() + ":" +
                      environment::variable("PATH").value_or("/usr/bin:/bin"));
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = VELMORA_ENGINE_DRIVER, mode_arg(to_string(m)),
                    repo_arg = machine.repo.string();
        char* argv[] = {program.data(), mode_arg.data(), repo_arg.data(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open("/dev/null", O_WRONLY);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        note_new_runs(before_ids, before);
        after_pruning(pruning);
    }

    void second_instance() {
        trace_.push_back("a run while another holds the lock");
        run_lock::RunLock held(run_lock::lock_file(state));
        const auto before = snapshot_tree(home, {"Velmora"});
        bool refused = false;
        try {
            engine_run(mode(), std::nullopt);
        } catch (const std::exception&) {
            refused = true;
        }
        if (!refused)
            fail("the second run was not refused");
        const auto diff = diff_snapshots(before, snapshot_tree(home, {"Velmora"}));
        if (!diff.empty())
            fail("the refused run changed HOME: " + ::testing::PrintToString(diff));
    }

    void keep_my_edits() {
        trace_.push_back("keep my edits");
        const auto before_ids = ids();
        const auto before = users_tree();
        try {
            if (const auto r = edit_review::pending(state))
                edit_review::keep_scripted(
                    *r, [this](const std::string& l) { log_.push_back(l); }, state, cfg,
                    default_host());
        } catch (const std::exception& e) {
            trace_.back() += std::string(" (failed: ") + e.what() + ")";
        }
        note_new_runs(before_ids, before);
    }

    void review_apply() {
        trace_.push_back("review apply");
        const auto before_ids = ids();
        const auto before = users_tree();
        try {
            if (const auto r = edit_review::pending(state)) {
                std::vector<bool> keep;
                for (std::size_t i = 0; i < r->items.size(); ++i) keep.push_back(pick(2) != 0);
                edit_review::apply(
                    *r, keep, [this](const std::string& l) { log_.push_back(l); }, state, cfg,
                    default_host());
            }
        } catch (const std::exception& e) {
            trace_.back() += std::string(" (failed: ") + e.what() + ")";
        }
        note_new_runs(before_ids, before);
    }

    void undo() {
        const auto id = undo::last_undoable_run(runs);
        trace_.push_back("undo " + id.value_or("(nothing)"));
        if (!id)
            return;
        std::vector<std::string> out;
        bool ok = false;
        try {
            ok = undo::undo_run(*id,
                                {.dry_run = false,
                                 .out = [&out](const std::string& l) { out.push_back(l); },
                                 .host = machine.host},
                                runs);
        } catch (const std::exception& e) {
            out.push_back(std::string("threw: ") + e.what());
        }
        while (!taken_.empty() && taken_.back().id != *id) taken_.pop_back();
        if (!ok) {
            // What a later run pruned cannot come back; nothing else may fail.
            bool only_pruned = !taken_.empty() && taken_.back().pruned;
            for (const std::string& l : out)
                if (l.rfind("[ERROR] - ", 0) == 0 &&
                    l.find(" is no longer there; ") == std::string::npos)
                    only_pruned = false;
            if (!only_pruned) {
                fail("undo of " + *id + " failed: " + ::testing::PrintToString(out));
                return;
            }
            trace_.back() += " (backups pruned since are missed)";
        }
        if (taken_.empty())
            return;
        const Taken t = taken_.back();
        taken_.pop_back();
        if (!t.exact)
            return;
        const auto diff = diff_snapshots(t.before, users_tree());
        if (!diff.empty())
            fail("undo of " + *id + " left the tree changed: " + ::testing::PrintToString(diff) +
                 "\n" + ::testing::PrintToString(out));
    }

    void user_edit() {
        const int what = pick(4);
        ++edits_;
        const std::string n = std::to_string(edits_);
        if (what == 0 && fs::is_directory(cfg / "hypr")) {
            trace_.push_back("the user edits hyprland.conf");
            user_write(".config/hypr/hyprland.conf", "# my edit " + n + "\n" + random_bytes(20));
        } else if (what == 1 && fs::is_directory(cfg / "waybar")) {
            trace_.push_back("the user adds a layout");
            user_write(".config/waybar/configs/mine-" + n, "{\"layer\": \"top\"}\n");
        } else if (what == 2 && fs::is_directory(cfg / "hypr")) {
            trace_.push_back("the user adds a file with an odd name");
            user_write(fs::path(".config/hypr/UserConfigs") / (kOddNames[pick(6)] + n),
                       random_bytes(1 + pick(100)));
        } else {
            trace_.push_back("the user writes a file of their own");
            user_write(".config/mine/" + n + ".txt", random_bytes(10));
        }
        for (Taken& t : taken_) t.exact = false;
    }

    void fail(const std::string& why) {
        if (!failure_.empty())
            return;
        failure_ = why + "\nlast log lines:";
        for (std::size_t i = log_.size() > 30 ? log_.size() - 30 : 0; i < log_.size(); ++i)
            failure_ += "\n  " + log_[i];
    }

    // Fingerprints of what the user wrote, in the order of written_ ("0", "1", ...).
    TreeSnapshot fingerprints_of_written() const {
        const fs::path probe = machine.tree.mkdir("probe");
        std::size_t n = 0;
        for (const auto& [rel, content] : written_)
            machine.tree.write(probe / std::to_string(n++), content);
        TreeSnapshot out = snapshot_tree(probe);
        fs::remove_all(probe);
        return out;
    }

    void check(const std::string& step) {
        // Every content the user wrote is still somewhere in HOME.
        std::multiset<std::string> have = contents(false);
        have.merge(contents(true));
        const TreeSnapshot written_now = fingerprints_of_written();
        std::size_t i = 0;
        for (const auto& [rel, content] : written_) {
            const std::string what = written_now.at(std::to_string(i++));
            if (!have.count(what.substr(what.find(' ', 5) + 1)))
                fail("after \"" + step + "\": the user's " + rel + " is gone from HOME");
        }
        if (snapshot_tree(outside) != outside_before)
            fail("after \"" + step + "\": something outside HOME changed");
        // A large tree in place is whole.
        const fs::path big = cfg / "hypr/big";
        if (fs::is_directory(fs::symlink_status(big))) {
            if (snapshot_tree(big) != snapshot_tree(machine.repo / "config/hypr/big"))
                fail("after \"" + step + "\": a half-copied hypr stands in place");
        }
        // Every journal reads back whole.
        for (const std::string& id : journal::list_runs(runs)) {
            const auto j = journal::read_journal(runs / (id + ".jsonl"));
            if (!j.skipped.empty())
                fail("after \"" + step + "\": the journal " + id +
                     " skips: " + ::testing::PrintToString(j.skipped));
        }
    }
};

// Seeds that found a fault, kept as fixed cases. 12: the finalisation removed the other
// chassis's layouts from a waybar directory the user kept without journaling them, so undo
// could not bring them back. 223: a run that finished a stopped run's restore took that run's
// backup as its newest and pruned the one it had just made, with a file the user had added
// to the stopped run's tree in between.
TEST(RunSequences, SeedsThatFoundAFault) {
    ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
    for (const unsigned seed : {12u, 223u}) EXPECT_EQ(Sequence(seed).run(), "") << "seed " << seed;
}

// Seed 165 (its kill is timed, so it is repeated here exactly): a pruning the user answered
// Delete, stopped in the middle of removing a backup, leaves that backup's directory with
// part of it gone; what was removed is gone as the user chose, not lost by the run.
TEST(RunSequences, PruningStoppedHalfWay) {
    ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
    EXPECT_EQ(Sequence(165).run_pruning_stopped_half_way(), "");
}

TEST(RunSequences, NoSequenceLosesAByte) {
    ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
    const int count = env_int("VELMORA_RUN_SEQUENCES", 200);
    const int first = env_int("VELMORA_RUN_SEQUENCE_SEED", 1);
    for (int seed = first; seed < first + count; ++seed) {
        const std::string failure = Sequence(static_cast<unsigned>(seed)).run();
        ASSERT_EQ(failure, "") << "seed " << seed
                               << " (again: VELMORA_RUN_SEQUENCES=1 VELMORA_RUN_SEQUENCE_SEED="
                               << seed << ")";
    }
}

}  // namespace
}  // namespace velmora
