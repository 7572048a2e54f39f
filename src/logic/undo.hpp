#pragma once
// Taking a run back from its journal: every backup it made is put back, what it installed
// is taken away, its edits are reversed, links it made are taken away and files and links it
// deleted come back when the journal kept them. Nothing in place is ever deleted on the way:
// whatever stands where something is put back is first moved aside into the state
// directory (saved/<undo run id>/), so undoing again never loses the version that was
// there. The undo itself is journaled (mode "undo", naming the run it takes back).
// The journal is untrusted input: a record naming a path no run of this installer can have
// made is refused with one line and nothing is done for it (journal_trust).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "logic/journal.hpp"
#include "logic/models.hpp"
#include "os/host.hpp"

namespace velmora::undo {

namespace fs = std::filesystem;

struct Options {
    bool dry_run = false;  // say what would be done, change nothing
    LogFn out;             // one line per step
    // The machine the undo runs on: whose places (configuration root, data and pictures
    // directories) a journal's records may name, whose home the path guards measure with.
    Host& host;
};

// The last run made (install, upgrade, express upgrade, repository update or restore; in
// the order of the runs' sequence numbers, never of their clock times) that changed
// something and that no completed undo has taken back yet; absent when there is none.
std::optional<std::string> last_undoable_run(const fs::path& runs);

// Takes back the run `id`; true when every step could be done. An earlier undo of it that
// never completed (killed, or failed at some steps) is finished: the steps it marked done are
// not done again. Holds the run lock (not in a
// dry run). Throws when the journal cannot be read or another run holds the lock. The lock,
// the undo's own journal and the manifests are those of the state directory `runs` is in.
bool undo_run(const std::string& id, const Options& options, const fs::path& runs);

// Puts `backup` back at `original`; whatever stands there now is moved aside first. Journaled
// as a run of mode "restore" (which --undo can take back) in the state directory `state`.
// True when done; refused (false, one line) when either path lies where no run writes (the
// backups screen takes both from journal records).
bool restore_backup(const fs::path& original, const fs::path& backup, const Options& options,
                    const fs::path& state);

// Deletes the backup tree `backup` (never a link's target) and returns the bytes that frees
// (would free, in a dry run). Journaled as a run of mode "delete-backup". Throws when the
// path guard refuses it, it lies where no run writes, or the removal fails.
std::uintmax_t delete_backup(const fs::path& backup, const Options& options, const fs::path& state);

// The bytes of the entries below `path` (links counted as links, never followed).
std::uintmax_t tree_size(const fs::path& path);

// `--undo`: the last undoable run; the exit status (0 done, 1 failed or nothing to undo).
int undo_last(const Options& options);

}  // namespace velmora::undo
