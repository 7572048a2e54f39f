// The base store on real files: each installed content stored once in a pack, never
// sharing an inode with the live file or the checkout, handed out only when it still hashes
// to its name, damaged packs and forged entries refused, and what no manifest names removed.
#include "logic/base_store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "logic/base_pack.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempTree;

manifest::Entry entry_of(const fs::path& file) {
    return {.mode = 0644, .size = fs::file_size(file), .hash = manifest::hash_file(file)};
}

std::vector<fs::path> packs_in(const fs::path& state) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(base_store::dir(state)))
        if (e.path().filename().string().starts_with("pack-"))
            out.push_back(e.path());
    return out;
}

std::size_t entries_in(const fs::path& state) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(base_store::dir(state)), {}));
}

TEST(BaseStore, KeepsEachInstalledContentOnceInAPackOfItsOwn) {
    TempTree tree;
    const fs::path state = tree / "state", root = tree / "config";
    const fs::path checkout = tree.write("checkout/kitty/kitty.conf", "font_size 11\n");
    fs::create_directories(root / "kitty");
    fs::create_hard_link(checkout, root / "kitty/kitty.conf");  // even a live file shared
    tree.write("config/hypr/hyprland.conf", "monitor = adapted\n");
    tree.write("config/btop/btop.conf", "font_size 11\n");  // the same content as kitty's
    manifest::Files files;
    for (const char* rel : {"kitty/kitty.conf", "hypr/hyprland.conf", "btop/btop.conf"})
        files.put(rel, entry_of(root / rel));
    EXPECT_EQ(base_store::keep(state, root, files), 2u);
    ASSERT_EQ(packs_in(state).size(), 1u);
    EXPECT_EQ(entries_in(state), 1u);
    for (const char* rel : {"kitty/kitty.conf", "hypr/hyprland.conf"}) {
        fs::path taken_out;
        {
            const auto stored = base_store::find(state, files.at(rel).hash);
            ASSERT_TRUE(stored.has_value()) << rel;
            taken_out = *stored;
            EXPECT_EQ(read_text(*stored), read_text(root / rel)) << rel;
            EXPECT_EQ(fs::status(*stored).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
            // Writing to what a merge is given changes neither the store nor the live file.
            std::ofstream(taken_out) << "changed\n";
        }
        EXPECT_FALSE(fs::exists(taken_out)) << rel;  // the copy goes with its holder
        EXPECT_EQ(read_text(*base_store::find(state, files.at(rel).hash)), read_text(root / rel));
    }
    EXPECT_EQ(fs::hard_link_count(checkout), 2u);  // the checkout's name and the live one
    EXPECT_EQ(base_store::stored_hashes(state),
              (std::vector<std::string>{std::min(files.at("kitty/kitty.conf").hash.hex(),
                                                 files.at("hypr/hyprland.conf").hash.hex()),
                                        std::max(files.at("kitty/kitty.conf").hash.hex(),
                                                 files.at("hypr/hyprland.conf").hash.hex())}));
    // Stored once: a second run adds nothing, and writes no empty pack.
    EXPECT_EQ(base_store::keep(state, root, files), 0u);
    EXPECT_EQ(entries_in(state), 1u);
    // A content that changed since it was recorded is not stored under the old hash.
    tree.write("config/kitty/kitty.conf.new", "font_size 14\n");
    fs::rename(root / "kitty/kitty.conf.new", root / "kitty/kitty.conf");
    const fs::path other = tree / "state2";
    EXPECT_EQ(base_store::keep(other, root, {{"kitty/kitty.conf", files.at("kitty/kitty.conf")}}),
              0u);
    EXPECT_FALSE(base_store::find(other, files.at("kitty/kitty.conf").hash).has_value());
    EXPECT_EQ(entries_in(other), 0u);
}

// A store of one file per content, as runs before packs left it, is still read and pruned.
TEST(BaseStore, ALooseEntryIsReadAndAForgedOneIsNoBase) {
    TempTree tree;
    const fs::path state = tree / "state";
    const std::string good = manifest::hash_file(tree.write("x", "kept\n"));
    tree.write(base_store::dir(state).lexically_relative(tree.root()) / good, "kept\n");
    const std::string forged(32, 'c');
    tree.write(base_store::dir(state).lexically_relative(tree.root()) / forged, "not that hash\n");
    const auto stored = base_store::find(state, good);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->path(), base_store::dir(state) / good);
    EXPECT_FALSE(base_store::find(state, forged).has_value());
    EXPECT_FALSE(base_store::find(state, "../../etc/passwd").has_value());
    const std::vector<manifest::Hash> none;
    base_store::prune(state, &none);  // no manifest names either
    EXPECT_EQ(entries_in(state), 0u);
}

// Damaged or forged packs hand out nothing and make no read go outside them.
TEST(BaseStore, ADamagedPackIsNoBase) {
    TempTree tree;
    const fs::path root = tree / "config";
    tree.write("config/a.conf", "alpha = 1\n");
    tree.write("config/b.conf", "beta = 2\n");
    manifest::Files files;
    files.put("a.conf", entry_of(root / "a.conf"));
    files.put("b.conf", entry_of(root / "b.conf"));
    const auto put_u64 = [](std::string& s, std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    struct Case {
        const char* what;
        void (*damage)(std::string&, decltype(put_u64)&);
        bool index_whole = false;  // the store still lists the contents: not kept again
    };
    const Case cases[] = {
        {"truncated", [](std::string& s, decltype(put_u64)&) { s.resize(s.size() - 5); }},
        {"another header", [](std::string& s, decltype(put_u64)&) { s[0] = 'X'; }},
        {"no end mark", [](std::string& s, decltype(put_u64)&) { s.back() = 'X'; }},
        {"a count beyond the file",
         [](std::string& s, decltype(put_u64)& put) { put(s, s.size() - 16, 1ULL << 60); }},
        {"an index offset past the end",
         [](std::string& s, decltype(put_u64)& put) { put(s, s.size() - 24, ~0ULL); }},
        {"an entry past the contents",
         [](std::string& s, decltype(put_u64)& put) {
             put(s, s.size() - 24 - 64 + 16, 1ULL << 40);
         }},
        {"an entry longer than the contents",
         [](std::string& s, decltype(put_u64)& put) { put(s, s.size() - 24 - 64 + 24, ~0ULL); }},
        {"a content changed",
         [](std::string& s, decltype(put_u64)&) {
             s[9] ^= 1;
             s[19] ^= 1;
         },
         true},
        {"an unsorted index",
         [](std::string& s, decltype(put_u64)&) {
             const std::size_t index = s.size() - 24 - 64;
             std::swap_ranges(s.begin() + index, s.begin() + index + 32, s.begin() + index + 32);
         }},
        {"empty", [](std::string& s, decltype(put_u64)&) { s.clear(); }},
    };
    for (const Case& c : cases) {
        const fs::path state = tree / "state" / c.what;
        ASSERT_EQ(base_store::keep(state, root, files), 2u) << c.what;
        const auto packs = packs_in(state);
        ASSERT_EQ(packs.size(), 1u);
        std::string bytes = read_text(packs[0]);
        c.damage(bytes, put_u64);
        std::ofstream(packs[0], std::ios::binary | std::ios::trunc) << bytes;
        for (const char* rel : {"a.conf", "b.conf"}) {
            const auto stored = base_store::find(state, files.at(rel).hash);
            if (stored) {  // an entry the damage left whole is still right
                EXPECT_EQ(read_text(*stored), read_text(root / rel)) << c.what << " " << rel;
            }
        }
        EXPECT_FALSE(base_store::find(state, files.at("a.conf").hash) &&
                     base_store::find(state, files.at("b.conf").hash))
            << c.what;
        if (c.index_whole)
            continue;
        // A damaged store is no reason to store nothing: what it cannot give is kept anew.
        base_store::keep(state, root, files);
        for (const char* rel : {"a.conf", "b.conf"}) {
            const auto stored = base_store::find(state, files.at(rel).hash);
            ASSERT_TRUE(stored.has_value()) << c.what << " " << rel;
            EXPECT_EQ(read_text(*stored), read_text(root / rel)) << c.what << " " << rel;
        }
    }
}

TEST(BaseStore, PruningDropsDeadPacksRewritesMostlyDeadOnesAndLeftOversOfGoneProcesses) {
    TempTree tree;
    const fs::path state = tree / "state", root = tree / "config";
    manifest::Files first, second;
    for (int i = 0; i < 4; ++i) {
        const std::string rel = "f" + std::to_string(i);
        first.put(rel, entry_of(tree.write("config/" + rel, std::string(100 * (i + 1), 'a' + i))));
    }
    ASSERT_EQ(base_store::keep(state, root, first), 4u);
    second.put("g", entry_of(tree.write("config/g", "only in the second\n")));
    ASSERT_EQ(base_store::keep(state, root, second), 1u);
    ASSERT_EQ(packs_in(state).size(), 2u);
    // Left-overs: of a process that is gone, and of this one, which is not.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const fs::path store = base_store::dir(state);
    for (const std::string& name :
         {".tmp-" + std::to_string(child), ".out-" + std::to_string(child) + "-3",
          ".out-" + std::to_string(::getpid()) + "-9", std::string("notes")})
        tree.write(store.lexically_relative(tree.root()) / name, "x");

    // The newest manifest names f3 (the largest) and g; nothing older names the rest.
    std::vector<manifest::Hash> current{first.at("f3").hash, second.at("g").hash};
    std::sort(current.begin(), current.end());
    base_store::prune(state, &current);
    std::vector<std::string> expected{first.at("f3").hash.hex(), second.at("g").hash.hex()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(base_store::stored_hashes(state), expected);
    EXPECT_FALSE(fs::exists(store / (".tmp-" + std::to_string(child))));
    EXPECT_FALSE(fs::exists(store / (".out-" + std::to_string(child) + "-3")));
    EXPECT_TRUE(fs::exists(store / (".out-" + std::to_string(::getpid()) + "-9")));
    EXPECT_TRUE(fs::exists(store / "notes"));  // not the store's: left alone
    // f3 is 400 of the 1,000 bytes of its pack: that pack was written anew with it alone.
    EXPECT_EQ(packs_in(state).size(), 2u);
    for (const char* rel : {"f3"})
        EXPECT_EQ(read_text(*base_store::find(state, first.at(rel).hash)), read_text(root / rel));
    // Once nothing names a pack's contents it goes.
    current = {first.at("f3").hash};
    base_store::prune(state, &current);
    EXPECT_EQ(packs_in(state).size(), 1u);
    EXPECT_EQ(base_store::stored_hashes(state),
              std::vector<std::string>{first.at("f3").hash.hex()});
}

TEST(BaseStore, AMostlyAlivePackIsKeptWhole) {
    TempTree tree;
    const fs::path state = tree / "state", root = tree / "config";
    manifest::Files files;
    files.put("big", entry_of(tree.write("config/big", std::string(900, 'b'))));
    files.put("small", entry_of(tree.write("config/small", std::string(100, 's'))));
    ASSERT_EQ(base_store::keep(state, root, files), 2u);
    const auto before = packs_in(state);
    const std::vector<manifest::Hash> current{files.at("big").hash};
    base_store::prune(state, &current);
    EXPECT_EQ(packs_in(state), before);  // 900 of 1,000 bytes still named
    EXPECT_TRUE(base_store::find(state, files.at("small").hash).has_value());
}

}  // namespace
}  // namespace velmora
