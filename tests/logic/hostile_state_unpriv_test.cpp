// A state directory the installer did not make as it is (a link where run.lock goes, a
// named pipe, the directory itself a link or outside the home, a file where a directory
// goes): an install, a dry run and an undo each refuse before their first change with a
// message saying what is wrong, the file a link names keeps every byte, and nothing outside
// the home changes. Each case starts from a real install, so undo has a run to take back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "logic/journal.hpp"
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
using testing::diff_snapshots;
using testing::read_text;
using testing::snapshot_tree;
using testing::TempTree;

// Makes a real install, spoils its state directory in one way, then tries to upgrade and to undo,
// and expects an InstallerError with an exact text each time. A Scene owns the machine, the paths
// and the id of the installed run; a Hostile row changes the Scene and returns the refusal it
// should cause. The order matters: install_once comes first because the rows move or replace what
// a real run left, and the snapshots come after the row's change so that they show only what the
// refused runs did. The same known text, kept in files inside and outside the home, reveals a
// write that went through a link.
const std::string kThesis = "Chapter 1\n\nNothing here may be lost.\n";

// One machine after a real install, with a precious file inside the home and one outside.
struct Scene {
    testing::SampleMachine machine;
    // Outside the home the path guard measures against (the process's).
    TempTree outside;
    // These initialisers read machine and outside, and members are initialised in the order they
    // are declared, so both must stay above.
    fs::path state = run_lock::state_dir(machine.host);
    fs::path thesis = machine.tree.write(machine.home / "Documents/thesis.txt", kThesis, 0600);
    fs::path outside_thesis = outside.write("thesis.txt", kThesis, 0600);
    // Empty until install_once fills it with the stem of the journal entry; undo_run takes it as
    // the run to take back.
    std::string installed_run;

    Scene() { machine.host.use_real("sudo"); }

    // Makes a new orchestrator for each call, so one attempt hands no object state to the next. A
    // refusal passes through to the caller, while rec keeps whatever was reported before it.
    void run(RunMode mode, bool dry_run, testing::RunRecorder& rec) {
        orchestrator::InstallerOrchestrator orch = machine.orchestrator();
        InstallConfig config = testing::install_config({.run_mode = mode});
        config.dry_run = dry_run;
        orch.run_install(config, rec.log(), machine.repo / "Copy-Logs" / "test.log", rec.set_step(),
                         rec.prompt_replace(), rec.prompt_confirm(), rec.prompt_password());
    }

    void install_once() {
        testing::RunRecorder rec;
        run(RunMode::install, false, rec);
        // A fresh machine has had one run, so one entry is expected. With several, the last one
        // visited would win, and directory order is unspecified.
        for (const auto& e : fs::directory_iterator(journal::runs_dir(state)))
            installed_run = e.path().stem().string();
        // A failed ASSERT returns from this function only, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(installed_run.empty());
    }

    // The state directory moved to `to` (outside the home, or elsewhere in it).
    void move_state(const fs::path& to) {
        // rename does not create the parent of its target. It also cannot cross file systems, so
        // the outside tree has to share one with the home.
        fs::create_directories(to.parent_path());
        // The member state keeps the old path, which is now free for a link of the same name.
        fs::rename(state, to);
    }
};

// The message is returned by arrange, not stored in the table, because it holds paths that exist
// only once a Scene has been built.
struct Hostile {
    const char* what;
    // Makes the state hostile; returns the refusal expected.
    std::function<std::string(Scene&)> arrange;
};

// Takes the path of the link itself, not the target, since that is what the user has to move.
std::string link_refusal(const fs::path& p) {
    return p.string() +
           " is a symbolic link, and the installer never reaches its state through a link; "
           "move the link away and run the installer again. Nothing was changed.";
}
std::string not_a_directory(const fs::path& p) {
    return p.string() +
           " is not a directory; move it away and run the installer again. Nothing was changed.";
}
// Callers pass the canonical path: the message names where the state really lies, even if it was
// reached through a link.
std::string outside_refusal(const fs::path& real) {
    return "Refusing to operate outside $HOME: " + real.string() +
           " is the installer's state directory; keep it in your home (set XDG_STATE_HOME "
           "there, or unset it) and run the installer again. Nothing was changed.";
}

// Each row gets a Scene of its own, so it may destroy the state freely without affecting the next.
const Hostile kHostile[] = {
    {"run.lock a link to a file in the home",
     [](Scene& s) {
         // create_symlink fails on an existing name, so the lock left by the install has to go
         // first.
         fs::remove(s.state / "run.lock");
         fs::create_symlink(s.thesis, s.state / "run.lock");
         return link_refusal(s.state / "run.lock");
     }},
    {"run.lock a link to a file outside the home",
     [](Scene& s) {
         fs::remove(s.state / "run.lock");
         fs::create_symlink(s.outside_thesis, s.state / "run.lock");
         return link_refusal(s.state / "run.lock");
     }},
    {"run.lock a named pipe",
     [](Scene& s) {
         fs::remove(s.state / "run.lock");
         // An ASSERT would not compile here, as it returns nothing from a lambda that must return
         // a string.
         EXPECT_EQ(::mkfifo((s.state / "run.lock").c_str(), 0600), 0);
         return (s.state / "run.lock").string() +
                " is not a regular file (it is a named pipe); move it away and run the "
                "installer again. Nothing was changed.";
     }},
    {"the state directory a link to a directory outside the home",
     [](Scene& s) {
         // The link leads to a complete, genuine state directory, so the link is the only thing
         // wrong with it.
         s.move_state(s.outside / "moved/velmora_tui");
         fs::create_symlink(s.outside / "moved/velmora_tui", s.state);
         return link_refusal(s.state);
     }},
    {"the state directory a link to a directory in the home",
     [](Scene& s) {
         // Here the target stays inside the home, which shows that a link is refused for being one
         // and not only for where it leads.
         s.move_state(s.machine.home / "elsewhere/velmora_tui");
         fs::create_symlink(s.machine.home / "elsewhere/velmora_tui", s.state);
         return link_refusal(s.state);
     }},
    {"XDG_STATE_HOME outside the home",
     [](Scene& s) {
         s.move_state(s.outside / "xdg/velmora_tui");
         // The host must have its new base before state_dir is asked again; the updated s.state is
         // what the test then uses to find the runs.
         s.machine.host.state = s.outside / "xdg";
         s.state = run_lock::state_dir(s.machine.host);
         return outside_refusal(fs::canonical(s.state));
     }},
    {"a component inside the home a link leading out of it",
     [](Scene& s) {
         // The link sits one level above the state directory, which is itself a real directory.
         // The refusal is therefore the one for lying outside the home, with the resolved path.
         const fs::path local_state = s.state.parent_path();
         fs::create_directories(s.outside / "linked");
         fs::rename(local_state, s.outside / "linked/state");
         fs::create_symlink(s.outside / "linked/state", local_state);
         return outside_refusal(fs::canonical(s.state));
     }},
    {"manifests/ a link to a directory outside the home",
     [](Scene& s) {
         fs::create_directories(s.outside / "manifests");
         // The target outside is an empty directory, so a manifest written through the link would
         // show in the outside snapshot.
         fs::remove_all(s.state / "manifests");
         fs::create_symlink(s.outside / "manifests", s.state / "manifests");
         return link_refusal(s.state / "manifests");
     }},
    {"the state directory a regular file",
     [](Scene& s) {
         // This takes the journal away too, so the undo is given a runs path beneath a regular
         // file and must still explain the real trouble.
         fs::remove_all(s.state);
         s.machine.tree.write(s.state, "not a directory\n");
         return not_a_directory(s.state);
     }},
    {"runs/ a regular file",
     [](Scene& s) {
         fs::remove_all(s.state / "runs");
         s.machine.tree.write(s.state / "runs", "not a directory\n");
         return not_a_directory(s.state / "runs");
     }},
};

TEST(HostileState, EveryRunRefusesBeforeItsFirstChangeAndNoLinkedFileChanges) {
    // run_install turns root away with a different message, which would hide the refusals tested
    // here.
    ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
    for (const Hostile& c : kHostile) {
        SCOPED_TRACE(c.what);
        Scene s;
        ASSERT_NO_FATAL_FAILURE(s.install_once());
        const std::string refusal = c.arrange(s);
        // Worked out after arrange, because the XDG_STATE_HOME row gives s.state a new value.
        const fs::path runs = journal::runs_dir(s.state);
        // The home (the checkout's run logs aside) and what lies outside it, links as links.
        const auto home_before = snapshot_tree(s.machine.home, {"Velmora"});
        const auto outside_before = snapshot_tree(s.outside.root());

        // Two upgrades and two undos run against the same arranged state. That works only because
        // each refusal leaves it as it was, and the snapshots are compared once, after all four.
        for (const bool dry_run : {false, true}) {
            testing::RunRecorder rec;
            try {
                s.run(RunMode::upgrade, dry_run, rec);
                // ADD_FAILURE lets the loop go on, so one missing refusal does not hide the
                // results of the other attempts and rows.
                ADD_FAILURE() << "no refusal (dry run: " << dry_run << ")";
            } catch (const InstallerError& e) {
                EXPECT_EQ(std::string(e.what()), refusal) << "dry run: " << dry_run;
            }
            EXPECT_TRUE(rec.steps.empty()) << "refused before the first step";
        }
        for (const bool dry_run : {false, true}) {
            std::vector<std::string> out;
            // The scene reaches the undo through the run id and the runs path; the host passed is
            // the default one, not the scene's.
            const undo::Options options{.dry_run = dry_run,
                                        .out = [&out](const std::string& l) { out.push_back(l); },
                                        .host = default_host()};
            try {
                undo::undo_run(s.installed_run, options, runs);
                ADD_FAILURE() << "no refusal of the undo (dry run: " << dry_run << ")";
            } catch (const InstallerError& e) {
                EXPECT_EQ(std::string(e.what()), refusal) << "undo, dry run: " << dry_run;
            }
            // The refusal arrives as the exception alone, with no line printed before it.
            EXPECT_EQ(out, std::vector<std::string>{});
        }

        EXPECT_EQ(read_text(s.thesis), kThesis);
        EXPECT_EQ(read_text(s.outside_thesis), kThesis);
        EXPECT_EQ(diff_snapshots(home_before, snapshot_tree(s.machine.home, {"Velmora"})),
                  std::vector<std::string>{});
        EXPECT_EQ(diff_snapshots(outside_before, snapshot_tree(s.outside.root())),
                  std::vector<std::string>{});
    }
}

// run.lock a second name of the user's file (a hard link): refused, the file unchanged.
TEST(HostileState, AHardLinkedLockIsRefusedAndItsOtherNameUnchanged) {
    ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
    Scene s;
    ASSERT_NO_FATAL_FAILURE(s.install_once());
    const fs::path lock = s.state / "run.lock";
    fs::remove(lock);
    // A hard link is an ordinary regular file, so neither a link test nor a type test notices it.
    // What gives it away is the link count, two here.
    fs::create_hard_link(s.thesis, lock);
    const auto home_before = snapshot_tree(s.machine.home, {"Velmora"});
    testing::RunRecorder rec;
    try {
        s.run(RunMode::upgrade, false, rec);
        ADD_FAILURE() << "no refusal";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  lock.string() +
                      " is not the installer's own lock file (it has other names, hard links); "
                      "move it away and run the installer again. Nothing was changed.");
    }
    EXPECT_EQ(read_text(s.thesis), kThesis);
    // Both names lead to one file, so anything written into the lock would appear in the thesis as
    // well.
    EXPECT_EQ(diff_snapshots(home_before, snapshot_tree(s.machine.home, {"Velmora"})),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
