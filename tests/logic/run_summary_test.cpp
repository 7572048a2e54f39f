/*
 * Checks the text run_summary builds about a run from its journal and its log file. Each test
 * writes logs or journals into a temporary tree, then compares the result whole or by its start
 * and end. A journal is written through Journal, closed with end, and read back before it is
 * summarized, while a dry run is summarized from its log alone. Undo runs are matched to the runs
 * they took back by scanning the same journal directory.
 */
#include "logic/run_summary.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

TEST(RunSummary, SaysWhatWasInstalledTheBackupsTheLogAndHowToUndo) {
    TempTree tree;
    // Four log lines give two warnings and one error: the [OK] line is neither counted nor listed,
    // and the problems keep the log's order rather than being grouped by kind.
    const fs::path log = tree.write(
        "Copy-Logs/install.log", "[WARN] one\n[OK] - Installed kitty\n[ERROR] two\n[WARN] three\n");
    journal::Journal j("upgrade", {.log_file = log.string()}, tree / "runs", default_host());
    // The two backups lie in different directories, so the summary counts them per parent
    // directory (1 and 1), while the installed items are shown by their last path component only.
    j.backup(tree / ".config/kitty", tree / ".config/kitty-backup-12_15_1130");
    j.installed(tree / ".config/kitty", true);
    j.backup(tree / "Pictures/wallpapers/a.png",
             tree / "Pictures/wallpapers/a.png-backup-12_15_1130");
    j.installed(tree / "Pictures/wallpapers/a.png", true);
    j.end("done");
    const std::string text = run_summary::summarize(journal::read_journal(j.file()));
    const std::string expected =
        "velmora_tui: run " + j.id() + " (upgrade) done.\n" + "  Installed: kitty, a.png\n" +
        "  Backups: 2 (1 in " + (tree / ".config").string() + ", 1 in " +
        (tree / "Pictures/wallpapers").string() + ")\n" + "  Warnings: 2, errors: 1\n" +
        "    [WARN] one\n" + "    [ERROR] two\n" + "    [WARN] three\n" +
        "  Log file: " + log.string() + "\n" + "  Undo this run: velmora_tui --undo\n";
    EXPECT_EQ(text, expected);
    // The command text is joined to --undo without a space when it ends in "=", so the line can be
    // pasted as it stands.
    const std::string in_demo =
        run_summary::summarize(journal::read_journal(j.file()), "make run ARGS=");
    EXPECT_TRUE(in_demo.ends_with("  Undo this run: make run ARGS=--undo\n")) << in_demo;

    // Taken back already (from the screen): the summary says by which undo, and offers none.
    journal::Journal undo("undo", {.undoes = j.id()}, tree / "runs", default_host());
    undo.end("done");
    // This undo names another run and ends as failed, so it must leave no entry in the map, which
    // goes from the undone run's id to the id of the undo.
    journal::Journal failed_undo("undo", {.undoes = "20200101-000000"}, tree / "runs",
                                 default_host());
    failed_undo.end("failed");
    const auto undone = run_summary::completed_undos(tree / "runs");
    EXPECT_EQ(undone, (std::map<std::string, std::string>{{j.id(), undo.id()}}));
    const std::string after_undo =
        run_summary::summarize(journal::read_journal(j.file()), "velmora_tui", undone.at(j.id()));
    EXPECT_TRUE(after_undo.ends_with("  Undone by run " + undo.id() + ".\n")) << after_undo;
    EXPECT_EQ(after_undo.find("--undo"), std::string::npos);
}

TEST(RunSummary, ListsTheFirstProblemsAndCountsTheRest) {
    TempTree tree;
    std::string text;
    // Twelve warnings, each followed by an [INFO] line that must not count. The block lists ten
    // problems, so 12 - 10 = 2 are left for the closing line.
    for (int i = 1; i <= 12; ++i) text += "[WARN] w" + std::to_string(i) + "\n[INFO] fine\n";
    const fs::path log = tree.write("run.log", text);
    const std::string block = run_summary::problems_block(run_summary::problems_in_log(log));
    EXPECT_TRUE(block.starts_with("  Warnings: 12, errors: 0\n    [WARN] w1\n    [WARN] w2\n"))
        << block;
    EXPECT_TRUE(block.ends_with("    [WARN] w10\n    ... and 2 more in the log file\n")) << block;
    EXPECT_EQ(run_summary::problems_block({}), "  Warnings: 0, errors: 0\n");
}

TEST(RunSummary, ADryRunTellsItsLogFileAndThePreview) {
    TempTree tree;
    const fs::path log = tree.write("dry.log", "[PLAN] copy: x\n[WARN] no wallust\n");
    // The preview lines are printed as given, tags included, and only indented; the [PLAN] line of
    // the log adds nothing to the counts.
    EXPECT_EQ(run_summary::summarize_dry_run("install", "done", log,
                                             {"Changes to your files", "[INFO] - kitty: 2 new"}),
              "velmora_tui: dry run (install) done; nothing was changed.\n"
              "  Warnings: 1, errors: 0\n"
              "    [WARN] no wallust\n"
              "  Log file: " +
                  log.string() +
                  "\n"
                  "  Preview:\n"
                  "    Changes to your files\n"
                  "    [INFO] - kitty: 2 new\n");
}

TEST(RunSummary, OnlyTheRunsOfThisProcessSinceItStarted) {
    TempTree tree;
    const fs::path runs = tree / "runs";
    tree.write("runs/20200101-000000.jsonl",  // an earlier process with the same id
               "{\"v\":1,\"type\":\"start\",\"run\":\"20200101-000000\",\"mode\":\"install\","
               "\"pid\":" +
                   std::to_string(::getpid()) + ",\"time\":\"2020-01-01T00:00:00Z\"}\n");
    // The far future time passes the start check, so only the pid can rule this run out; the run
    // above has the right pid and fails on time alone.
    tree.write("runs/20200101-000001.jsonl",  // another process
               "{\"v\":1,\"type\":\"start\",\"run\":\"20200101-000001\",\"mode\":\"install\","
               "\"pid\":1,\"time\":\"2999-01-01T00:00:00Z\"}\n");
    // Taken before the journals are created, so neither can have started earlier.
    const std::time_t started = std::time(nullptr);
    journal::Journal mine("install", {}, runs, default_host());
    journal::Journal undo("undo", {}, runs, default_host());
    const auto found = run_summary::runs_of_process(::getpid(), started, runs);
    // The undo journal shares pid and directory with the install but is left out of the result.
    // Neither has ended yet, so an unfinished run is found too. The assertion stops the test
    // before found[0] could read an empty result.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, mine.id());
}

}  // namespace
}  // namespace velmora
