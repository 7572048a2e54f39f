#pragma once
// A comparable picture of a directory tree: every entry's relative path, type, permission
// bits, and content hash (files) or link text (links). Used to prove that a dry run
// changes nothing.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

using TreeSnapshot = std::map<std::string, std::string>;

// Entries below `root` (not `root` itself); subtrees whose relative path is listed in
// `skip` are left out. Links are recorded, never followed.
TreeSnapshot snapshot_tree(const std::filesystem::path& root,
                           const std::vector<std::string>& skip = {});

// Human-readable differences ("+ path", "- path", "~ path: before -> after"), empty when equal.
std::vector<std::string> diff_snapshots(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace velmora::testing
