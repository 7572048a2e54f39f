// The preview's counts where the installed side is reached in unusual ways: through a link,
// past a directory that is a file, or one that can be searched but not read, or not
// searched at all; and a checkout directory that is a link. Unprivileged, so permissions
// hold. No manifest: contents are compared.
#include "logic/change_preview.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempTree;

struct Case {
    const char* name;
    // Builds config/kitty of the checkout `repo` and kitty in the configuration root `live`
    // (`outside` is a directory of neither); returns the directories whose mode is to be
    // restored before the tree goes.
    std::function<std::vector<fs::path>(const TempTree&, const fs::path& repo, const fs::path& live,
                                        const fs::path& outside)>
        build;
    change_preview::DirCounts kitty;
};

const Case kCases[] = {
    {"new, updated, unchanged and removed",
     [](const TempTree& t, const fs::path& repo, const fs::path& live, const fs::path&) {
         t.write(repo / "kitty/new.conf", "n");
         t.write(repo / "kitty/same.conf", "s");
         t.write(repo / "kitty/sub/diff.conf", "d");
         t.write(live / "kitty/same.conf", "s");
         t.write(live / "kitty/sub/diff.conf", "D");
         t.write(live / "kitty/sub/gone.conf", "g");
         return std::vector<fs::path>{};
     },
     {"kitty", 1, 1, 1, 1}},
    {"the installed directory is a link to one",
     [](const TempTree& t, const fs::path& repo, const fs::path& live, const fs::path& outside) {
         t.write(repo / "kitty/a.conf", "a");
         t.write(repo / "kitty/sub/b.conf", "b");
         t.write(outside / "kitty/a.conf", "a");
         t.write(outside / "kitty/sub/b.conf", "changed");
         t.symlink(outside / "kitty", live / "kitty");
         return std::vector<fs::path>{};
     },
     {"kitty", 0, 1, 1, 0}},
    {"an installed subdirectory is a file",
     [](const TempTree& t, const fs::path& repo, const fs::path& live, const fs::path&) {
         t.write(repo / "kitty/sub/b.conf", "b");
         t.write(live / "kitty/sub", "a file");
         return std::vector<fs::path>{};
     },
     {"kitty", 1, 0, 0, 1}},
    {"an installed subdirectory can be searched, not read",
     [](const TempTree& t, const fs::path& repo, const fs::path& live, const fs::path&) {
         t.write(repo / "kitty/sub/b.conf", "b");
         t.write(repo / "kitty/sub/c.conf", "c");
         t.write(live / "kitty/sub/b.conf", "b");
         t.write(live / "kitty/sub/c.conf", "other");
         EXPECT_EQ(::chmod((live / "kitty/sub").c_str(), 0111), 0);
         return std::vector<fs::path>{live / "kitty/sub"};
     },
     {"kitty", 0, 1, 1, 0}},
    {"an installed subdirectory cannot be searched",
     [](const TempTree& t, const fs::path& repo, const fs::path& live, const fs::path&) {
         t.write(repo / "kitty/sub/b.conf", "b");
         t.write(repo / "kitty/top.conf", "t");
         t.write(live / "kitty/sub/b.conf", "b");
         t.write(live / "kitty/top.conf", "t");
         EXPECT_EQ(::chmod((live / "kitty/sub").c_str(), 0), 0);
         return std::vector<fs::path>{live / "kitty/sub"};
     },
     {"kitty", 1, 0, 1, 0}},
    {"a checkout directory that is a link keeps the installed files under it",
     [](const TempTree& t, const fs::path& repo, const fs::path& live, const fs::path& outside) {
         t.write(repo / "kitty/a.conf", "a");
         t.write(outside / "themes/x.conf", "x");
         t.symlink(outside / "themes", repo / "kitty/themes");
         t.write(live / "kitty/a.conf", "a");
         t.write(live / "kitty/themes/x.conf", "x");
         t.write(live / "kitty/themes/y.conf", "y");
         return std::vector<fs::path>{};
     },
     {"kitty", 0, 0, 1, 1}},
};

TEST(ChangePreview, CountsAsTheInstalledPathsResolve) {
    ASSERT_NE(::geteuid(), 0u) << "run through as-unprivileged: root searches every directory";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        const fs::path repo = t / "Velmora/config";
        const fs::path live = t / "home/.config";
        t.mkdir("home/.config");
        const std::vector<fs::path> restore = c.build(t, repo, live, t / "outside");
        FakeHost host(t / "home");

        const change_preview::Preview p =
            change_preview::compute(InstallConfig{}, repo, live, host);

        for (const fs::path& d : restore) EXPECT_EQ(::chmod(d.c_str(), 0755), 0);
        EXPECT_EQ(p.error, "");
        EXPECT_FALSE(p.have_manifest);
        ASSERT_EQ(p.dirs.size(), 1u);
        EXPECT_EQ(p.dirs[0], c.kitty);
    }
}

}  // namespace
}  // namespace velmora
