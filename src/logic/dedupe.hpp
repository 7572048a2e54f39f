#pragma once
// Removes from the user's overlay files (hypr/UserConfigs) the entries that repeat an
// entry of the matching base file (hypr/configs), for dotfiles older than 2.3.20. Every
// changed file keeps a timestamped copy beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logic/models.hpp"
#include "logic/run_context.hpp"
#include "os/host.hpp"
#include "text/regex.hpp"

namespace velmora::dedupe {

namespace fs = std::filesystem;

// Versions at or above this need no cleanup.
inline constexpr std::string_view DEDUPE_SKIP_VERSION = "2.3.20";

// Runs the cleanup of the three file pairs under `hypr_dir` (default <home>/.config/hypr of
// `host`, whatever XDG_CONFIG_HOME says). An empty or absent version does nothing. Never
// throws for file problems.
void cleanup_duplicate_userconfigs(const std::optional<std::string>& current_version,
                                   const LogFn& log,
                                   const std::optional<fs::path>& hypr_dir = std::nullopt);
// The same for a run: its host's home, log and journal.
void cleanup_duplicate_userconfigs(const RunContext& run,
                                   const std::optional<std::string>& current_version,
                                   const std::optional<fs::path>& hypr_dir);

// Drops from `user_file` every line that `pattern` matches and whose trimmed form equals
// a matching trimmed line of `base_file`. An unchanged file keeps its bytes; a changed
// one is first copied to "<name>.backup-dupfix-<stamp>", then rewritten with LF endings.
void _strip_duplicates_from_file(const fs::path& base_file, const fs::path& user_file,
                                 const text::Regex& pattern, const LogFn& log,
                                 std::string_view desc);
void _strip_duplicates_from_file(const RunContext& run, const fs::path& base_file,
                                 const fs::path& user_file, const text::Regex& pattern,
                                 std::string_view desc);

std::string _trim(std::string_view s);

// The copy "<user file>.backup-dupfix-<stamp>" that is free (a later "-2", "-3", … when a
// copy of that second exists already, so an earlier copy is never overwritten).
fs::path _dupfix_backup_path(const fs::path& user_file, std::string_view stamp);

}  // namespace velmora::dedupe
