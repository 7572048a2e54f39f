// Which files the run left in place as installed (manifest::capture), on a small checkout
// staged and installed for real: copied unchanged, adapted before the install, made for
// this machine, replaced after the copy, left out, installed under another name. The same
// answer whether the checkout was read ahead (on the reading thread) or not, and a reading
// that the checkout has outdated since is never trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdio>
#include <future>
#include <map>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/file_ops_fixtures.hpp"
#include "logic/manifest.hpp"
#include "logic/manifest_prefetch.hpp"
#include "support/test_env.hpp"

namespace velmora::manifest {
namespace {

using testing::set_mtime;
using testing::TempTree;

const std::vector<std::pair<std::string, std::string>> kRenamed{
    {"ghostty/ghostty.config", "ghostty/config"}};

class Capturing : public ::testing::Test {
  protected:
    TempTree t;
    fs::path repo = t / "repo/config";
    fs::path staged = t / "stage/config";
    fs::path target = t / "home/.config";

    void SetUp() override {
        t.write("repo/config/hypr/same.conf", "shipped as is\n");
        t.write("repo/config/hypr/adapted.conf", "monitor = , preferred\n");
        t.write("repo/config/hypr/scripts/run.sh", "#!/bin/sh\n", 0755);
        t.write("repo/config/kitty/kitty.conf", "font_size 11\n");
        t.write("repo/config/rofi/left-out.rasi", "* {}\n");
        t.write("repo/config/ghostty/ghostty.config", "theme = dark\n");
        t.symlink("same.conf", "repo/config/hypr/link.conf");
        for (const char* f : {"hypr/same.conf", "hypr/adapted.conf", "hypr/scripts/run.sh",
                              "kitty/kitty.conf", "rofi/left-out.rasi", "ghostty/ghostty.config"})
            set_mtime(repo / f, 1700000000);
    }

    // Stages the checkout (times kept), adapts and makes files as a run does, installs.
    void stage_and_install() {
        t.mkdir("stage");
        t.mkdir("home");
        fsops::copy_tree(repo, staged);
        t.write("stage/config/hypr/adapted.conf", "monitor = DP-1, 2560x1440\n");
        t.write("stage/config/hypr/made-here.conf", "for this machine\n");
        fsops::remove_file(staged / "rofi/left-out.rasi");
        fsops::copy_tree(staged, target);
        fsops::make_dirs(target / "ghostty");
        fsops::copy_file_with_metadata(staged / "ghostty/ghostty.config",
                                       target / "ghostty/config");
        fsops::remove_file(target / "ghostty/ghostty.config");
        // Put back by the restore after the copy: not the run's file.
        t.write("home/.config/kitty/kitty.conf", "font_size 14\n");
    }
};

TEST_F(Capturing, RecordsWhatTheRunInstalledAndHowItCameThere) {
    stage_and_install();
    const Capture c = capture(staged, repo, target, kRenamed);

    std::set<std::string> paths;
    for (const auto& [rel, e] : c.files) paths.insert(rel);
    EXPECT_EQ(paths,
              (std::set<std::string>{"hypr/same.conf", "hypr/adapted.conf", "hypr/scripts/run.sh",
                                     "hypr/made-here.conf", "ghostty/config"}));
    const Entry& same = c.files.at("hypr/same.conf");
    EXPECT_EQ(same.hash, hash_file(repo / "hypr/same.conf"));
    EXPECT_EQ(same.size, 14u);
    EXPECT_FALSE(same.source_hash);
    EXPECT_FALSE(same.generated);
    const Entry& adapted = c.files.at("hypr/adapted.conf");
    EXPECT_EQ(adapted.hash, hash_file(target / "hypr/adapted.conf"));
    EXPECT_EQ(adapted.source_hash, hash_file(repo / "hypr/adapted.conf"));
    EXPECT_TRUE(c.files.at("hypr/made-here.conf").generated);
    EXPECT_EQ(c.files.at("hypr/scripts/run.sh").mode, 0755u);
    EXPECT_EQ(c.files.at("ghostty/config").hash, hash_file(repo / "ghostty/ghostty.config"));
    EXPECT_EQ(c.omitted, (std::set<std::string>{"rofi/left-out.rasi"}));
}

TEST_F(Capturing, TheCheckoutReadAheadGivesTheSameAnswer) {
    Prefetch ahead(repo, t / "state/manifest.json");
    stage_and_install();
    const Capture direct = capture(staged, repo, target, kRenamed);
    const Capture read_ahead = capture(staged, repo, target, kRenamed, &ahead.sources());
    EXPECT_TRUE(ahead.sources().complete);
    EXPECT_EQ(read_ahead.files, direct.files);
    EXPECT_EQ(read_ahead.omitted, direct.omitted);
    EXPECT_FALSE(ahead.start_manifest());  // none yet
}

TEST_F(Capturing, AReadingTheCheckoutHasOutdatedIsNotTrusted) {
    const SourceIndex before = index_sources(repo);
    ASSERT_TRUE(before.complete);
    // The checkout changes after it was read (same sizes, new times).
    t.write("repo/config/hypr/same.conf", "SHIPPED AS IS\n");
    t.write("repo/config/hypr/adapted.conf", "MONITOR = , PREFERRED\n");
    stage_and_install();
    const Capture c = capture(staged, repo, target, kRenamed, &before);
    EXPECT_EQ(c.files.at("hypr/same.conf").hash, hash_file(repo / "hypr/same.conf"));
    EXPECT_FALSE(c.files.at("hypr/same.conf").source_hash);
    EXPECT_EQ(c.files.at("hypr/adapted.conf").source_hash, hash_file(repo / "hypr/adapted.conf"));
    EXPECT_EQ(c.files, capture(staged, repo, target, kRenamed).files);
}

// Bytes the heap has handed out and not taken back (the sanitizer's count when it owns
// the heap).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The index read ahead holds a few dozen bytes per file beside its path, whatever the size
// of the checkout: no allocation per file.
TEST(ManifestPrefetch, TheIndexIsCompact) {
    TempTree t;
    constexpr int kFiles = 3000;
    std::size_t path_bytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "phase%02d/bulk/g%02d/conf-%05d.conf", i % 15, i % 23, i);
        path_bytes += std::string_view(rel).size();
        t.write(fs::path("repo/config") / rel, "x\n");
    }
    hash_file(t / "repo/config/phase00/bulk/g00/conf-00000.conf");  // the hashing's own buffers
    const std::size_t before = heap_in_use();
    const SourceIndex index = index_sources(t / "repo/config");
    const std::size_t held = heap_in_use() - before;
    ASSERT_TRUE(index.complete);
    ASSERT_EQ(index.size(), static_cast<std::size_t>(kFiles));
    EXPECT_LT(held, path_bytes + kFiles * 64u) << held / kFiles << " bytes per file";
    ASSERT_NE(index.find("phase07/bulk/g07/conf-00007.conf"), nullptr);
    EXPECT_EQ(index.find("phase07/bulk/g07/conf-00007.conf")->hash.hex(),
              hash_file(t / "repo/config/phase07/bulk/g07/conf-00007.conf"));
}

// A manifest in memory, read from its file or built entry by entry out of path order as a
// capture builds it, holds about a hundred bytes per file beside its path: fixed-size
// records with binary hashes, no node and no string per file.
TEST(ManifestFilesInMemory, AManifestIsCompact) {
    TempTree t;
    constexpr unsigned kFiles = 3000;
    std::vector<std::pair<std::string, Entry>> files;
    std::size_t path_bytes = 0;
    for (unsigned i = 0; i < kFiles; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "phase%02u/bulk/g%02u/conf-%05u.conf", i % 15, i % 23, i);
        path_bytes += std::string_view(rel).size();
        char hex[33];
        std::snprintf(hex, sizeof hex, "%032x", i);
        files.push_back({rel,
                         {.mode = 0644,
                          .size = 100 + i,
                          .hash = std::string(hex),
                          .source_hash = i % 7 ? std::nullopt : std::optional<std::string>(hex),
                          .ino = 1000000ULL + i,
                          .mtime_ns = 1798800000000000000ULL + i,
                          .ctime_ns = 1798800000500000000ULL + i}});
    }
    Manifest m{.run_id = "20270102-020000", .config_root = t / "home/.config"};
    for (const auto& [rel, e] : files) m.files[rel] = e;
    save(m, t / "state/manifest.json");
    std::optional<Manifest> back;
    const std::size_t before_load = heap_in_use();
    back = load(t / "state/manifest.json");
    const std::size_t loaded = heap_in_use() - before_load;
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
    EXPECT_LT(loaded, path_bytes + kFiles * 160u) << loaded / kFiles << " bytes per file";

    const std::size_t before_build = heap_in_use();
    {
        Capture built;
        for (const auto& [rel, e] : files) built.files[rel] = e;
        const std::size_t held = heap_in_use() - before_build;
        EXPECT_LT(held, path_bytes + kFiles * 160u) << held / kFiles << " bytes per file";
        EXPECT_EQ(built.files, m.files);
        EXPECT_TRUE(built.files.at("phase07/bulk/g07/conf-00007.conf").source_hash);
    }
}

// Files added out of path order, some taken out and one of those added again, iterate in path
// order with the entries last given; an entry's reference survives later additions, and a
// moved-from Files is empty and usable.
TEST(ManifestFilesInMemory, KeepsPathOrderThroughAddsOutOfOrderErasuresAndMoves) {
    constexpr unsigned kFiles = 2000;
    const auto path = [](unsigned i) { return fmt::format("d{:02}/f{:05}", i % 17, i); };
    Files f;
    Entry& first = f[path(0)];
    for (unsigned k = 1; k < kFiles; ++k) {
        const unsigned i = k * 7919 % kFiles;  // every number once, out of order
        f[path(i)] = {.size = i, .hash = Hash(Digest{0, i})};
    }
    first.size = 4242;
    for (unsigned i = 0; i < kFiles; i += 3) {
        const auto it = f.find(path(i));
        ASSERT_NE(it, f.end()) << path(i);
        f.erase(it);
    }
    f.put(path(3), {.size = 33, .hash = {}});
    std::map<std::string, unsigned long long> expected;
    for (unsigned i = 0; i < kFiles; ++i)
        if (i % 3 != 0 || i == 3)
            expected[path(i)] = i == 3 ? 33 : i;
    std::map<std::string, unsigned long long> seen;
    std::string last;
    for (const auto& [rel, e] : f) {
        EXPECT_LT(last, rel);
        last = rel;
        seen[rel] = e.size;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(f.size(), expected.size());
    EXPECT_EQ(f.count(path(6)), 0u);
    EXPECT_EQ(f.at(path(3)).size, 33u);

    Files g = std::move(f);
    EXPECT_EQ(g.size(), expected.size());
    EXPECT_TRUE(f.empty());  // NOLINT: a moved-from Files is empty
    EXPECT_EQ(f.begin(), f.end());
    f["a"] = {.size = 1, .hash = {}};
    EXPECT_EQ(f.size(), 1u);
    EXPECT_EQ(f.at("a").size, 1u);
}

TEST(ManifestPrefetch, ReadsTheManifestAndWorksBehindPassingOnItsWarning) {
    TempTree t;
    t.write("repo/config/a/b.conf", "b\n");
    const Manifest m{
        .run_id = "20261215-120000",
        .config_root = t / "home/.config",
        .written_at = 1,
        .tracked_since = 42,
        .files = {{"a/b.conf", {.mode = 0644, .size = 2, .hash = std::string(32, 'f')}}}};
    save(m, t / "state/manifest.json");

    Prefetch ahead(t / "repo/config", t / "state/manifest.json");
    EXPECT_EQ(ahead.start_manifest(), m);
    ASSERT_EQ(ahead.sources().size(), 1u);
    const SourceFile* const b = ahead.sources().find("a/b.conf");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->hashed);
    EXPECT_EQ(b->hash.hex(), hash_file(t / "repo/config/a/b.conf"));
    EXPECT_EQ(ahead.sources().find("a/b"), nullptr);
    EXPECT_EQ(ahead.sources().find("a/b.conf2"), nullptr);
    EXPECT_EQ(ahead.wait_behind(), "");  // nothing asked yet
    ahead.start_behind([] { return std::string("[WARN] not written"); });
    EXPECT_EQ(ahead.wait_behind(), "[WARN] not written");
    ahead.start_behind([]() -> std::string { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(ahead.wait_behind(), "disk gone");
    ahead.start_behind([] { return std::string(); });
    EXPECT_EQ(ahead.wait_behind(), "");
}

// The run removes the staged tree once the work behind says it is done with it, while that
// work goes on; a work that never says so (it failed first) releases the run when it ends.
TEST(ManifestPrefetch, TheWorkBehindReleasesTheRunBeforeItEnds) {
    TempTree t;
    t.write("repo/config/a.conf", "a\n");
    Prefetch ahead(t / "repo/config", t / "state/manifest.json");
    ahead.wait_released();  // nothing started: at once
    std::promise<void> go_on;
    std::atomic<bool> ended{false};
    ahead.start_behind([&] {
        ahead.release();
        go_on.get_future().wait();
        ended = true;
        return std::string();
    });
    ahead.wait_released();
    EXPECT_FALSE(ended.load());  // released while the work is still running
    go_on.set_value();
    EXPECT_EQ(ahead.wait_behind(), "");
    EXPECT_TRUE(ended.load());
    ahead.start_behind([]() -> std::string { throw std::runtime_error("disk gone"); });
    ahead.wait_released();
    EXPECT_EQ(ahead.wait_behind(), "disk gone");
}

}  // namespace
}  // namespace velmora::manifest
