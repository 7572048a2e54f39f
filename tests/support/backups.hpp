#pragma once
// Finding the backups the installer made beside an entry ("<name>-backup-…").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// Every sibling of `path` named "<name>-backup-…" (links included), sorted by name.
inline std::vector<std::filesystem::path> backups_beside(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    const std::string prefix = path.filename().string() + "-backup-";
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The one backup beside `path`; fails the test (and returns an empty path) otherwise.
inline std::filesystem::path only_backup_of(const std::filesystem::path& path) {
    const auto found = backups_beside(path);
    EXPECT_EQ(found.size(), 1u) << "backups of " << path;
    return found.size() == 1 ? found.front() : std::filesystem::path();
}

}  // namespace velmora::testing
