/*
 * Turns a directory tree into a sorted map from relative path to a one-line description, and
 * compares two such maps as text. A snapshot starts at the root with an empty relative path and
 * recurses, storing a description per entry. Regular files are read whole to add size and hash.
 * The comparison works only on the two maps, so the tree may have changed or gone by then.
 */
#include "support/tree_snapshot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

std::string fnv1a(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return "unreadable";
    std::uint64_t h = 1469598103934665603ull;
    std::size_t size = 0;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it, ++size) {
        h ^= static_cast<unsigned char>(*it);
        h *= 1099511628211ull;
    }
    char buf[48];
    // The size goes before the hash, so a changed length shows even if the hashes agree. At most
    // 20 digits, a colon, 16 hex digits and the terminator make 38 bytes, within the buffer.
    std::snprintf(buf, sizeof buf, "%zu:%016llx", size, static_cast<unsigned long long>(h));
    return buf;
}

std::string describe(const fs::path& p) {
    struct stat st {};
    // lstat looks at a link itself, so a dangling link is still described by its target text.
    if (::lstat(p.c_str(), &st) != 0)
        return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode))
        return "link -> " + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode))
        return std::string("dir ") + mode;
    if (S_ISREG(st.st_mode))
        return std::string("file ") + mode + " " + fnv1a(p);
    return std::string("other ") + mode;
}

void walk(const fs::path& root, const fs::path& rel, const std::vector<std::string>& skip,
          TreeSnapshot& out) {
    for (const auto& entry : fs::directory_iterator(root / rel)) {
        const fs::path r = rel / entry.path().filename();
        const std::string key = r.generic_string();
        // A match drops the entry and, as the recursion is below, everything under it.
        if (std::find(skip.begin(), skip.end(), key) != skip.end())
            continue;
        out[key] = describe(entry.path());
        // is_directory follows links, so the link test must come first to keep the walk inside the
        // tree and out of link cycles.
        if (!entry.is_symlink() && entry.is_directory())
            walk(root, r, skip, out);
    }
}

}  // namespace

TreeSnapshot snapshot_tree(const fs::path& root, const std::vector<std::string>& skip) {
    TreeSnapshot out;
    walk(root, fs::path(), skip, out);
    return out;
}

std::vector<std::string> diff_snapshots(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::vector<std::string> out;
    for (const auto& [path, what] : before) {
        auto it = after.find(path);
        if (it == after.end())
            out.push_back("- " + path);
        else if (it->second != what)
            out.push_back("~ " + path + ": " + what + " -> " + it->second);
    }
    // Additions come after all removals and changes; both groups are in path order, as the maps
    // are sorted.
    for (const auto& [path, what] : after)
        if (!before.count(path))
            out.push_back("+ " + path);
    return out;
}

}  // namespace velmora::testing
