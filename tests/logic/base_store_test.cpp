// The base store on real files: content stored once under its hash, a staged copy taken by
// a hard link instead of written again, never the live file's own inode, and an entry no
// manifest names removed.
#include "logic/base_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempTree;

ino_t inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

manifest::Entry entry_of(const fs::path& file) {
    return {.mode = 0644, .size = fs::file_size(file), .hash = manifest::hash_file(file)};
}

TEST(BaseStore, LinksTheStagedCopyCopiesOtherwiseAndNeverSharesTheLiveInode) {
    TempTree tree;
    const fs::path state = tree / "state", root = tree / "config", staged = tree / "staged";
    const fs::path same = tree.write("config/kitty/kitty.conf", "font_size 11\n");
    tree.write("staged/kitty/kitty.conf", "font_size 11\n");
    const fs::path adapted = tree.write("config/hypr/hyprland.conf", "monitor = adapted\n");
    tree.write("staged/hypr/hyprland.conf", "monitor = as the checkout has it\n");
    const fs::path only_live = tree.write("config/btop/btop.conf", "theme = x\n");
    std::map<std::string, manifest::Entry> files{{"kitty/kitty.conf", entry_of(same)},
                                                 {"hypr/hyprland.conf", entry_of(adapted)},
                                                 {"btop/btop.conf", entry_of(only_live)}};
    EXPECT_EQ(base_store::keep(state, root, files, staged), 3u);
    const auto kitty = base_store::find(state, files["kitty/kitty.conf"].hash);
    ASSERT_TRUE(kitty.has_value());
    EXPECT_EQ(inode(*kitty), inode(staged / "kitty/kitty.conf"));  // linked, not written
    for (const char* rel : {"hypr/hyprland.conf", "btop/btop.conf"}) {
        const auto stored = base_store::find(state, files[rel].hash);
        ASSERT_TRUE(stored.has_value()) << rel;
        EXPECT_EQ(read_text(*stored), read_text(root / rel)) << rel;
        EXPECT_NE(inode(*stored), inode(root / rel)) << rel;
    }
    // The live file given as its own staged copy: copied all the same.
    const fs::path other_state = tree / "state2";
    EXPECT_EQ(base_store::keep(other_state, root, {{"kitty/kitty.conf", files["kitty/kitty.conf"]}},
                               root),
              1u);
    EXPECT_NE(inode(*base_store::find(other_state, files["kitty/kitty.conf"].hash)), inode(same));
    // Stored once: a second run adds nothing.
    EXPECT_EQ(base_store::keep(state, root, files, staged), 0u);
    // A content that changed since it was recorded is not stored under the old hash.
    tree.write("config/kitty/kitty.conf", "font_size 14\n");
    fs::remove_all(state);
    EXPECT_EQ(base_store::keep(state, root, {{"kitty/kitty.conf", files["kitty/kitty.conf"]}}), 0u);
}

// Staging links the checkout's unchanged files: such a staged file is copied into the store,
// never linked, so no name in the store reaches the checkout's inode.
TEST(BaseStore, AStagedFileSharedWithTheCheckoutIsCopiedNeverLinked) {
    TempTree tree;
    const fs::path state = tree / "state", root = tree / "config", staged = tree / "staged";
    const fs::path checkout = tree.write("checkout/rofi/config.rasi", "width: 40%;\n");
    fs::create_directories(staged / "rofi");
    fs::create_hard_link(checkout, staged / "rofi/config.rasi");
    const fs::path live = tree.write("config/rofi/config.rasi", "width: 40%;\n");
    const std::map<std::string, manifest::Entry> files{{"rofi/config.rasi", entry_of(live)}};
    EXPECT_EQ(base_store::keep(state, root, files, staged), 1u);
    const auto stored = base_store::find(state, files.at("rofi/config.rasi").hash);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(read_text(*stored), "width: 40%;\n");
    EXPECT_NE(inode(*stored), inode(checkout));
    EXPECT_NE(inode(*stored), inode(live));
    EXPECT_EQ(fs::hard_link_count(checkout), 2u);  // the checkout's name and the staged one
    EXPECT_EQ(fs::status(*stored).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Nothing else is left in the store.
    EXPECT_EQ(std::distance(fs::directory_iterator(base_store::dir(state)), {}), 1);
}

TEST(BaseStore, AForgedEntryIsNoBase) {
    TempTree tree;
    const fs::path state = tree / "state";
    const std::string hash(32, 'c');
    tree.write(base_store::dir(state).lexically_relative(tree.root()) / hash, "not that hash\n");
    EXPECT_FALSE(base_store::find(state, hash).has_value());
    EXPECT_FALSE(base_store::find(state, "../../etc/passwd").has_value());
}

}  // namespace
}  // namespace velmora
