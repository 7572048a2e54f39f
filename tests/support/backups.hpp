#pragma once
// Finding the backups the installer made beside an entry ("<name>-backup-…"), or, for single
// entries of shared folders, under the state directory (backups/<run id>/<path in home>).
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

// Every backup of `path` (a path below `home`) kept under the state directory `state` by any
// run: backups/<run id>/<path relative to home>, with the "-N" forms; sorted.
inline std::vector<std::filesystem::path> backups_in_state(const std::filesystem::path& path,
                                                           const std::filesystem::path& state,
                                                           const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    const fs::path rel = path.lexically_relative(home);
    if (!fs::is_directory(state / "backups"))
        return out;
    for (const auto& run : fs::directory_iterator(state / "backups")) {
        const fs::path dir = (run.path() / rel).parent_path();
        if (!fs::is_directory(dir))
            continue;
        const std::string name = rel.filename().string();
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string entry = e.path().filename().string();
            const bool numbered =
                entry.size() > name.size() + 1 && entry.rfind(name + "-", 0) == 0 &&
                entry.find_first_not_of("0123456789", name.size() + 1) == std::string::npos;
            if (entry == name || numbered)
                out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The one backup of `path` under the state directory; fails the test (and returns an empty
// path) otherwise.
inline std::filesystem::path only_state_backup_of(const std::filesystem::path& path,
                                                  const std::filesystem::path& state,
                                                  const std::filesystem::path& home) {
    const auto found = backups_in_state(path, state, home);
    EXPECT_EQ(found.size(), 1u) << "backups of " << path << " under " << state;
    return found.size() == 1 ? found.front() : std::filesystem::path();
}

}  // namespace velmora::testing
