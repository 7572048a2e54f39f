#pragma once
// A walk of a directory tree through directory descriptors: each entry is looked at by
// its name in its open directory, so no path is resolved from the root again. Used where
// thousands of files are looked at once (the install manifest).
#include <filesystem>
#include <functional>
#include <string_view>

namespace velmora::fsops {

struct WalkEntry {
    int dirfd;                 // the entry's directory, open for *at() calls
    const char* name;          // the entry's name in it
    std::string_view dir_rel;  // its directory relative to the root ("" or "hypr/scripts/")
    std::string_view rel;      // the entry relative to the root ("hypr/scripts/x.sh")
    unsigned char type;        // DT_REG, DT_LNK, …: from the listing, or one lstat when the
                               // file system does not say
};

// Calls `fn` for every entry below `root` that is not a directory. All entries of one
// directory come before those of its subdirectories, so entries with the same `dir_rel`
// are consecutive. Links are never followed; directories that cannot be opened are
// skipped. `fn` returns false to end the walk. Returns false when `root` could not be
// opened or the walk was ended.
bool walk_files(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& fn);

// The same walk, with `fn` also called for every directory below `root` (type DT_DIR, in its
// parent's listing, before anything inside it), whether or not it can be opened.
bool walk_entries(const std::filesystem::path& root,
                  const std::function<bool(const WalkEntry&)>& fn);

}  // namespace velmora::fsops
