// The room a real run needs, by place: whole blocks for each regular file and directory of
// the checkout's config and wallpapers, links not followed below them, nothing for what
// cannot be looked at. Unprivileged, so unreadable directories are unreadable.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/preflight.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempTree;

// 4096 bytes, not 1024: the block in which the expected sizes are counted. A file rounds up to it,
// so 4097 bytes take 8192.
constexpr unsigned long long kB = 4096;
constexpr unsigned long long kExtra = 1ULL << 30;

// One checkout and the totals expected of it. `config` and `wallpapers` are the bytes of the two
// parts alone; the test derives the needs of the four places from them, adding kExtra when `extra`
// is set.
struct Case {
    const char* name;
    // Builds the checkout under `repo` (`outside` is a directory next to it); returns the
    // paths whose mode is to be restored before the tree goes.
    std::function<std::vector<fs::path>(const TempTree&, const fs::path& repo,
                                        const fs::path& outside)>
        build;
    unsigned long long config;
    unsigned long long wallpapers;
    bool extra = false;
};

// A fatal gtest assertion needs a function returning void, and the builders below return a vector,
// so the check sits in a helper. A failure leaves only the helper; the caller goes on.
void chmod_or_fail(const fs::path& p, mode_t mode) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

const Case kCases[] = {
    {"files take whole blocks and each directory one",
     [](const TempTree& t, const fs::path& repo, const fs::path&) {
         // The config root itself is not counted: two blocks are for a and a/b, then 0, 1, 1, 2
         // and 1 for the files, seven in all or 28672 bytes. The 5000-byte wallpaper takes two.
         t.write(repo / "config/a/empty", "");
         t.write(repo / "config/a/one", "x");
         t.write(repo / "config/a/full", std::string(4096, 'f'));
         t.write(repo / "config/a/over", std::string(4097, 'o'));
         t.write(repo / "config/a/b/c", "0123456789");
         t.write(repo / "wallpapers/w.png", std::string(5000, 'w'));
         return std::vector<fs::path>{};
     },
     2 * kB + 0 + kB + kB + 2 * kB + kB, 2 * kB},
    {"links below the root are not followed; the root itself is",
     [](const TempTree& t, const fs::path& repo, const fs::path& outside) {
         // Only `real` counts in config; following to-dir would add at least the 16 blocks of
         // `big`. `wallpapers` is itself a link and is followed to its 100-byte file, one block.
         t.write(repo / "config/real", "r");
         t.write(outside / "big", std::string(64 * 1024, 'b'));
         t.symlink(repo / "config/real", repo / "config/to-file");
         t.symlink(outside, repo / "config/to-dir");
         t.symlink(repo / "config/missing", repo / "config/dangling");
         t.write(outside / "walls/w.png", std::string(100, 'w'));
         t.symlink(outside / "walls", repo / "wallpapers");
         return std::vector<fs::path>{};
     },
     kB, kB},
    {"an unreadable directory counts itself, not what it holds",
     [](const TempTree& t, const fs::path& repo, const fs::path&) {
         t.write(repo / "config/seen", "s");
         t.write(repo / "config/locked/inside", std::string(9000, 'i'));
         t.write(repo / "config/locked/sub/deeper", "d");
         // The mode changes after the contents are written, as nothing could be created in the
         // directory afterwards. One block each for seen, locked and list-only makes the three
         // expected.
         chmod_or_fail(repo / "config/locked", 0);
         // Listed but not searchable: its names are read, none of them can be looked at.
         t.write(repo / "config/list-only/file", std::string(9000, 'l'));
         t.write(repo / "config/list-only/sub/deeper", "d");
         chmod_or_fail(repo / "config/list-only", 0444);
         t.write(repo / "wallpapers/w.png", "w");
         return std::vector<fs::path>{repo / "config/locked", repo / "config/list-only"};
     },
     kB + kB + kB, kB},
    {"missing parts count nothing",
     [](const TempTree& t, const fs::path& repo, const fs::path&) {
         t.mkdir(repo);
         return std::vector<fs::path>{};
     },
     0, 0},
    {"a config that is a file, an unreadable wallpaper folder and a fifo count nothing",
     [](const TempTree& t, const fs::path& repo, const fs::path&) {
         // Counted as a file, these 9000 bytes would take three blocks; a config that is not a
         // directory adds none.
         t.write(repo / "config", std::string(9000, 'c'));
         t.write(repo / "wallpapers/w.png", std::string(9000, 'w'));
         // Not the fatal form, which would need this lambda to return void.
         EXPECT_EQ(::mkfifo((repo / "wallpapers/pipe").c_str(), 0600), 0);
         chmod_or_fail(repo / "wallpapers", 0);
         return std::vector<fs::path>{repo / "wallpapers"};
     },
     0, 0},
    {"the extra wallpapers add their clone to the wallpaper folder and the temporary directory",
     [](const TempTree& t, const fs::path& repo, const fs::path& outside) {
         // This file's single block is all that config needs: the fifo sits in a readable
         // directory and still adds nothing. The wallpapers hold only a link, so their need is
         // exactly kExtra.
         t.write(repo / "config/k", "k");
         t.mkdir(repo / "wallpapers");
         EXPECT_EQ(::mkfifo((repo / "config/pipe").c_str(), 0600), 0);
         t.symlink(outside, repo / "wallpapers/elsewhere");
         return std::vector<fs::path>{};
     },
     kB, 0, true},
};

TEST(RoomNeeded, EachPlaceGetsWhatARealRunWritesThere) {
    ASSERT_NE(::geteuid(), 0u) << "run through as-unprivileged: root reads every directory";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        const fs::path repo = t / "Velmora";
        const fs::path outside = t / "outside";
        const std::vector<fs::path> restore = c.build(t, repo, outside);
        FakeHost host(t / "home");
        host.temp = t / "tmp";
        host.pictures = t / "home/Pictures";
        const fs::path target = t / "home/.config";
        const fs::path state = t / "home/.local/state/velmora_tui";

        const std::vector<preflight::Need> needs =
            preflight::room_needed(repo, target, state, c.extra, host);

        const unsigned long long extra = c.extra ? kExtra : 0;
        // Fatal, because the checks below index four entries.
        ASSERT_EQ(needs.size(), 4u);
        EXPECT_EQ(needs[0].where, target);
        EXPECT_EQ(needs[0].bytes, c.config);
        EXPECT_EQ(needs[1].where, t / "home/Pictures/wallpapers");
        EXPECT_EQ(needs[1].bytes, c.wallpapers + extra);
        EXPECT_EQ(needs[2].where, t / "tmp");
        // The temporary directory needs room for both parts together: in the last case 4096 + 0 +
        // 1073741824 = 1073745920 bytes.
        EXPECT_EQ(needs[2].bytes, c.config + c.wallpapers + extra);
        EXPECT_EQ(needs[3].where, state);
        EXPECT_EQ(needs[3].bytes, c.config);
        // Has to happen before `t` is destroyed at the end of the iteration: an unprivileged
        // process cannot empty a directory it may not search.
        for (const fs::path& p : restore) chmod_or_fail(p, 0755);
    }
}

}  // namespace
}  // namespace velmora
