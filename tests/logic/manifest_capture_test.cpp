// Which files the run left in place as installed (manifest::capture), on a small checkout
// staged and installed for real: copied unchanged, adapted before the install, made for
// this machine, replaced after the copy, left out, installed under another name. The same
// answer whether the checkout was read ahead (on the reading thread) or not, and a reading
// that the checkout has outdated since is never trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace velmora::manifest
