#pragma once
// Pruning never deletes the only copy of a user's edit. With an install manifest, a file
// in an old backup whose content the installer never installed at that path is the user's
// own; when that content is neither in the live directory nor in a newer backup of it, the
// backup is the only place it survives and is kept.
#include <filesystem>
#include <string>
#include <vector>

#include "logic/backup_order.hpp"
#include "logic/models.hpp"

namespace velmora::edit_keeper {

namespace fs = std::filesystem;

// The files (relative to `backup`) that only `backup` still holds, for a backup of
// `root`/`base`. Empty without a manifest for `root`, and for a backup made before the
// first manifest (nothing tells its content apart). Unreadable files count as kept.
// "Newer" and "before" are as `order` says (backup_order.hpp; when not given, read from the
// state directory `state`, where the manifests are kept too).
std::vector<std::string> only_copies(const fs::path& state, const fs::path& root,
                                     const std::string& base, const std::string& backup_name,
                                     const backup_order::Order* order = nullptr);

// The pruning's call before it removes an old backup: true (and the note logged) when the
// backup must stay.
bool keep_backup(const fs::path& state, const fs::path& root, const std::string& base,
                 const std::string& backup_name, const LogFn& log,
                 const backup_order::Order* order = nullptr);

// "[NOTE] - Keeping {backup}: it holds the only copy of {n} file(s) you edited."
std::string kept_note(const std::string& backup_name, std::size_t count);

}  // namespace velmora::edit_keeper
