#pragma once
// Three-way merge of one file with git merge-file (git is already a dependency): the
// user's version and the new version, over the content both came from. Nothing of the
// three inputs is touched; the result is a file of its own.
#include <filesystem>
#include <memory>
#include <string>

#include "fsops/fsops.hpp"

namespace velmora::merge_file {

namespace fs = std::filesystem;

enum class Outcome {
    clean,      // every change applied; no conflict markers
    conflicts,  // the result holds conflict markers
    failed,     // no merge (a binary file, git failed): the result is empty
};

struct Result {
    Outcome outcome = Outcome::failed;
    int conflicts = 0;                      // for Outcome::conflicts
    std::shared_ptr<fsops::TempDir> where;  // holds `file`; removed with the last copy
    fs::path file;                          // the merged content (mode of `yours`)
};

// Merges `yours` and `theirs` over `base`. Never throws; a failure is Outcome::failed.
Result merge(const fs::path& yours, const fs::path& base, const fs::path& theirs) noexcept;

// The merged content as bytes (empty when failed).
std::string text(const Result& r);

}  // namespace velmora::merge_file
