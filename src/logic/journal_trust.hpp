#pragma once
// A run journal lives in the user's home and is read as untrusted input: before undo acts
// on a record, every path the record names must lie where a run of this installer can
// have made it. Each record kind says, field by field, which place that is; a record that
// fails is refused whole and nothing is done for it.
#include <filesystem>
#include <string>
#include <vector>

#include "logic/journal_records.hpp"
#include "os/host.hpp"

namespace velmora::journal_trust {

namespace fs = std::filesystem;

// The places a run writes, each normalised (links resolved as far as it exists); a place
// that cannot be normalised is left empty and holds nothing.
struct Places {
    fs::path home;                            // never acted on itself
    fs::path config_root;                     // never it or an ancestor of it
    std::vector<fs::path> wallpaper_targets;  // <Pictures>/wallpapers, each way it is found
    fs::path rofi_themes;                     // <data dir>/rofi/themes
    fs::path state;                           // the state directory the journal is kept in
};

// The places of a run on `host` whose state directory is `state`.
Places places_of(Host& host, const fs::path& state);

// Why undo must not act on `record`: "" when it may, else one line naming the record's
// kind and the path refused.
std::string refusal(const journal::Record& record, const Places& places);

// The backups screen restores and deletes what journal records list: why `backup` may not
// be put back at `original` (or, with `original` empty, deleted), "" when it may. Both must
// lie where a run writes, like the paths of a backup record.
std::string backup_refusal(const fs::path& original, const fs::path& backup, const Places& places);

}  // namespace velmora::journal_trust
