#pragma once
// Replacing a user's directory, file or link without a moment in which it is half there:
// the new content is written beside the destination under a temporary name on the same
// file system, and only once it is complete is the old entry renamed to its backup and
// the new one renamed into place. A run killed meanwhile leaves the old entry untouched
// and a recognisable partial copy, which the next run clears.
#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/run_context.hpp"

namespace velmora::atomic_replace {

namespace fs = std::filesystem;

// Removes the partial copies (backup_names::partial_path) an interrupted run left directly in `dir`
// (links are only unlinked) and returns their paths. A missing `dir` holds none.
std::vector<fs::path> clear_partials(const fs::path& dir);
// The log line for one cleared partial copy.
std::string cleared_note(const fs::path& partial);

// Fills the partial path it is given; it must create that entry.
using BuildFn = std::function<void(const fs::path& partial)>;

// Builds the new entry with `build`, then moves whatever `dst` is (directory, file or
// link; never followed) to its backup and the new entry into place. Returns the backup,
// absent when nothing was at `dst`. When `build` fails, its partial copy is removed, `dst`
// is untouched and the failure propagates.
std::optional<fs::path> replace_with_backup(const RunContext& run, const fs::path& dst,
                                            const BuildFn& build);
// The same with the backup made by `make_backup` (it moves the entry it is given away and
// returns where it went) instead of a sibling backup.
using BackupFn = std::function<fs::path(const fs::path& entry)>;
std::optional<fs::path> replace_with_backup(const RunContext& run, const fs::path& dst,
                                            const BuildFn& build, const BackupFn& make_backup);

// Installs the new entry built by `build` at `dst` where nothing is (a dangling link in
// the way is unlinked), without a backup.
void install_new(const RunContext& run, const fs::path& dst, const BuildFn& build);

// Copies the file `src` (links followed) to `dst` with exactly `mode` (when given, else
// the source's), replacing `dst` in one rename. An existing `dst` is backed up first
// unless it is a regular file with the same content (nothing would be lost). Returns the
// backup, if one was made.
std::optional<fs::path> replace_file(const RunContext& run, const fs::path& src,
                                     const fs::path& dst,
                                     std::optional<mode_t> mode = std::nullopt);

// True when both are regular files (links followed) with the same bytes.
bool same_file_content(const fs::path& a, const fs::path& b);
// True when both are trees with the same names, kinds, link texts and file bytes.
bool same_tree(const fs::path& a, const fs::path& b);

}  // namespace velmora::atomic_replace
