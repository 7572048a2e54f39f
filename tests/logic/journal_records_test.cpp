// The journal's records as types: what is on disk reads into them and is written from them
// byte for byte as it always was; what does not fit a kind is not understood.
#include "logic/journal_records.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logic/journal.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// An upgrade's journal as this program has always written it: every kind, every detail of
// a start record, and names that are not UTF-8 kept as hex beside their stand-ins.
const std::vector<std::string> kWritten = {
    R"({"v":1,"type":"start","choices":{"apply_sddm_wallpaper":true,"clock_24h":true,)"
    R"("default_editor":"nvim","default_wallpaper":"Lofi-Cafe1.png","download_wallpapers":false,)"
    R"("enable_ags":true,"enable_asus":true,"enable_blueman":false,"enable_quickshell":false,)"
    R"("keyboard_layout":"de","resolution":"gte_1440p","run_mode":"upgrade"},)"
    R"("config_root":"/h/.config","log_file":"/h/.cache/velmora/install.log","mode":"upgrade",)"
    R"("pid":4242,"run":"20261215-113500","seq":1,"time":"2026-12-15T11:35:00Z"})",
    R"({"v":1,"type":"partial","path":"/h/.config/kitty/.velmora-tmp-kitty.conf-42"})",
    R"({"v":1,"type":"backup","from":"/h/.config/kitty","to":"/h/.config/kitty-backup-12_15_1130"})",
    "{\"v\":1,\"type\":\"backup\",\"from\":\"/h/.config/bad\xef\xbf\xbd\","
    "\"from_hex\":\"2f682f2e636f6e6669672f626164ff\","
    "\"to\":\"/h/.config/bad\xef\xbf\xbd-backup-12_15_1130\","
    "\"to_hex\":\"2f682f2e636f6e6669672f626164ff2d6261636b75702d31325f31355f31313330\"}",
    R"({"v":1,"type":"installed","existed_before":true,"path":"/h/.config/kitty"})",
    R"({"v":1,"type":"installed","existed_before":false,"path":"/h/.config/waybar"})",
    R"({"v":1,"type":"edited","path":"/h/.config/ghostty/wallust.conf",)"
    R"("saved":"/h/.local/state/velmora_tui/saved/x/1-wallust.conf"})",
    R"({"v":1,"type":"edited","path":"/h/.bashrc","saved":""})",
    R"({"v":1,"type":"link","path":"/h/.local/share/rofi/themes/x.rasi",)"
    R"("target":"/h/.config/rofi/themes/x.rasi"})",
    "{\"v\":1,\"type\":\"link\",\"path\":\"/h/l\xef\xbf\xbd\",\"path_hex\":\"2f682f6cfe\","
    "\"target\":\"t\xef\xbf\xbd\",\"target_hex\":\"74fd\"}",
    R"({"v":1,"type":"created","path":"/h/Pictures"})",
    R"({"v":1,"type":"removed","path":"/h/.config/old"})",
    R"({"v":1,"type":"removed","link":"target","path":"/h/.config/oldlink"})",
    R"({"v":1,"type":"removed","path":"/h/.config/f.conf",)"
    R"("saved":"/h/.local/state/velmora_tui/saved/x/2-f.conf"})",
    R"({"v":1,"type":"newest","path":"/h/.config/hypr-backup-12_15_1130"})",
    R"({"v":1,"type":"step_done","step":3})",
    R"({"v":1,"type":"end","outcome":"done"})",
    R"({"v":1,"type":"start","mode":"undo","pid":4243,"resumes":"20261215-113600",)"
    R"("run":"20261215-113700","seq":2,"time":"2026-12-15T11:37:00Z","undoes":"20261215-113500"})",
    R"({"v":1,"type":"start","backup":"/h/.config/a-backup","mode":"restore",)"
    R"("original":"/h/.config/a","pid":4244,"run":"20261215-113800","seq":3,)"
    R"("time":"2026-12-15T11:38:00Z"})",
    R"({"v":1,"type":"start","mode":"review","pid":4245,"reviews":"20261215-113500",)"
    R"("run":"20261215-113900","seq":4,"time":"2026-12-15T11:39:00Z"})",
};

// Reads one line and hands the record back as T. EXPECT is used because gtest's ASSERT macros need
// a function that returns void. The test therefore goes on after a mismatch, and the default T{}
// stands in so that std::get cannot throw; the caller's own field checks then fail as well.
template <class T>
T as(const std::string& line) {
    const journal::Parsed p = journal::parse_record(line);
    // Prints the line and the parser's reason, so a failure tells a refused line (a reason is
    // given) from one that read as another kind.
    EXPECT_TRUE(p.record && std::holds_alternative<T>(*p.record)) << line << p.not_understood;
    return p.record && std::holds_alternative<T>(*p.record) ? std::get<T>(*p.record) : T{};
}

// Goes from text to record and back to text. Comparing the text catches what field checks cannot:
// "v" and "type" come first, the other keys follow in alphabetical order, and a field without a
// value is left out or written empty just as before. Removed, for example, drops an empty "saved",
// while Edited writes it as "".
TEST(JournalRecords, WhatWasWrittenReadsBackAndIsWrittenAgainByteForByte) {
    for (const std::string& line : kWritten) {
        const journal::Parsed p = journal::parse_record(line);
        // Has to be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(p.record.has_value()) << line << ": " << p.not_understood;
        EXPECT_EQ(journal::format_record(*p.record), line);
    }
}

// Looks at the fields one by one, since a round trip would still succeed if two fields were
// swapped in both directions. The records are picked from kWritten by position, so a line put in
// anywhere but at the end shifts the indexes used here.
TEST(JournalRecords, EachKindReadsIntoItsFields) {
    const auto start = as<journal::Start>(kWritten[0]);
    EXPECT_EQ(start.run, "20261215-113500");
    EXPECT_EQ(start.mode, "upgrade");
    // pid, seq and the other optional fields are compared straight with a value; an empty optional
    // is unequal to it, so an absent field fails the check without being dereferenced.
    EXPECT_EQ(start.pid, 4242);
    EXPECT_EQ(start.time, "2026-12-15T11:35:00Z");
    EXPECT_EQ(start.seq, 1);
    EXPECT_EQ(start.log_file, "/h/.cache/velmora/install.log");
    EXPECT_EQ(start.config_root, "/h/.config");
    // An ordinary run undoes nothing: the key is absent from the line and reads as nullopt, not as
    // an empty string.
    EXPECT_EQ(start.undoes, std::nullopt);
    // Stops here if the choices are absent, because the checks below go through the optional with
    // ->.
    ASSERT_TRUE(start.choices.has_value());
    EXPECT_EQ(start.choices->default_editor, "nvim");
    EXPECT_TRUE(start.choices->enable_asus);
    EXPECT_EQ(start.choices->resolution, "gte_1440p");

    // Where a "_hex" key is present its bytes win over the readable text. "from" holds the
    // replacement character, but "from_hex" ends in 626164ff, so the path read must end in b, a, d
    // and the byte 0xff.
    const auto odd = as<journal::Backup>(kWritten[3]);
    EXPECT_EQ(odd.from.string(), "/h/.config/bad\xff");
    EXPECT_EQ(odd.to.string(), "/h/.config/bad\xff-backup-12_15_1130");
    EXPECT_TRUE(as<journal::Installed>(kWritten[4]).existed_before);
    EXPECT_FALSE(as<journal::Installed>(kWritten[5]).existed_before);
    // An empty "saved" is a value and reads as an empty path. Leaving the key out is different: an
    // edited record without it is refused.
    EXPECT_EQ(as<journal::Edited>(kWritten[7]).saved, fs::path());
    // The same decoding for a link's target: 74fd is "t" followed by the byte 0xfd.
    EXPECT_EQ(as<journal::Link>(kWritten[9]).target, "t\xfd");
    // Compares the whole record, so an absent "link" and an absent "saved" must both read as
    // empty, and neither may cause a refusal.
    EXPECT_EQ(as<journal::Removed>(kWritten[11]), (journal::Removed{"/h/.config/old", "", ""}));
    EXPECT_EQ(as<journal::Removed>(kWritten[12]).link, "target");
    EXPECT_EQ(as<journal::Removed>(kWritten[13]).saved,
              "/h/.local/state/velmora_tui/saved/x/2-f.conf");
    EXPECT_EQ(as<journal::StepDone>(kWritten[15]).step, 3u);
    EXPECT_EQ(as<journal::End>(kWritten[16]).outcome, "done");
    // An undo can carry both the run it undoes and an earlier run it resumes. Both ids are read
    // separately, and there are no choices in such a record.
    const auto undo = as<journal::Start>(kWritten[17]);
    EXPECT_EQ(undo.undoes, "20261215-113500");
    EXPECT_EQ(undo.resumes, "20261215-113600");
    EXPECT_EQ(undo.choices, std::nullopt);
    // The restore and the record after it have a start of their own shape: the same Start type,
    // with other optional fields filled.
    const auto restore = as<journal::Start>(kWritten[18]);
    EXPECT_EQ(restore.backup, "/h/.config/a-backup");
    EXPECT_EQ(restore.original, "/h/.config/a");
    EXPECT_EQ(as<journal::Start>(kWritten[19]).reviews, "20261215-113500");
}

// The journal's own writers put down exactly these lines.
TEST(JournalRecords, TheJournalWritesEachKindAsBefore) {
    // id, file and seq are declared outside the block because the journal is gone when the checks
    // run; they are copied out of it just before it closes.
    TempTree tree;
    std::string id;
    fs::path file;
    long long seq = 0;
    {
        // Only the choices, the log file and the config root are handed in. The run id, the
        // process id, the time and the sequence number come from the journal itself, so the
        // fixture's values for these four are replaced further down.
        journal::Journal j("upgrade",
                           {.choices = journal::Choices{.run_mode = "upgrade",
                                                        .resolution = "gte_1440p",
                                                        .keyboard_layout = "de",
                                                        .clock_24h = true,
                                                        .default_editor = "nvim",
                                                        .download_wallpapers = false,
                                                        .enable_asus = true,
                                                        .enable_blueman = false,
                                                        .enable_ags = true,
                                                        .enable_quickshell = false,
                                                        .apply_sddm_wallpaper = true,
                                                        .default_wallpaper = "Lofi-Cafe1.png"},
                            .log_file = "/h/.cache/velmora/install.log",
                            .config_root = "/h/.config"},
                           tree / "runs", default_host());
        // From here on the calls must keep the order of kWritten, since each line written is
        // compared with the entry at the same index.
        j.partial("/h/.config/kitty/.velmora-tmp-kitty.conf-42");
        j.backup("/h/.config/kitty", "/h/.config/kitty-backup-12_15_1130");
        j.backup("/h/.config/bad\xff", "/h/.config/bad\xff-backup-12_15_1130");
        j.installed("/h/.config/kitty", true);
        j.installed("/h/.config/waybar", false);
        j.edited("/h/.config/ghostty/wallust.conf",
                 "/h/.local/state/velmora_tui/saved/x/1-wallust.conf");
        // No saved copy: the key must still be written, as "saved":"".
        j.edited("/h/.bashrc", {});
        j.link("/h/.local/share/rofi/themes/x.rasi", "/h/.config/rofi/themes/x.rasi");
        j.link("/h/l\xfe", "t\xfd");
        j.created("/h/Pictures");
        j.removed("/h/.config/old");
        j.removed("/h/.config/oldlink", "target");
        // Goes through record() to fill "saved" while "link" stays empty, so "link" must not
        // appear in the line.
        j.record(journal::Removed{.path = "/h/.config/f.conf",
                                  .saved = "/h/.local/state/velmora_tui/saved/x/2-f.conf"});
        j.record(journal::Newest{"/h/.config/hypr-backup-12_15_1130"});
        j.record(journal::StepDone{3});
        j.end("done");
        id = j.id();
        file = j.file();
        seq = j.sequence();
    }
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One start record and sixteen calls make 17 lines. The count is checked first because the
    // loop below indexes kWritten by line.
    ASSERT_EQ(lines.size(), 17u);
    // The start record as the fixture's, with this run's id, process, time and number.
    const auto written = as<journal::Start>(lines[0]);
    std::string expected = kWritten[0];
    // Each search text includes its key, so that "run" cannot match inside "run_mode" and a bare
    // digit cannot match elsewhere. The id and the sequence number come from the journal object
    // and are truly checked. The pid and the time are taken from the line itself, so for them only
    // place and format are. A missing pid becomes -1 and makes the comparison fail.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {R"("pid":4242)", fmt::format(R"("pid":{})", written.pid.value_or(-1))},
             {R"("run":"20261215-113500")", fmt::format(R"("run":"{}")", id)},
             {R"("seq":1)", fmt::format(R"("seq":{})", seq)},
             {R"("time":"2026-12-15T11:35:00Z")", fmt::format(R"("time":"{}")", written.time)}})
        expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(lines[0], expected);
    // Starts at 1 because the start record was compared above. The last three entries of kWritten
    // are starts of other modes, which one journal does not write.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], kWritten[i]);
}

// What does not fit its kind is not understood (and skipped by the reader); a field that
// is not required and does not fit reads as absent.
TEST(JournalRecords, ARecordThatDoesNotFitIsNotUnderstood) {
    // A line and the exact reason expected for it; the wording is part of what is tested.
    struct Case {
        std::string line;
        std::string why;
    };
    // A required field of the wrong type gives the same reason as a missing one: "run":5 reads
    // like no "run". The version must be an integer, so 1.0 counts as none, and a single hex digit
    // is half a byte and is refused.
    const std::vector<Case> refused = {
        {R"({"v":1,"type":"start","mode":"install"})", R"(start record without "run")"},
        {R"({"v":1,"type":"start","run":5,"mode":"install"})", R"(start record without "run")"},
        {R"({"v":1,"type":"removed"})", R"(removed record without "path")"},
        {R"({"v":1,"type":"edited","path":"/a"})", R"(edited record without "saved")"},
        {R"({"v":1,"type":"link","path":"/a","target":7})", R"(link record without "target")"},
        {R"({"v":1,"type":"end"})", R"(end record without "outcome")"},
        {R"({"v":1.0,"type":"end","outcome":"done"})", "no schema version"},
        {R"({"v":1,"type":3})", "no record type"},
        {R"({"v":1,"type":"rewound","path":"/a"})", R"(unknown record type "rewound")"},
        {R"({"v":1,"type":"partial","path":"/a","path_hex":"f"})", "a name's bytes are not hex"},
        {R"({"v":1,"type":"partial","path":"/a")", "not JSON (cut short?)"},
    };
    for (const Case& c : refused) {
        const journal::Parsed p = journal::parse_record(c.line);
        EXPECT_FALSE(p.record.has_value()) << c.line;
        EXPECT_EQ(p.not_understood, c.why) << c.line;
    }
    EXPECT_EQ(as<journal::Removed>(R"({"v":1,"type":"removed","path":"/a","link":5})"),
              (journal::Removed{"/a", "", ""}));
    // Only a JSON true or false counts; the text "yes" leaves the field at false, and the record
    // is still accepted.
    EXPECT_FALSE(
        as<journal::Installed>(R"({"v":1,"type":"installed","path":"/a","existed_before":"yes"})")
            .existed_before);
    // A step cannot be negative: -1 reads as absent and does not wrap round to a huge unsigned
    // number.
    EXPECT_EQ(as<journal::StepDone>(R"({"v":1,"type":"step_done","step":-1})").step, std::nullopt);
    EXPECT_EQ(as<journal::StepDone>(R"({"v":1,"type":"step_done"})").step, std::nullopt);
    // Four ill-fitting optional fields in one otherwise valid start: each is dropped by itself and
    // the record stays.
    const auto start =
        as<journal::Start>(R"({"v":1,"type":"start","run":"r","mode":"m","pid":"1","seq":-2,)"
                           R"("choices":{"run_mode":"install"},"undoes":3})");
    EXPECT_EQ(start.pid, std::nullopt);
    EXPECT_EQ(start.seq, std::nullopt);
    // The choices are taken whole or not at all: "run_mode" alone fits, but the other fields are
    // missing, so none of it is kept.
    EXPECT_EQ(start.choices, std::nullopt);
    EXPECT_EQ(start.undoes, std::nullopt);
}

// start_sequence is more lenient than parse_record about missing fields, yet still insists on the
// schema version, the type and a number that is not negative. Everything else, cut-off JSON
// included, gives nullopt.
TEST(JournalRecords, TheSequenceIsReadFromAStartRecordOnly) {
    EXPECT_EQ(journal::start_sequence(kWritten[17]), 2);
    // parse_record refuses this line for want of "run"; its number must count all the same.
    EXPECT_EQ(journal::start_sequence(R"({"v":1,"type":"start","seq":7})"), 7)
        << "a start record without its run still orders the runs";
    EXPECT_EQ(journal::start_sequence(R"({"v":1,"type":"end","seq":7})"), std::nullopt);
    EXPECT_EQ(journal::start_sequence(R"({"v":2,"type":"start","seq":7})"), std::nullopt);
    EXPECT_EQ(journal::start_sequence(R"({"v":1,"type":"start","seq":-7})"), std::nullopt);
    EXPECT_EQ(journal::start_sequence(R"({"v":1,"type":"start"})"), std::nullopt);
    EXPECT_EQ(journal::start_sequence("{\"v\":1,"), std::nullopt);
}

}  // namespace
}  // namespace velmora
