// The install manifest's own parts, on small trees of their own: the content hash, the file
// round trip (and a damaged file read as none), undo's hand-back to the previous run's
// manifest, and which backups pruning must keep for the user's edits.
#include "logic/manifest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <ctime>

#include "base/errors.hpp"
#include "logic/edit_keeper.hpp"
#include "logic/journal.hpp"
#include "support/peak_memory.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Gives each test an empty home, a configuration root and a state directory in a temporary tree. A
// test describes installed content with files(), stores it as a run's manifest with record(), and
// reads it back through current_file() or the history.
class ManifestFiles : public ::testing::Test {
  protected:
    // Declared first because the paths below are built from it.
    TempTree tmp;
    fs::path home = tmp.mkdir("home");
    // Only a path: neither this nor the state directory is created here, so recording has to work
    // when they do not exist yet.
    fs::path root = home / ".config";
    // The state directory the manifests are kept in.
    fs::path state = tmp / "state/velmora_tui";
    fs::path current_file() const { return manifest::manifest_file(state); }
    // Stamped with the present time, which matters to the pruning test, where backups are dated
    // before or after it. The result is false when nothing could be recorded, so callers assert
    // it.
    bool record(const std::string& run_id, manifest::Capture c) {
        return manifest::record_run(state, run_id, root, std::move(c),
                                    std::chrono::system_clock::now());
    }

    // The texts are written under hashes/, away from the root, just to be hashed: nothing is
    // installed by this. A later call with the same path overwrites the file, which does no harm
    // because the hash was already taken. For kitty/a with the text v1 the entry gets size 2.
    manifest::Capture files(std::initializer_list<std::pair<std::string, std::string>> content) {
        manifest::Capture c;
        for (const auto& [path, text] : content) {
            const fs::path f = tmp.write(fs::path("hashes") / path, text);
            c.files[path] = {.mode = 0644, .size = text.size(), .hash = manifest::hash_file(f)};
        }
        return c;
    }
    // Sets a directory's modification time (seconds since the epoch).
    static void set_mtime(const fs::path& p, std::time_t t) {
        // The first time is the access time and the second the modification time; both are set
        // alike.
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        // An ASSERT in a helper leaves only the helper, so the calling test would still go on
        // after a failure here.
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
};

// The sizes cover empty content, a single byte, both sides of the 256 KiB mark, and 614407 bytes,
// which is two such blocks and 90119 bytes more.
TEST_F(ManifestFiles, TheHashIsXxh3OfTheWholeContentAtEverySize) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256 * 1024 - 1},
                                   std::size_t{256 * 1024}, std::size_t{600 * 1024 + 7}}) {
        std::string content(size, '\0');
        // The letters repeat every 23 bytes, which does not divide 256 KiB: the second block
        // starts 13 letters on, at n. Blocks swapped or read twice would therefore change the
        // hash.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
        const fs::path f = tmp.write("f", content);
        const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
        // The high half comes first and each half is padded to 16 digits, so a hash is always 32
        // characters even when a half starts with zeros.
        EXPECT_EQ(manifest::hash_file(f), fmt::format("{:016x}{:016x}", h.high64, h.low64)) << size;
    }
    // A file that cannot be read must throw rather than yield the hash of empty content.
    EXPECT_THROW(manifest::hash_file(tmp / "missing"), OsError);
}

TEST_F(ManifestFiles, SavedAndLoadedAlikeAndADamagedFileIsNone) {
    // One entry carries a source hash, the other the generated mark and another mode, so losing an
    // optional field in the round trip makes the comparison fail. The omitted name has brackets
    // and a space in it.
    manifest::Manifest m{
        .run_id = "20261215-130000",
        .config_root = root,
        .written_at = 1765800000,
        .tracked_since = 1765700000123456789,
        .files = {{"kitty/kitty.conf",
                   {.mode = 0644,
                    .size = 4,
                    .hash = std::string(32, 'a'),
                    .source_hash = std::string(32, 'b')}},
                  {"hypr/hyprlock.conf",
                   {.mode = 0600, .size = 1, .hash = std::string(32, 'c'), .generated = true}}},
        .omitted = {"waybar/configs/[TOP] Laptop"}};
    const fs::path file = tmp / "state/m.json";
    manifest::save(m, file);
    EXPECT_EQ(manifest::load(file), m);

    // In turn: text cut short, an array instead of an object, another version, and an empty file.
    // Each has to read as no manifest instead of throwing.
    for (const std::string& damaged : {std::string("{\"v\":1,\"files\":"), std::string("[]"),
                                       std::string("{\"v\":2,\"files\":{}}"), std::string("")}) {
        tmp.write("state/bad.json", damaged);
        EXPECT_EQ(manifest::load(tmp / "state/bad.json"), std::nullopt) << damaged;
    }
    // A file that does not exist gives the same answer as a damaged one.
    EXPECT_EQ(manifest::load(tmp / "state/none.json"), std::nullopt);
}

TEST_F(ManifestFiles, NamesThatAreNotUtf8AreWrittenAndReadBackAsTheSameBytes) {
    const std::string odd = "kitty/bad\xff.conf";
    // The second name holds the replacement character that a lossy conversion would put in place
    // of the bad byte. Both are real, separate files, so the two entries must not merge; their
    // sizes, 4 and 5, and their hashes tell them apart. The configuration root and an omitted name
    // carry bad bytes as well.
    manifest::Manifest m{
        .run_id = "20261215-130000",
        .config_root = home / ".con\xfe" / "fig",
        .written_at = 1765800000,
        .tracked_since = 1765700000123456789,
        .files = {{odd, {.mode = 0644, .size = 4, .hash = std::string(32, 'a')}},
                  {"kitty/bad\xef\xbf\xbd.conf",  // its readable stand-in
                   {.mode = 0644, .size = 5, .hash = std::string(32, 'b')}},
                  {"kitty/kitty.conf", {.mode = 0600, .size = 1, .hash = std::string(32, 'c')}}},
        .omitted = {"waybar/\x80x", "waybar/plain"}};
    const fs::path file = tmp / "state/m.json";
    manifest::save(m, file);
    EXPECT_EQ(manifest::load(file), m);
    // UTF-8 names are written exactly as before, so older manifests and readers agree.
    const std::string text = testing::read_text(file);
    // Modes are written as decimal numbers: 0600 is 6 * 64 = 384. The match also fixes the order
    // of the keys, with nothing between them.
    EXPECT_NE(text.find(R"("kitty/kitty.conf":{"mode":384,"size":1,"xxh3":")"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("waybar/plain")"), std::string::npos) << text;
}

TEST_F(ManifestFiles, EntriesLeadingOutOfTheRootAreNotUnderstood) {
    const std::string h(32, 'a');
    std::string files;
    // These climb out of the root, are absolute, or are not in plain form because of a dot, an
    // empty part or a trailing slash. Of this list ok/a alone may survive.
    for (const char* path : {"../outside", "/etc/passwd", "kitty/../../x", "kitty/./a", "",
                             "kitty//a", "kitty/", "ok/a"})
        files +=
            (files.empty() ? "" : ",") + nlohmann::json(path).dump() + R"(:{"xxh3":")" + h + "\"}";
    // Bytes in hex that lead out of the root are refused the same way.
    files += R"(,"x":{"xxh3":")" + h + R"(","path_hex":"2e2e2f78"})";
    // A good path does not save an entry whose hash is malformed.
    files += R"(,"y":{"xxh3":"not a hash"})";
    const fs::path file = tmp.write(
        "state/forged.json",
        R"({"v":1,"config_root":"/r","omitted":["../x","/y","ok/b"],"files":{)" + files + "}}");
    // Bad entries are dropped one by one and do not make the file damaged: the manifest still
    // loads, with one file left.
    const auto m = manifest::load(file);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->files.size(), 1u);
    EXPECT_TRUE(m->files.count("ok/a"));
    // Left-out names are held to the same rule as file paths.
    EXPECT_EQ(m->omitted, std::set<std::string>{"ok/b"});
}

TEST_F(ManifestFiles, AHugeManifestIsDamagedAndReadInBoundedMemory) {
    const fs::path file = tmp / "state/manifest.json";
    tmp.mkdir("state");
    // Makes a single string of 200 MiB. The limit checked below is 100 MiB, so a reader that took
    // the whole string into memory before refusing it would be noticed.
    ASSERT_TRUE(testing::append_long_line(file.c_str(), R"({"v":1,"files":{},"omitted":[")",
                                          200LL << 20, R"("]})"));
    const auto growth =
        testing::peak_memory_growth([&] { return manifest::load(file) == std::nullopt; });
    // The measurement itself can come back empty, so this has to be asserted before its fields are
    // read.
    ASSERT_TRUE(growth.has_value());
    EXPECT_TRUE(growth->checks_held) << "read as a manifest";
    EXPECT_LT(growth->growth, 100LL << 20);
}

TEST_F(ManifestFiles, AManifestAtItsBoundsIsReadInBoundedMemoryAndOneEntryMoreIsDamaged) {
    // The most entries a manifest may hold, each as short as one can be.
    const auto write_manifest = [&](std::size_t entries) {
        // The text has no configuration root and no omitted list, and the smaller manifest still
        // loads, so neither is required.
        std::string text = R"({"v":1,"files":{)";
        const std::string entry = R"(":{"xxh3":")" + std::string(32, 'a') + "\"}";
        // Keys are the index in hex, from 0 to 1869f for 100000 entries, which keeps them distinct
        // and short.
        for (std::size_t i = 0; i < entries; ++i)
            text += fmt::format("{}\"{:x}{}", i ? "," : "", i, entry);
        return tmp.write("state/full.json", text + "}}");
    };
    const fs::path full = write_manifest(100000);
    const auto growth = testing::peak_memory_growth([&] {
        const auto m = manifest::load(full);
        return m && m->files.size() == 100000;
    });
    ASSERT_TRUE(growth.has_value());
    EXPECT_TRUE(growth->checks_held);
    EXPECT_LT(growth->growth, 100LL << 20);
    // Rewrites the same file with one entry more. The whole manifest is then refused; it is not
    // cut down to the first 100000 entries.
    EXPECT_EQ(manifest::load(write_manifest(100001)), std::nullopt);
}

// The writer streams the manifest entry by entry and the reader reads it as a stream: a
// manifest at the most entries, each with its recorded stat, an adapted and a generated
// file and names that are not UTF-8 among them, reads back exactly, in bounded memory.
TEST_F(ManifestFiles, TheMostEntriesWrittenAndReadAsAStreamComeBackExactly) {
    manifest::Manifest m{.run_id = "20270101-120000",
                         .config_root = root,
                         .written_at = 1798800000,
                         .tracked_since = 1798800000123456789LL};
    // Files and left-out names count towards the same bound: 99996 here, 2 files and 2 omitted
    // names below make 100000. A source hash is set where i divides by 7 and the generated mark
    // where it divides by 11, so entry 77 has both.
    for (unsigned i = 0; i < 100000 - 4; ++i)  // with 2 more files and 2 left out: the bound
        m.files[fmt::format("hypr/bulk/g{:02}/conf-{:06}.conf", i % 23, i)] = {
            .mode = 0644,
            .size = 100 + i,
            .hash = fmt::format("{:032x}", i),
            .source_hash = i % 7 ? std::nullopt : std::optional(fmt::format("{:032x}", i + 1)),
            .generated = i % 11 == 0,
            .ino = 1000000ULL + i,
            .mtime_ns = 1798800000000000000ULL + i,
            .ctime_ns = 1798800000500000000ULL + i};
    m.files[std::string("kitty/caf\xe9.conf")] = {
        .mode = 0600, .size = 1, .hash = std::string(32, 'b')};
    m.files[std::string("kitty/caf\xe9\xe9.conf")] = {
        .mode = 0600, .size = 2, .hash = std::string(32, 'c')};
    // Taken as a whole set, so the two files added above and these two names bring the total
    // exactly to the bound.
    m.omitted = {"rofi/left-out.rasi", std::string("rofi/\xff")};
    const fs::path file = tmp / "state/big.json";
    manifest::save(m, file);
    // The size has a bound of its own, so a manifest with the most entries must still fit in what
    // the reader accepts. The next test goes over it with 33 MiB of padding.
    EXPECT_LT(fs::file_size(file), 32u << 20);
    const auto back = manifest::load(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->files.size(), m.files.size());
    EXPECT_EQ(back->omitted, m.omitted);
    // Compared entry by entry first so that a failure names its path; the ASSERTs stop at the
    // first difference instead of printing thousands.
    for (const auto& [rel, e] : m.files) {
        const auto it = back->files.find(rel);
        ASSERT_NE(it, back->files.end()) << rel;
        ASSERT_EQ(it->second, e) << rel;
    }
    // The comparison is repeated inside the measured call, so that the growth belongs to a load
    // that gave the full content.
    const auto growth = testing::peak_memory_growth([&] { return manifest::load(file) == m; });
    ASSERT_TRUE(growth.has_value());
    EXPECT_TRUE(growth->checks_held) << "read back as written";
    EXPECT_LT(growth->growth, 100LL << 20);
}

// A manifest cut short anywhere, with bytes after its end, or larger than any this program
// writes (even if well-formed), is damaged: read as none.
TEST_F(ManifestFiles, AManifestCutShortOverlongOrTrailedByBytesIsDamaged) {
    manifest::Manifest m{.run_id = "r", .config_root = root};
    for (int i = 0; i < 3000; ++i)
        m.files[fmt::format("kitty/f{}", i)] = {
            .mode = 0644, .size = 1, .hash = std::string(32, 'a')};
    const fs::path good = tmp / "state/good.json";
    manifest::save(m, good);
    // The undamaged text has to load first, or the cases below could come back empty for some
    // other reason.
    ASSERT_EQ(manifest::load(good), m);
    const std::string text = testing::read_text(good);
    // The saved text ends in a brace and a newline, so dropping 2 characters removes the closing
    // brace. The oversized case puts 33 MiB of spaces before that brace and restores it: JSON
    // allows the spaces, so size is the one thing wrong with it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut in the files", text.substr(0, text.size() / 2)},
        {"cut before its last brace", text.substr(0, text.size() - 2)},
        {"bytes after its end", text + "{}"},
        {"over the size bound",
         text.substr(0, text.size() - 2) + std::string(33u << 20, ' ') + "}\n"},
    };
    for (const auto& [what, bytes] : cases) {
        const fs::path f = tmp.write("state/damaged.json", bytes);
        EXPECT_EQ(manifest::load(f), std::nullopt) << what;
    }
}

TEST_F(ManifestFiles, UndoHandsBackThePreviousRunsManifestAndKeepsTheHistory) {
    ASSERT_TRUE(record("20261215-120000", files({{"kitty/a", "v1"}})));
    ASSERT_TRUE(record("20261215-130000", files({{"kitty/a", "v2"}})));
    // Read before anything is undone, to show below that handing back an older manifest does not
    // move the start of tracking.
    const long long since = manifest::load(current_file())->tracked_since;
    EXPECT_EQ(manifest::load_for(root, current_file())->run_id, "20261215-130000");
    // A manifest answers only for the root it was recorded for; for another directory there is
    // none.
    EXPECT_EQ(manifest::load_for(home / "elsewhere", current_file()), std::nullopt);

    manifest::forget_run(state, "20261215-130000");
    EXPECT_EQ(manifest::load(current_file())->run_id, "20261215-120000");
    EXPECT_EQ(manifest::load(current_file())->tracked_since, since);
    // Both v1 and v2 stay known as installed content although the run that brought v2 was undone.
    EXPECT_EQ(manifest::installed_history(state, root)["kitty/a"].size(), 2u);

    // No earlier run is left to hand back to, so the current manifest goes away while the history
    // stays.
    manifest::forget_run(state, "20261215-120000");
    EXPECT_FALSE(fs::exists(current_file()));
    EXPECT_EQ(manifest::installed_history(state, root)["kitty/a"].size(), 2u);
}

// The history of one directory, read a manifest file at a time, is the whole history below
// that directory: a path given twice is its last entry's, and a damaged manifest or one of
// another root adds nothing. Read entry by entry, a manifest hands over what it holds.
TEST_F(ManifestFiles, TheHistoryOfOneDirectoryIsTheWholeHistoryBelowIt) {
    ASSERT_TRUE(record("20261215-120000", files({{"kitty/a", "v1"}, {"hypr/b", "v1"}})));
    // The name kittyx/d begins with kitty but lies outside that directory, so matching the prefix
    // without its slash would let it in.
    ASSERT_TRUE(record("20261215-130000",
                       files({{"kitty/a", "v2"}, {"kitty/sub/c", "v1"}, {"kittyx/d", "v1"}})));
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
    const auto entry = [](const std::string& hash) { return R"({"xxh3":")" + hash + R"("})"; };
    const std::string twice = R"({"v":1,"files":{"kitty/a":)" + entry(a) + R"(,"kitty/a":)" +
                              entry(b) + R"(},"omitted":[],"config_root":)" +
                              nlohmann::json(root.string()).dump() + "}";
    // Written straight into the history directory, without record(), so the current manifest
    // remains that of the second run.
    tmp.write(state / "manifests/20261215-140000.json", twice);
    // The same text without its last brace. Its entries can be read before the damage shows at the
    // end, and must be discarded then.
    tmp.write(state / "manifests/20261215-150000.json", twice.substr(0, twice.size() - 1));
    tmp.write(state / "manifests/20261215-160000.json",
              R"({"v":1,"files":{"kitty/a":)" + entry(c) +
                  R"(},"omitted":[],"config_root":"/elsewhere"})");

    // The expected answer is filtered from the whole history, so the call for one directory is
    // checked against the general one.
    std::map<std::string, std::set<std::string>> below;
    for (const auto& [path, hashes] : manifest::installed_history(state, root))
        if (path.starts_with("kitty/"))
            below[path] = hashes;
    // A fourth hash would mean that the first of the repeated entries, the damaged file or the
    // other root's manifest had been counted.
    EXPECT_EQ(below["kitty/a"].size(), 3u);  // v1, v2 and the last of the twice-given
    EXPECT_TRUE(below["kitty/a"].count(b));
    EXPECT_EQ(below.size(), 2u);
    EXPECT_EQ(manifest::installed_history(state, root, "kitty"), below);
    EXPECT_TRUE(manifest::installed_history(state, home / "other", "kitty").empty());

    std::vector<std::string> handed;
    // Entries go to the callback instead of being collected, so the returned manifest has its
    // other fields but no files.
    const auto m = manifest::load_each(
        current_file(),
        [&](const std::string& path, const manifest::Entry&) { handed.push_back(path); });
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->files.empty());
    EXPECT_EQ(m->tracked_since, manifest::load(current_file())->tracked_since);
    EXPECT_EQ(handed, (std::vector<std::string>{"kitty/a", "kitty/sub/c", "kittyx/d"}));
}

TEST_F(ManifestFiles, PruningKeepsABackupOnlyForContentNothingNewerHolds) {
    ASSERT_TRUE(record("20261215-120000", files({{"kitty/kitty.conf", "shipped\n"}})));
    // Taken after the recording, so the backups dated ahead of it count as made after the
    // manifest.
    const std::time_t now = std::time(nullptr);
    const auto backup_with = [&](const std::string& name, const std::string& content,
                                 std::time_t made) {
        // The file is written before the time is set, because creating it would change the
        // directory's modification time again.
        tmp.write(root / name / "kitty.conf", content);
        set_mtime(root / name, made);
    };
    tmp.write(root / "kitty/kitty.conf", "shipped\n");
    backup_with("kitty-backup-12_15_1300", "shipped\n", now + 10);        // installed content
    backup_with("kitty-backup-12_15_1301", "my edit\n", now + 20);        // only copy
    backup_with("kitty-backup-12_15_1302", "my other edit\n", now + 30);  // also in a newer one
    backup_with("kitty-backup-12_15_1303", "my other edit\n", now + 40);
    backup_with("kitty-backup-12_15_1200", "before any manifest\n", now - 3600);

    // What a run installed can be recognised from its recorded hash, so this backup holds no edit.
    EXPECT_TRUE(edit_keeper::only_copies(state, root, "kitty", "kitty-backup-12_15_1300").empty());
    EXPECT_EQ(edit_keeper::only_copies(state, root, "kitty", "kitty-backup-12_15_1301"),
              std::vector<std::string>{"kitty.conf"});
    // The backup ten seconds newer has the same content, so this older one can go.
    EXPECT_TRUE(edit_keeper::only_copies(state, root, "kitty", "kitty-backup-12_15_1302").empty());
    // Its content is found nowhere else, but it was made an hour before the first manifest, so it
    // is not claimed as holding an edit.
    EXPECT_TRUE(edit_keeper::only_copies(state, root, "kitty", "kitty-backup-12_15_1200").empty());
    // The live directory counts as newer too.
    tmp.write(root / "kitty/mine.conf", "my edit\n");
    // The live copy has another name, mine.conf instead of kitty.conf: content is compared, not
    // paths.
    EXPECT_TRUE(edit_keeper::only_copies(state, root, "kitty", "kitty-backup-12_15_1301").empty());
    // Another root than the manifest's: as without a manifest.
    EXPECT_TRUE(
        edit_keeper::only_copies(state, tmp / "other", "kitty", "kitty-backup-12_15_1301").empty());

    // The two notes differ in their count to cover the singular and the plural wording.
    EXPECT_EQ(edit_keeper::kept_note("kitty-backup-12_15_1301", 1),
              "[NOTE] - Keeping kitty-backup-12_15_1301: it holds the only copy of 1 file you "
              "edited.");
    EXPECT_EQ(edit_keeper::kept_note("hypr-backup-12_15_1301", 3),
              "[NOTE] - Keeping hypr-backup-12_15_1301: it holds the only copy of 3 files you "
              "edited.");
}

}  // namespace
}  // namespace velmora
