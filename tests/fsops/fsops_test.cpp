// File primitives: copies with metadata, link-safe removal, listing, wildcards,
// resolution and temporary directories.
#include "fsops/fsops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/errors.hpp"
#include "support/deep_tree.hpp"
#include "support/file_mode.hpp"
#include "support/test_env.hpp"

namespace velmora::fsops {
namespace {

using testing::make_deep_chain;
using testing::mode_of;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempTree;
using testing::write_at;

// Sets a path's modification (and access) time without following links.
void set_mtime(const fs::path& p, long long sec) {
    // The first element is the access time and the second the modification time. Only the second
    // has a nanosecond part, and 123456789 is no multiple of 1000, so a copy that rounds to
    // seconds or even microseconds fails the comparisons below.
    const timespec t[2] = {{sec, 0}, {sec, 123456789}};
    // A failed ASSERT returns from this helper alone; the calling test is marked failed but goes
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Turns a throwing call into a number that can be compared: the code of the OsError, or 0 when
// nothing was thrown. An expected EEXIST therefore also fails when the call succeeds. Exceptions
// of other types pass through and fail the test.
int error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const OsError& e) {
        return e.error_code();
    }
    return 0;
}

TEST(Fsops, Queries) {
    TempTree t;
    t.write("f", "x");
    t.mkdir("d");
    t.symlink("f", "lf");
    t.symlink("d", "ld");
    t.symlink("missing", "dangling");
    EXPECT_TRUE(fsops::is_file(t / "f"));
    EXPECT_TRUE(fsops::is_file(t / "lf"));
    EXPECT_TRUE(fsops::is_dir(t / "ld"));
    EXPECT_TRUE(fsops::is_symlink(t / "ld"));
    EXPECT_FALSE(fsops::is_symlink(t / "d"));
    // The link itself is there but its target is not: exists asks about the target, lexists about
    // the name.
    EXPECT_FALSE(fsops::exists(t / "dangling"));
    EXPECT_TRUE(fsops::lexists(t / "dangling"));
    EXPECT_FALSE(fsops::lexists(t / "nothing"));
    // The time is set on the file and read back through the link, so mtime_ns has to follow it:
    // 1000 s and 123456789 ns give 1000123456789. A missing path yields nullopt instead of an
    // error.
    set_mtime(t / "f", 1000);
    EXPECT_EQ(fsops::mtime_ns(t / "lf"), 1000LL * 1000000000LL + 123456789);
    EXPECT_EQ(fsops::mtime_ns(t / "nothing"), std::nullopt);
}

TEST(Fsops, CopyTreeKeepsLinksModesAndTimes) {
    TempTree t;
    t.write("src/sub/run.sh", "#!/bin/sh\n", 0750);
    t.write("src/plain.conf", "conf", 0604);
    t.symlink("sub/run.sh", "src/link-to-file");
    t.symlink("sub", "src/link-to-dir");
    t.symlink("/nowhere/at/all", "src/dangling");
    ::chmod((t / "src/sub").c_str(), 0710);
    // Every entry is in place before the first time is set, because adding an entry to a directory
    // updates that directory's modification time and would replace 3333 or 4444.
    set_mtime(t / "src/sub/run.sh", 1111);
    set_mtime(t / "src/plain.conf", 2222);
    set_mtime(t / "src/sub", 3333);
    set_mtime(t / "src", 4444);

    fsops::copy_tree(t / "src", t / "dst");

    EXPECT_EQ(read_text(t / "dst/sub/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(t / "dst/sub/run.sh"), 0750u);
    EXPECT_EQ(mode_of(t / "dst/plain.conf"), 0604u);
    EXPECT_EQ(mode_of(t / "dst/sub"), 0710u);
    // The link texts are compared, not what they lead to: a relative target stays relative, and a
    // dangling one is copied like the others.
    EXPECT_EQ(fsops::read_link(t / "dst/link-to-file"), "sub/run.sh");
    EXPECT_EQ(fsops::read_link(t / "dst/link-to-dir"), "sub");
    EXPECT_EQ(fsops::read_link(t / "dst/dangling"), "/nowhere/at/all");
    EXPECT_EQ(fsops::mtime_ns(t / "dst/sub/run.sh"), fsops::mtime_ns(t / "src/sub/run.sh"));
    EXPECT_EQ(fsops::mtime_ns(t / "dst/plain.conf"), fsops::mtime_ns(t / "src/plain.conf"));
    EXPECT_EQ(fsops::mtime_ns(t / "dst/sub"), fsops::mtime_ns(t / "src/sub"));  // set after filling
    EXPECT_EQ(fsops::mtime_ns(t / "dst"), fsops::mtime_ns(t / "src"));
    // The listing comes in directory order, so it is sorted before the comparison. Comparing the
    // whole list also shows that the copy left no extra entry behind.
    auto names = fsops::list_dir(t / "dst");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dangling", "link-to-dir", "link-to-file",
                                               "plain.conf", "sub"}));

    // By default an existing destination is refused, even one that the same source produced.
    EXPECT_EQ(error_of([&] { fsops::copy_tree(t / "src", t / "dst"); }), EEXIST);
    EXPECT_EQ(error_of([&] { fsops::copy_tree(t / "missing", t / "x"); }), ENOENT);
}

// Files and directories are made with their final mode; whatever the umask takes from a
// mode, the copy has the source's mode all the same (read-only ones too).
TEST(Fsops, CopyTreeGivesEveryEntryItsModeWhateverTheUmask) {
    TempTree t;
    // A umask would cut several of these: 0664 under 022 becomes 0644, and 0777 under 077 becomes
    // 0700. The set-user-ID bit of 04755 has to arrive as well, though the kernel may clear it
    // when a file is written to or changes owner.
    const std::vector<std::pair<std::string, mode_t>> files = {{"src/a", 0644}, {"src/b", 0664},
                                                               {"src/c", 0777}, {"src/d", 0400},
                                                               {"src/e", 0000}, {"src/f", 04755}};
    for (const auto& [rel, mode] : files) t.write(rel, rel, mode);
    t.write("src/open/x", "x");
    t.write("src/shared/x", "x");
    // Written while its directory can still be changed: once that is 0555, an unprivileged user
    // can neither add nor remove entries. For the same reason the locked directories are made
    // writable again at the end, so that they can be cleaned up.
    t.write("src/locked/x", "x", 0444);
    ::chmod((t / "src/open").c_str(), 0755);
    ::chmod((t / "src/shared").c_str(), 0775);
    ::chmod((t / "src/locked").c_str(), 0555);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        // The umask belongs to the whole process, so the old one is put back right after the copy,
        // before the checks.
        const mode_t before = ::umask(mask);
        // The mask is printed in decimal, so the three copies are dst-18, dst-63 and dst-0.
        const fs::path dst = t / ("dst-" + std::to_string(mask));
        fsops::copy_tree(t / "src", dst);
        ::umask(before);
        for (const auto& [rel, mode] : files)
            EXPECT_EQ(mode_of(dst / fs::path(rel).filename()), mode) << rel << " umask " << mask;
        EXPECT_EQ(mode_of(dst / "open"), 0755u) << mask;
        EXPECT_EQ(mode_of(dst / "shared"), 0775u) << mask;
        // A copy that gave this directory its 0555 before filling it could not create x inside
        // without privileges, so the mode and the content are checked together.
        EXPECT_EQ(mode_of(dst / "locked"), 0555u) << mask;
        EXPECT_EQ(mode_of(dst / "locked/x"), 0444u) << mask;
        EXPECT_EQ(read_text(dst / "locked/x"), "x");
        ::chmod((dst / "locked").c_str(), 0755);
    }
    ::chmod((t / "src/locked").c_str(), 0755);
}

// A chain deeper than the copy walks by descriptors is copied, level for level, under a
// descriptor limit far below one per level.
TEST(Fsops, CopyTreeOfADeepChainNeedsFewDescriptors) {
    TempTree t;
    fs::create_directories(t / "src");
    // The callback gets each new directory's descriptor and its level, and leaves a marker file at
    // levels 50, 100 and 150.
    make_deep_chain(t / "src", 150, "d", [](int fd, int level) {
        if (level % 50 == 0)
            write_at(fd, "f", "level " + std::to_string(level));
    });
    {
        // With 150 levels and a limit of 96, holding one descriptor open per level would run out
        // before the bottom. The block keeps the guard to the copy alone.
        const testing::DescriptorLimit limit(96);
        fsops::copy_tree(t / "src", t / "dst");
    }
    fs::path p = t / "dst";
    for (int level = 1; level <= 150; ++level) {
        p /= "d";
        if (level % 50 == 0) {
            EXPECT_EQ(read_text(p / "f"), "level " + std::to_string(level));
        }
    }
    // After the loop p names level 150. It must exist and hold no further d, so the copy is
    // neither cut short nor longer than its source.
    EXPECT_TRUE(fsops::is_dir(p));
    EXPECT_FALSE(fsops::exists(p / "d"));
}

TEST(Fsops, CopyTreeFollowingLinksAndMerging) {
    TempTree t;
    t.write("src/sub/a", "a");
    t.symlink("sub", "src/ld");
    t.symlink("sub/a", "src/lf");
    // Without keep_symlinks the copy holds what the links lead to: ld becomes a real directory
    // with its own a, and lf a regular file.
    fsops::copy_tree(t / "src", t / "flat", {.keep_symlinks = false});
    EXPECT_FALSE(fsops::is_symlink(t / "flat/ld"));
    EXPECT_EQ(read_text(t / "flat/ld/a"), "a");
    EXPECT_FALSE(fsops::is_symlink(t / "flat/lf"));

    // Merging replaces files and links in place and never writes through a link.
    t.write("outside", "keep me");
    t.write("dst/sub/a", "old");
    t.write("dst/extra", "stays");
    // The source has a link under the same name. The merge must swap this link for one to sub/a;
    // opening it for writing instead would change the file outside.
    t.symlink(t / "outside", "dst/lf");
    t.write("src/sub/a", "new");
    fsops::copy_tree(t / "src", t / "dst", {.dirs_exist_ok = true});
    EXPECT_EQ(read_text(t / "dst/sub/a"), "new");
    EXPECT_EQ(read_text(t / "dst/extra"), "stays");
    EXPECT_EQ(fsops::read_link(t / "dst/lf"), "sub/a");
    EXPECT_EQ(read_text(t / "outside"), "keep me");
}

// Reading the checkout's files (to hash them, to copy them) leaves their access time, so
// a run dirties no inode of the checkout by reading it; a file of another user still opens.
TEST(Fsops, ReadingAFileOfOnesOwnLeavesItsAccessTime) {
    TempTree t;
    const fs::path file = t.write("src/a.conf", "a = 1\n");
    // An access time older than the modification time: a relatime mount would update it.
    const timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Calling stat reads the inode only, so checking the access time does not itself change it.
    const auto atime = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_atim.tv_sec;
    };
    const int fd = open_to_read_at(AT_FDCWD, file.c_str());
    ASSERT_GE(fd, 0);
    char buf[16];
    // The read matters, as it is reading and not opening that updates an access time. The six
    // bytes are the whole of "a = 1\n".
    EXPECT_EQ(::read(fd, buf, sizeof buf), 6);
    ::close(fd);
    EXPECT_EQ(atime(), 1000);
    copy_tree(t / "src", t / "copy");
    // Only the copy is read here; reading the source by ordinary means could move the very time
    // checked next.
    EXPECT_EQ(read_text(t / "copy/a.conf"), "a = 1\n");
    EXPECT_EQ(atime(), 1000);
    // Linux lets only a file's owner or a privileged process open it with O_NOATIME and answers
    // others with EPERM. The password file belongs to root, so for an ordinary user it shows that
    // such a file still opens.
    if (!testing::running_as_root()) {  // root may skip the access time of any file
        const int other = open_to_read_at(AT_FDCWD, "/etc/passwd");
        EXPECT_GE(other, 0);
        ::close(other);
    }
}

TEST(Fsops, CopyFileWithMetadata) {
    TempTree t;
    const auto src = t.write("a", std::string(300000, 'z'), 0640);
    set_mtime(src, 5555);
    t.write("b", "previous longer content", 0600);
    fsops::copy_file_with_metadata(src, t / "b");
    EXPECT_EQ(read_text(t / "b"), std::string(300000, 'z'));
    EXPECT_EQ(mode_of(t / "b"), 0640u);
    EXPECT_EQ(fsops::mtime_ns(t / "b"), fsops::mtime_ns(src));
    // Copying a file onto itself (here through a link) must not truncate it.
    t.symlink("a", "self");
    EXPECT_EQ(error_of([&] { fsops::copy_file_with_metadata(src, t / "self"); }), EINVAL);
    EXPECT_EQ(read_text(src).size(), 300000u);

    t.write("c", "c", 0644);
    set_mtime(t / "c", 7777);
    // Mode and time both differ beforehand, 0644 against 0640 and 7777 against 5555, so neither
    // check can pass without the call.
    fsops::copy_metadata(src, t / "c");
    EXPECT_EQ(mode_of(t / "c"), 0640u);
    EXPECT_EQ(fsops::mtime_ns(t / "c"), fsops::mtime_ns(src));
}

TEST(Fsops, RemovalRefusesLinksAndNeverFollowsThem) {
    TempTree t;
    t.write("target/precious", "p");
    t.write("tree/a/b/c", "c");
    t.symlink(t / "target", "tree/a/link-into-target");
    t.symlink(t / "target", "dir-link");
    // A link to a directory is not accepted as a tree, and the refusal leaves the link in place.
    EXPECT_EQ(error_of([&] { fsops::remove_tree(t / "dir-link"); }), ENOTDIR);
    EXPECT_TRUE(fsops::is_symlink(t / "dir-link"));
    fsops::remove_tree(t / "tree");
    EXPECT_FALSE(fsops::lexists(t / "tree"));
    EXPECT_EQ(read_text(t / "target/precious"), "p");
    EXPECT_EQ(error_of([&] { fsops::remove_tree(t / "tree"); }), ENOENT);
    EXPECT_EQ(error_of([&] { fsops::remove_file(t / "target"); }), EISDIR);

    fsops::remove_any(t / "dir-link");  // the link only
    EXPECT_FALSE(fsops::lexists(t / "dir-link"));
    EXPECT_TRUE(fsops::is_dir(t / "target"));
    // The same call takes a link, a whole directory or a missing path, where remove_tree reports
    // ENOTDIR for the link and ENOENT for the missing one.
    fsops::remove_any(t / "target");
    fsops::remove_any(t / "target");  // missing is fine
    EXPECT_FALSE(fsops::lexists(t / "target"));
}

// Far deeper than PATH_MAX can name and than descriptors would allow one per level, with
// files, and links to a directory outside, along the way and at the bottom.
TEST(Fsops, RemovesATreeOfAnyDepthWithoutFollowingLinks) {
    // Each level adds "level/", six characters, so the bottom lies about 24000 characters down,
    // while PATH_MAX on Linux is 4096. Entries on the way can thus be made only relative to an
    // open directory.
    constexpr int kDepth = 4000;
    TempTree t;
    t.write("outside/precious", "p");
    const std::string outside = (t / "outside").string();
    t.mkdir("tree");
    make_deep_chain(t / "tree", kDepth, "level", [&](int fd, int level) {
        if (level % 500 == 0) {
            write_at(fd, "file", "x");
            ASSERT_EQ(::symlinkat(outside.c_str(), fd, "link-out"), 0);
        }
        // Since 4000 is also a multiple of 500, the last directory holds three entries: file,
        // link-out and bottom-link.
        if (level == kDepth) {
            ASSERT_EQ(::symlinkat(outside.c_str(), fd, "bottom-link"), 0);
        }
    });
    // A wide level beside the deep chain: siblings of a descended directory are all removed.
    for (int i = 0; i < 50; ++i) t.write("tree/wide/sub-" + std::to_string(i) + "/f", "w");

    // Stays in force until the test ends, so it covers the removal of the temporary directory as
    // well.
    const testing::DescriptorLimit limit;
    fsops::remove_tree(t / "tree");
    EXPECT_FALSE(fsops::lexists(t / "tree"));
    EXPECT_EQ(read_text(t / "outside/precious"), "p");
    EXPECT_EQ(fsops::list_dir(t / "outside"), std::vector<std::string>{"precious"});

    // The same through a temporary directory, which says nothing went wrong.
    ScopedEnv tmp("TMPDIR", t.root().string());
    // Created after TMPDIR is set, so that it lands inside the test's own tree.
    TempDir d("velmora-stage-");
    make_deep_chain(d.path(), kDepth);
    EXPECT_EQ(d.remove(), std::nullopt);
    EXPECT_FALSE(fsops::lexists(d.path()));
}

TEST(Fsops, ListDirKeepsDirectoryOrderWithoutDots) {
    TempTree t;
    for (const char* n : {"b", "a", ".hidden", "c"}) t.write(n, "");
    auto names = fsops::list_dir(t.root());
    // Four names, so "." and ".." are left out while the hidden file is kept.
    EXPECT_EQ(names.size(), 4u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b", "c"}));
    EXPECT_EQ(error_of([&] { fsops::list_dir(t / "missing"); }), ENOENT);
}

// The rules differ from a shell's file name expansion: a star also matches a leading dot and a
// slash. Case counts, and a question mark stands for exactly one character, so it does not match
// "ab".
TEST(Fsops, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const auto& c : std::vector<Case>{{"*.conf", "a.conf", true},
                                           {"*.conf", "a.Conf", false},
                                           {"kitty-backup*", "kitty-backup-12_01_1200", true},
                                           {"v[0-9]*", "v2.3.18", true},
                                           {"*", ".hidden", true},
                                           {"?", "ab", false},
                                           {"a/*", "a/b", true}})
        EXPECT_EQ(fsops::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Fsops, SmallOperations) {
    TempTree t;
    fsops::make_dirs(t / "x/y/z");
    fsops::make_dirs(t / "x/y/z");  // existing is fine
    EXPECT_TRUE(fsops::is_dir(t / "x/y/z"));
    t.write("file", "");
    EXPECT_EQ(error_of([&] { fsops::make_dirs(t / "file/sub"); }), ENOTDIR);

    const auto s = t.write("s.sh", "", 0640);
    // Execute is added for owner, group and others alike, whatever they could read before: 0640 |
    // 0111 = 0751.
    fsops::add_exec_bits(s);
    EXPECT_EQ(mode_of(s), 0751u);
    fsops::chmod(s, 0600);
    EXPECT_EQ(mode_of(s), 0600u);

    fsops::rename(s, t / "r.sh");
    EXPECT_TRUE(fsops::is_file(t / "r.sh"));
    // The target comes first and is stored as written, so "r.sh" is looked up from the directory
    // of the link. An existing name is not replaced.
    fsops::make_symlink("r.sh", t / "l");
    EXPECT_EQ(fsops::read_link(t / "l"), "r.sh");
    EXPECT_EQ(error_of([&] { fsops::make_symlink("r.sh", t / "l"); }), EEXIST);
    EXPECT_EQ(error_of([&] { fsops::read_link(t / "r.sh"); }), EINVAL);
}

TEST(Fsops, ResolveFollowsExistingPartAndKeepsTheRest) {
    TempTree t;
    t.mkdir("real/dir");
    t.symlink(t / "real", "abs-link");
    t.symlink("real/dir", "rel-link");
    // The expected paths are built from the tree's root as it stands, so these comparisons need a
    // root that has no links in it.
    EXPECT_EQ(fsops::resolve(t / "abs-link/dir/missing/more"), t / "real/dir/missing/more");
    // The link is followed before ".." is applied: rel-link leads to real/dir, whose parent is
    // real. Cancelling the two names as text would give x directly under the root.
    EXPECT_EQ(fsops::resolve(t / "rel-link/../x"), t / "real/x");
    EXPECT_EQ(fsops::resolve(t / "real/./dir/"), t / "real/dir");
    // A missing name followed by ".." cancels out, and the walk then goes on through entries that
    // exist.
    EXPECT_EQ(fsops::resolve(t / "missing/../real"), t / "real");
    EXPECT_EQ(fsops::resolve("/"), "/");
    EXPECT_EQ(fsops::resolve("/.."), "/");
    t.symlink("loop2", "loop1");
    t.symlink("loop1", "loop2");
    EXPECT_EQ(error_of([&] { fsops::resolve(t / "loop1"); }), ELOOP);
}

TEST(Fsops, TempDirIsCreatedUnderTmpdirAndRemoved) {
    TempTree t;
    ScopedEnv tmp("TMPDIR", t.root().string());
    // Declared outside the block, so the path can still be checked after the destructor has run.
    fs::path kept;
    {
        TempDir d("velmora-stage-");
        kept = d.path();
        EXPECT_EQ(kept.parent_path(), t.root());
        EXPECT_EQ(kept.filename().string().rfind("velmora-stage-", 0), 0u);
        // Six characters follow the prefix, as with the template of mkdtemp.
        EXPECT_EQ(kept.filename().string().size(), std::string("velmora-stage-").size() + 6);
        EXPECT_EQ(mode_of(kept), 0700u);
        // The tree's root is the parent of the temporary directory, so its bare name is enough to
        // write into it through t.
        t.write(kept.filename() / "sub/file", "x");
        t.symlink(t / "outside", kept.filename() / "link");
        t.write("outside/keep", "k");
    }
    EXPECT_FALSE(fsops::lexists(kept));
    EXPECT_EQ(read_text(t / "outside/keep"), "k");

    TempDir early("x-");
    // Removing twice is allowed, and the destructor then makes a further attempt on a directory
    // that is gone. The path stays readable after removal.
    early.remove();
    early.remove();
    EXPECT_FALSE(fsops::lexists(early.path()));
}

}  // namespace
}  // namespace velmora::fsops
