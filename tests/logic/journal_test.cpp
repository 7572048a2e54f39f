/*
 * Runs the journal against real files in temporary trees, from the first record of a run to
 * reading it back. Constructing a Journal picks an id and a sequence number and writes the start
 * record to a file named after the id; later calls append one line each, and read_journal turns
 * the file into records plus a list of reasons for the lines it skipped. The hooks take a journal
 * pointer that may be null and decide whether a change needs a record. Journals under one state
 * directory share its counter and saved copies, so each test makes a tree of its own.
 */
#include "logic/journal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "os/spawn.hpp"
#include "support/fake_host.hpp"
#include "support/peak_memory.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::read_text;
using testing::TempTree;
namespace fs = std::filesystem;

// The path a record names in its "path" field ("" for a kind without one).
std::string path_of(const journal::Record& r) {
    // Only Installed and Edited are looked into; another kind gives "". A test that needs the path
    // of, say, a Created record takes it out itself.
    if (const auto* i = std::get_if<journal::Installed>(&r))
        return i->path.string();
    if (const auto* e = std::get_if<journal::Edited>(&r))
        return e->path.string();
    return "";
}

// Returns the raw text, to check what is on disk without going through the reader. A last line
// without a newline is included, and a file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The file is read again while the journal is still open, so a record held back in a buffer would
// show up as a missing line. That matters for a run that is killed: what it did up to then must
// already be on disk.
TEST(Journal, WritesEachRecordAsItHappensVersionAndTypeFirst) {
    TempTree tree;
    const fs::path runs = tree / "state" / "runs";
    // The runs directory is not made by the test; the journal has to create it.
    journal::Journal j("upgrade", {.log_file = "/x/install.log"}, runs, default_host());
    EXPECT_EQ(j.file(), runs / (j.id() + ".jsonl"));
    ASSERT_EQ(lines_of(j.file()).size(), 1u) << "the start record is on disk at once";

    j.backup(tree / "kitty", tree / "kitty-backup-12_15_1130");
    ASSERT_EQ(lines_of(j.file()).size(), 2u) << "written before the journal is closed";
    j.installed(tree / "kitty", true);
    j.end("done");

    const std::vector<std::string> lines = lines_of(j.file());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].starts_with(R"({"v":1,"type":"backup",)")) << lines[1];

    // Expected order: start, backup, installed, end. The indexes below rely on it, hence the
    // ASSERT on the count.
    const journal::RunJournal read = journal::read_journal(j.file());
    EXPECT_TRUE(read.skipped.empty());
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.id, j.id());
    EXPECT_EQ(read.start().mode, "upgrade");
    EXPECT_EQ(read.start().run, j.id());
    EXPECT_EQ(read.start().log_file, "/x/install.log");
    // The cast gives both sides the same type, since pid_t is narrower than the stored number.
    EXPECT_EQ(read.start().pid, static_cast<long long>(::getpid()));
    ASSERT_TRUE(std::holds_alternative<journal::Installed>(read.records[2]));
    EXPECT_TRUE(std::get<journal::Installed>(read.records[2]).existed_before);
    EXPECT_EQ(read.outcome(), "done");
}

// Covers two things: a new id avoids the ones already there, and run_id_less puts such ids in
// order without looking into any journal.
TEST(Journal, RunIdsSortByTimeAndTakenOnesGetASuffix) {
    TempTree tree;
    const fs::path runs = tree / "runs";
    // Three journals within (almost always) one second: the later ones get "-2", "-3".
    journal::Journal a("install", {}, runs, default_host()), b("install", {}, runs, default_host()),
        c("install", {}, runs, default_host());
    EXPECT_NE(a.id(), b.id());
    EXPECT_NE(b.id(), c.id());
    // The first id carries no suffix: eight digits, a dash and six digits, 15 characters in all.
    EXPECT_EQ(a.id().size(), std::string("20261215-113500").size());
    EXPECT_EQ(journal::list_runs(runs), (std::vector<std::string>{a.id(), b.id(), c.id()}));

    // Already in the right order. Plain text order would put "-10" before "-2", so the suffix has
    // to be compared as a number; an id without a suffix comes before its suffixed ones, and those
    // before the next second.
    const std::vector<std::string> ordered = {"20261214-235959", "20261215-113500",
                                              "20261215-113500-2", "20261215-113500-10",
                                              "20261215-113501"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(journal::run_id_less(ordered[i], ordered[i + 1])) << ordered[i];
        // The reverse must be false too; a comparison that is true both ways would break sorting.
        EXPECT_FALSE(journal::run_id_less(ordered[i + 1], ordered[i])) << ordered[i];
    }
}

// Run ids carry the clock's time, which may be set back: the order of runs is their
// sequence number, kept in the state directory and written into each start record. Older
// journals without one come first, by id.
TEST(Journal, RunsAreOrderedByTheirSequenceWhateverTheClockSays) {
    TempTree tree;
    const fs::path state = tree / "state";
    const fs::path runs = journal::runs_dir(state);
    // The fake host lets the test move the clock, which decides the ids but must not decide the
    // order.
    testing::FakeHost host(tree.root());
    // An older program's journal: no sequence number, an id late in time.
    tree.write(runs / "20991231-000000.jsonl",
               R"({"v":1,"type":"start","run":"20991231-000000","mode":"install"})"
               "\n");

    journal::Journal a("install", {}, runs, host);
    // Offsets are from the present, not from each other: b is one day back and c two, so each new
    // run gets a smaller id than the one before.
    host.clock_offset = -std::chrono::hours(24);
    journal::Journal b("upgrade", {}, runs, host);
    host.clock_offset = -std::chrono::hours(48);
    journal::Journal c("upgrade", {}, runs, host);
    EXPECT_GT(a.id(), b.id()) << "the ids follow the clock back";
    EXPECT_GT(b.id(), c.id());
    // The old journal has the greatest id of all and still comes first, because it has no sequence
    // number. The other three follow in the order they were made, the opposite of their ids.
    EXPECT_EQ(journal::list_runs(runs),
              (std::vector<std::string>{"20991231-000000", a.id(), b.id(), c.id()}));
    EXPECT_EQ(journal::read_journal(c.file()).start().seq, c.sequence());
    // Numbering starts at 1: the old journal has no number and does not count as one.
    EXPECT_EQ(std::vector<long long>({a.sequence(), b.sequence(), c.sequence()}),
              std::vector<long long>({1, 2, 3}));
    // The counter file holds the last number handed out, not the next one.
    EXPECT_EQ(read_text(state / "sequence"), "3\n");

    // A lost or stale counter never hands out a number a journal already carries.
    fs::remove(state / "sequence");
    // With the counter gone, the number comes from the journals themselves: the highest start
    // record says 3, so this run gets 4.
    journal::Journal d("undo", {}, runs, host);
    EXPECT_EQ(d.sequence(), 4);
    // A counter that is behind must not win either. It says 1, but the journals go up to 4, so the
    // next number is 5 and not 2.
    tree.write(state / "sequence", "1\n");
    journal::Journal e("undo", {}, runs, host);
    EXPECT_EQ(e.sequence(), 5);
    // If a number were handed out twice, the last run listed might not be the newest one.
    EXPECT_EQ(journal::list_runs(runs).back(), e.id());
}

// The clock set back to a second some run already has: the new id takes a suffix, and an id
// whose journal was removed by hand but whose saved copies remain is not taken either.
TEST(Journal, AClockSetBackNeverReusesAnId) {
    TempTree tree;
    const fs::path state = tree / "state";
    const fs::path runs = journal::runs_dir(state);
    testing::FakeHost host(tree.root());
    // A fixed clock puts all the runs of this test in the same second, so the suffixes expected do
    // not depend on how fast it runs. The id expected is the UTC time.
    host.clock_at = std::chrono::system_clock::from_time_t(1765798500);  // 2025-12-15 11:35 UTC
    std::string first;
    {
        journal::Journal j("install", {}, runs, host);
        first = j.id();
    }
    EXPECT_EQ(first, "20251215-113500");
    // Now only the saved copy shows that the id was ever used. A check for the journal file alone
    // would give it out again, and the new run's copies would land among the old ones.
    fs::remove(runs / (first + ".jsonl"));
    tree.write(journal::saved_dir(first, state) / "1-kitty.conf", "kept\n");

    // The plain id is blocked by its saved directory, so the first run takes "-2"; the next finds
    // that one in use and takes "-3".
    journal::Journal again("upgrade", {}, runs, host), third("upgrade", {}, runs, host);
    EXPECT_EQ(again.id(), first + "-2");
    EXPECT_EQ(third.id(), first + "-3");
    EXPECT_EQ(read_text(journal::saved_dir(first, state) / "1-kitty.conf"), "kept\n");
}

// A bad line costs only itself: reading goes on to the next one, and the reason is kept with the
// line's number.
TEST(Journal, ReaderSkipsWhatItDoesNotUnderstandAndSaysWhy) {
    TempTree tree;
    // Eight lines: a start, four the reader cannot use, an empty one, a good one, and one cut off
    // in the middle without a newline, as a run killed while writing would leave it.
    const fs::path file = tree.write(
        "runs/20261215-113500.jsonl",
        R"({"v":1,"type":"start","run":"20261215-113500","mode":"install"})"
        "\n"
        R"({"v":2,"type":"backup","from":"/a","to":"/b"})"
        "\n"
        R"({"v":1,"type":"teleported","path":"/a"})"
        "\n"
        R"({"v":1,"type":"backup","from":"/a"})"
        "\n"
        R"(["not", "an", "object"])"
        "\n"
        "\n"
        R"({"v":1,"type":"installed","path":"/home/u/.config/kitty","existed_before":false})"
        "\n"
        R"({"v":1,"type":"installed","path":"/home/u/.con)");
    const journal::RunJournal read = journal::read_journal(file);
    // Only the start and the installed record after the bad lines are left.
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(path_of(read.records[1]), "/home/u/.config/kitty");
    EXPECT_EQ(read.outcome(), "") << "no end record: the run never finished";
    const std::vector<std::string> expected = {
        "line 2: schema version 2 is not 1",     R"(line 3: unknown record type "teleported")",
        R"(line 4: backup record without "to")", "line 5: not a record",
        "line 8: not JSON (cut short?)",
    };
    EXPECT_EQ(read.skipped, expected);
}

// The limit is on the length of a line, so one oversized record must neither fill the memory nor
// hide the records after it.
TEST(Journal, AHugeRecordIsSkippedInBoundedMemoryAndTheOthersKept) {
    TempTree tree;
    journal::Journal j("install", {}, tree / "runs", default_host());
    j.installed(tree / "a", false);
    // 200 MiB on one line, after a record's start.
    ASSERT_TRUE(testing::append_long_line(j.file().c_str(), R"({"v":1,"type":"installed","path":")",
                                          200LL << 20, R"("})"));
    j.installed(tree / "b", false);
    j.end("done");

    // The checks are made inside the measured call and come back as one bool, which is reported
    // separately from the memory figure. Five lines are in the file, the third is skipped, so four
    // records remain and b is at index 2.
    const auto growth = testing::peak_memory_growth([&] {
        const journal::RunJournal read = journal::read_journal(j.file());
        return read.records.size() == 4 && path_of(read.records[2]) == (tree / "b").string() &&
               read.outcome() == "done" &&
               read.skipped == std::vector<std::string>{"line 3: longer than 1048576 bytes"};
    });
    ASSERT_TRUE(growth.has_value());
    EXPECT_TRUE(growth->checks_held) << "the records read were not the expected ones";
    // 100 MiB is half of the long line: a reader that took the line in whole would go over it,
    // while one that stops at the 1 MiB limit has plenty of room.
    EXPECT_LT(growth->growth, 100LL << 20);
}

TEST(Journal, NamesThatAreNotUtf8ReadBackAsTheSameBytes) {
    TempTree tree;
    journal::Journal j("install", {}, tree / "runs", default_host());
    // The byte 0xff never occurs in UTF-8, yet it is allowed in a Linux file name.
    const fs::path odd = tree / "config/kitty/bad\xff.conf";
    const fs::path plain = tree / "config/kitty/kitty.conf";
    j.backup(odd, tree / "config/kitty/bad\xff.conf-backup-12_15_1130");
    j.installed(plain, false);
    j.end("done");
    const std::vector<std::string> lines = lines_of(j.file());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], R"({"v":1,"type":"installed","existed_before":false,"path":")" +
                            plain.string() + R"("})")
        << "a UTF-8 name is written as always";

    const journal::RunJournal read = journal::read_journal(j.file());
    ASSERT_EQ(read.records.size(), 4u) << ::testing::PrintToString(read.skipped);
    EXPECT_NE(lines[1].find(R"("from_hex":")"), std::string::npos) << lines[1];
    ASSERT_TRUE(std::holds_alternative<journal::Backup>(read.records[1]));
    // Compares the bytes, since undoing the run has to find the file under its exact name.
    EXPECT_EQ(std::get<journal::Backup>(read.records[1]).from.string(), odd.string());
    EXPECT_EQ(std::get<journal::Backup>(read.records[1]).to.string(),
              (tree / "config/kitty/bad\xff.conf-backup-12_15_1130").string());
    EXPECT_EQ(path_of(read.records[2]), plain.string());

    // Bytes that are not hex: the record is not understood.
    const fs::path forged = tree.write("runs/20261215-113500.jsonl",
                                       R"({"v":1,"type":"installed","path":"/x","path_hex":"zz"})"
                                       "\n");
    EXPECT_EQ(journal::read_journal(forged).skipped,
              std::vector<std::string>{"line 1: a name's bytes are not hex"});
    // A record is checked as its names decode: "type" turned into "backup" by hex is a
    // backup record without its fields.
    const fs::path retyped =
        tree.write("runs/20261215-113501.jsonl",
                   R"({"v":1,"type":"end","outcome":"done","type_hex":"6261636b7570"})"
                   "\n");
    // The hex spells b, a, c, k, u, p. It replaces the type before the kind is chosen, so the
    // reason speaks of a backup record though the plain text says "end".
    EXPECT_EQ(journal::read_journal(retyped).skipped,
              std::vector<std::string>{R"(line 1: backup record without "from")"});
}

// The hooks are called from code that may run outside any run, so each takes a pointer, and null
// means there is nothing to record. With a journal, what lies inside an entry this run installed
// is left out, because undoing that entry covers it.
TEST(Journal, HooksRecordOnlyWithARunsJournalAndNotInsideWhatItInstalled) {
    TempTree tree;
    const fs::path state = tree / "state";
    const fs::path user_file =
        tree.write("home/.config/ghostty/wallust.conf", "palette = 5:#abc\n");
    const fs::path inside = tree.write("home/.config/hypr/a.conf", "x\n");

    journal::before_edit(nullptr, user_file);  // no run: nothing recorded, nothing saved

    journal::Journal j("install", {}, journal::runs_dir(state), default_host());
    // Must come before the edits: it is this record that makes the later calls on paths below the
    // directory count as covered.
    journal::note_installed(&j, tree / "home/.config/hypr", false);
    journal::before_edit(&j, inside);     // inside an installed tree: covered by its undo
    journal::before_edit(&j, user_file);  // the user's own file: a copy is kept first
    journal::note_removed(&j, tree / "home/.config/hypr/b.conf");
    journal::before_edit(nullptr, user_file);  // no journal handed in
    const journal::RunJournal read = journal::read_journal(j.file());
    // The start, the installed directory and one edit. The edit and the removal inside the
    // directory added nothing.
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(journal::type_name(read.records[1]), "installed");
    ASSERT_TRUE(std::holds_alternative<journal::Edited>(read.records[2]));
    EXPECT_EQ(std::get<journal::Edited>(read.records[2]).path, user_file);
    const fs::path saved = std::get<journal::Edited>(read.records[2]).saved;
    // Copies are kept in a directory named by the run's id, so two runs that edit the same file do
    // not overwrite each other's copy.
    EXPECT_EQ(saved.parent_path(), journal::saved_dir(j.id(), state));
    // The journal was given only the runs directory; the state directory is worked out from it.
    EXPECT_EQ(j.state_dir(), state);
    // The copy holds the content from before the edit, which is what an undo would put back.
    EXPECT_EQ(read_text(saved), "palette = 5:#abc\n");
    // One copy: neither call without the journal kept another.
    EXPECT_EQ(std::distance(fs::directory_iterator(j.saved_root()), fs::directory_iterator()), 1);
}

// Only the directories that were missing are recorded, shallowest first, each before it is
// made; none inside an entry the run installed, none without a run.
TEST(Journal, DirectoriesARunMakesAreRecordedShallowestFirst) {
    TempTree tree;
    const fs::path state = tree / "state";
    const fs::path home = tree.mkdir("home");
    tree.mkdir("home/.config/hypr");
    journal::make_dirs_noted(nullptr, home / "before-the-run");  // no run: made, nothing recorded
    EXPECT_TRUE(fs::is_directory(home / "before-the-run"));

    journal::Journal j("install", {}, journal::runs_dir(state), default_host());
    // Both levels are missing, so this one call gives two records, the parent first.
    journal::make_dirs_noted(&j, home / "Pictures/wallpapers");
    journal::make_dirs_noted(&j, home / "Pictures/wallpapers");  // there already
    // The parent was there before the run, so only "sub" is recorded; otherwise an undo could take
    // away a directory the run did not make.
    journal::make_dirs_noted(&j, home / "before-the-run/sub");
    journal::note_installed(&j, home / ".config/hypr", false);
    // The directory is made, as checked below, but not recorded: it lies inside the entry noted as
    // installed just above.
    journal::make_dirs_noted(&j, home / ".config/hypr/wallpaper_effects");
    tree.write("home/a-file", "x");
    // A failure must reach the caller. The list below also shows that it leaves no created record
    // for the file in the way.
    EXPECT_ANY_THROW(journal::make_dirs_noted(&j, home / "a-file"));  // a file in the way
    EXPECT_TRUE(fs::is_directory(home / ".config/hypr/wallpaper_effects"));
    const journal::RunJournal read = journal::read_journal(j.file());
    EXPECT_TRUE(read.skipped.empty()) << "the reader knows the record";
    std::vector<std::string> created;
    for (const auto& r : read.records)
        if (const auto* c = std::get_if<journal::Created>(&r))
            created.push_back(c->path.string());
    EXPECT_EQ(created, (std::vector<std::string>{(home / "Pictures").string(),
                                                 (home / "Pictures/wallpapers").string(),
                                                 (home / "before-the-run/sub").string()}));
}

// The outcome is written when the RunRecord goes away, so each case has its own block. A run
// counts as done only if finish() was called; otherwise it is "stopped" when the work was
// cancelled and "failed" when it was not.
TEST(Journal, ARunEndsDoneFailedOrStopped) {
    TempTree tree;
    const fs::path runs = journal::runs_dir(tree / "state");
    {
        journal::RunRecord run("install", {}, runs, default_host());
        EXPECT_NE(run.journal(), nullptr) << "the engine's changes go to this run";
        run.finish();
    }
    {
        journal::RunRecord run("upgrade", {}, runs, default_host());
    }  // an error left the run before its end
    {
        // Locals are destroyed in reverse order: the run ends first, while the token and its scope
        // still exist. Declared the other way round, the run would outlive the cancellation it has
        // to report.
        utils::CancelToken token;
        utils::CancelScope scope(token);
        journal::RunRecord run("express", {}, runs, default_host());
        token.cancel();  // the user quit, or a signal stopped it
    }
    std::vector<std::string> outcomes;
    // list_runs gives the runs in the order they were made, which is the order of the outcomes
    // expected below.
    for (const std::string& id : journal::list_runs(runs))
        outcomes.push_back(journal::read_journal(runs / (id + ".jsonl")).outcome());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"done", "failed", "stopped"}));
}

TEST(Journal, StartRecordCarriesTheChoicesOnly) {
    // The two wallpaper settings that are not named here, apply_sddm_wallpaper and
    // default_wallpaper, keep their defaults; the line expected below shows them as true and
    // "Lofi-Cafe1.png".
    InstallConfig cfg{.run_mode = RunMode::express,
                      .resolution = ResolutionChoice::gte_1440p,
                      .keyboard_layout = "de",
                      .clock_24h = false,
                      .default_editor = std::nullopt,
                      .download_wallpapers = true,
                      .enable_asus = false,
                      .enable_blueman = true,
                      .enable_ags = false,
                      .enable_quickshell = true};
    // Turns the enums into the names stored on disk. A renamed name would make older journals read
    // differently.
    const journal::Choices c = journal::choices_of(cfg);
    EXPECT_EQ(c.run_mode, "express");
    EXPECT_EQ(c.resolution, "gte_1440p");
    EXPECT_EQ(c.keyboard_layout, "de");
    EXPECT_EQ(c.default_editor, std::nullopt);
    // As written: these twelve fields, nothing else of the configuration.
    journal::Start start;
    start.choices = c;
    const std::string line = journal::format_record(start);
    // The text searched for runs from the opening brace of the choices to the closing one, so an
    // extra field inside would break the match. An editor that was not chosen is written as null
    // and not left out.
    EXPECT_NE(line.find(R"("choices":{"apply_sddm_wallpaper":true,"clock_24h":false,)"
                        R"("default_editor":null,"default_wallpaper":"Lofi-Cafe1.png",)"
                        R"("download_wallpapers":true,"enable_ags":false,"enable_asus":false,)"
                        R"("enable_blueman":true,"enable_quickshell":true,"keyboard_layout":"de",)"
                        R"("resolution":"gte_1440p","run_mode":"express"},)"),
              std::string::npos)
        << line;
    // Reads the line back and compares whole records: the null must become nullopt again, and the
    // start fields that were never set must survive as they are.
    EXPECT_EQ(journal::parse_record(line).record, journal::Record(start)) << line;
}

}  // namespace
}  // namespace velmora
