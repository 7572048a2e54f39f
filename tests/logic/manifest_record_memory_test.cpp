// The memory the manifest's work in a run needs at its peak, with manifests of a few thousand
// files: the recording at the end of an upgrade frees the manifest the run started from and the
// checkout's index (both read ahead while the run copied) once each has served, so the new
// manifest is never built beside both; weighing an old backup before pruning it holds no whole
// manifest. This binary counts every operator new it makes to see the peak.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/edit_keeper.hpp"
#include "logic/edit_review.hpp"
#include "logic/journal.hpp"
#include "logic/manifest.hpp"
#include "logic/manifest_prefetch.hpp"
#include "logic/run_context.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace {

std::atomic<long long> g_in_use{0};
std::atomic<long long> g_peak{0};

void* counted_alloc(std::size_t n) noexcept {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        return nullptr;
    const auto size = static_cast<long long>(malloc_usable_size(p));
    const long long now = g_in_use.fetch_add(size) + size;
    for (long long peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (!p)
        return;
    g_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

void* counted_or_throw(std::size_t n) {
    if (void* p = counted_alloc(n))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return counted_or_throw(n);
}
void* operator new[](std::size_t n) {
    return counted_or_throw(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return counted_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(ManifestRecording, AnUpgradeNeverHoldsTheNewManifestBesideTheOneItStartedFrom) {
    TempTree t;
    testing::FakeHost host{t / "home"};
    const fs::path repo = t / "repo/config";
    const fs::path staged = t / "stage/config";
    const fs::path target = t / "home/.config";
    const fs::path state = t / "state";
    constexpr int kFiles = 4000;
    for (int i = 0; i < kFiles; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "phase%02d/bulk/g%02d/conf-%05d.conf", i % 15, i % 23, i);
        t.write(fs::path("repo/config") / rel, "setting = " + std::to_string(i) + "\n");
    }
    // Staged and installed as a run does (times kept); the last install recorded it.
    t.mkdir("stage");
    t.mkdir("home");
    fsops::copy_tree(repo, staged);
    fsops::copy_tree(staged, target);
    ASSERT_TRUE(manifest::record_run(state, "20270101-000000", target,
                                     manifest::capture(staged, repo, target),
                                     std::chrono::system_clock::now()));
    long long one_manifest = 0;
    {
        const long long before = g_in_use.load();
        const auto previous = manifest::load(manifest::manifest_file(state));
        ASSERT_TRUE(previous && previous->files.size() == static_cast<std::size_t>(kFiles));
        one_manifest = g_in_use.load() - before;
    }

    journal::Journal run("upgrade", {}, journal::runs_dir(state), host);
    std::vector<std::string> logged;
    const RunContext ctx = context_on(
        host, state, {.log = [&](const std::string& line) { logged.push_back(line); }}, &run);
    const auto ahead = edit_review::start_run(repo, state);
    ASSERT_NE(ahead, nullptr);
    ASSERT_EQ(ahead->sources().size(), static_cast<std::size_t>(kFiles));  // the reading is done

    // From what the reading ahead holds (the previous manifest and the index) on.
    const long long base = g_in_use.load();
    g_peak.store(base);
    edit_review::record_run_end(ctx, staged, repo, target, true, ahead.get());
    edit_review::finish_run_end(ahead.get(), ctx.callbacks.log);
    const long long growth = g_peak.load() - base;

    EXPECT_EQ(logged, std::vector<std::string>{});
    const auto recorded = manifest::load(manifest::manifest_file(state));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->run_id, run.id());
    EXPECT_EQ(recorded->files.size(), static_cast<std::size_t>(kFiles));
    // Beside what was read ahead: half a manifest at most, and the writer's chunk (the same
    // for any size).
    constexpr long long kWriterChunk = 256 * 1024;
    EXPECT_LT(growth, one_manifest / 2 + kWriterChunk + kWriterChunk / 8)
        << growth / kFiles << " bytes per file above the reading ahead; a manifest takes "
        << one_manifest / kFiles;
    // Nothing of the reading ahead is held once the recording is done.
    EXPECT_EQ(ahead->sources().size(), 0u);
    EXPECT_FALSE(ahead->start_manifest().has_value());
}

// Weighing an old backup of one directory: only that directory's history is held, however
// many files the manifests list elsewhere.
TEST(ManifestRecording, WeighingABackupHoldsNoWholeManifest) {
    TempTree t;
    const fs::path state = t / "state";
    const fs::path root = t.mkdir("home") / ".config";
    constexpr unsigned kFiles = 4000;
    manifest::Capture c;
    for (unsigned i = 0; i < kFiles; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "phase%02u/bulk/g%02u/conf-%05u.conf", i % 15, i % 23, i);
        c.files[rel] = {.mode = 0644, .size = 100 + i, .hash = manifest::Digest{i, i}};
    }
    c.files["kitty/kitty.conf"] = {
        .mode = 0644, .size = 8, .hash = manifest::hash_file(t.write("shipped", "shipped\n"))};
    for (const char* run : {"20270101-000000", "20270101-010000"})
        ASSERT_TRUE(manifest::record_run(state, run, root, c, std::chrono::system_clock::now()));
    t.write(root / "kitty/kitty.conf", "shipped\n");
    t.write(root / "kitty-backup-12_15_1301/kitty.conf", "my edit\n");
    const std::time_t later = std::time(nullptr) + 20;  // made after the first manifest
    const struct timespec times[2] = {{later, 0}, {later, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "kitty-backup-12_15_1301").c_str(), times, 0), 0);
    long long one_manifest = 0;
    {
        const long long before = g_in_use.load();
        const auto m = manifest::load(manifest::manifest_file(state));
        ASSERT_TRUE(m && m->files.size() == kFiles + 1);
        one_manifest = g_in_use.load() - before;
    }

    const long long base = g_in_use.load();
    g_peak.store(base);
    const auto only = edit_keeper::only_copies(state, root, "kitty", "kitty-backup-12_15_1301");
    const long long growth = g_peak.load() - base;
    EXPECT_EQ(only, std::vector<std::string>{"kitty.conf"});
    EXPECT_LT(growth, one_manifest / 2)
        << growth / kFiles << " bytes per file listed; a manifest takes " << one_manifest / kFiles;
}

}  // namespace
}  // namespace velmora
