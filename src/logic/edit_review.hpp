#pragma once
// The user's edits an upgrade replaced. At the end of a real upgrade or express run, every
// file the user had edited since the last install (its content in the run's backup differs
// from the previous manifest) and that the restore did not bring back is listed:
//   keep_yours  the checkout did not change that file since the last install: the user's
//               version is the sensible choice
//   merge       changed on both sides, and git merge-file brings both changes together
//               without a conflict (over the base store's copy of what was installed
//               before): the merged result is the sensible choice
//   conflict    changed on both sides: the new version stays unless the user picks theirs
//               (or, with a base, the merge holding conflict markers)
// The list is kept in the state directory (reviews/<run id>.json) until it is applied.
// Applying copies the chosen versions from the backup into place as a run of its own
// (mode "review"), journaled, so --undo takes it back.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logic/manifest.hpp"
#include "logic/manifest_prefetch.hpp"
#include "logic/models.hpp"
#include "logic/run_context.hpp"
#include "logic/run_lock.hpp"
#include "os/utils.hpp"

namespace velmora::edit_review {

namespace fs = std::filesystem;

enum class Kind { keep_yours, conflict, merge };
std::string to_string(Kind k);  // "keep yours", "conflict", "merge"

// What is put into the live file: the new version (nothing done), the user's version, or
// the three-way merge of both.
enum class Choice { take_new, keep_yours, merge };

struct Item {
    std::string path;  // relative to the configuration root
    Kind kind = Kind::conflict;
    fs::path yours;      // the user's version, in the run's backup
    fs::path installed;  // where the new version is (may be missing)
    // The hash of the content installed before (the merge's base in the base store);
    // empty when the store has none: no merge is offered.
    std::string base = {};
    bool operator==(const Item&) const = default;
};

struct Review {
    std::string run_id;
    fs::path config_root;
    std::vector<Item> items;  // sorted by path
    bool operator==(const Review&) const = default;
};

// A backup the run made: `from` (a directory or file of the configuration root) moved or
// copied to `to`.
struct BackupMove {
    fs::path from;
    fs::path to;
};

// The replaced edits: `previous` is the manifest before the run, `installed_now` what the
// run installed (manifest::capture), `backups` the run's backups.
// With `state`, an edit changed on both sides is merged over the base store's content.
std::vector<Item> find_replaced_edits(const manifest::Manifest& previous,
                                      const manifest::Files& installed_now,
                                      const std::vector<BackupMove>& backups,
                                      const fs::path& config_root, const fs::path& state = {});

// The engine's call at the end of a real install, upgrade or express run (after the
// finalisation), with the run's context (its journal, state directory and log): records the
// manifest of what it installed and, for an upgrade with a previous manifest, the review of the
// edits it replaced. Never throws. `ahead`, when given, is what start_run began reading for this
// run; all of this then happens on its thread, and finish_run_end waits for it (and logs when the
// manifest could not be written). The staged config directory must stay until then.
void record_run_end(const RunContext& ctx, const fs::path& staged_config,
                    const fs::path& repo_config, const fs::path& target_config_root, bool upgrade,
                    manifest::Prefetch* ahead = nullptr);
// Returns once the recording record_run_end started no longer reads the staged config
// directory (its capture is done), so the run may remove it while the rest is written.
void wait_staged_config_read(manifest::Prefetch* ahead);
void finish_run_end(manifest::Prefetch* ahead, const LogFn& log);

// The engine's call at the start of a real run: begins reading the checkout's config
// directory and the current manifest of `state_dir` on a thread of its own (null when
// recording is off).
std::unique_ptr<manifest::Prefetch> start_run(const fs::path& repo_config,
                                              const fs::path& state_dir);

// For the benchmark's manifest-off runs only: false makes record_run_end do nothing.
void set_recording(bool on);

// Reviews live in the state directory `state` (reviews/<run id>.json).
fs::path review_file(const std::string& run_id, const fs::path& state);
void save(const Review& r, const fs::path& state);
std::optional<Review> load(const std::string& run_id, const fs::path& state);
// The review of the newest run, when that run left one that is not applied yet.
std::optional<Review> pending(const fs::path& state);

// The diff between the new version and the user's (`git diff --no-index`), as lines. With
// a base in the store of `state`: a clean merge shows its result against the new version
// instead; a merge with conflicts follows the user's diff with the merge, markers and all.
std::vector<std::string> diff(const Item& item, const fs::path& state);
// Whether the item's merge (with a base) holds conflict markers now.
bool merge_has_conflicts(const Item& item, const fs::path& state);

// Puts the user's version back for every item whose `keep_mine` is true; the review is
// then done (its file removed). Logs one line per file and returns the count put back.
// Journaled as a run of mode "review"; holds the run lock. Throws when the lock is taken.
// The review file is untrusted: an item acts only when it puts a file of `config_root`
// back at <config_root>/<path> from a backup the review's run made in the home of `host`
// (the machine the review's run was on); any other is skipped with a note.
// `keep_mine` true takes the item's offered version (the merge for a "merge" item).
int apply(const Review& r, const std::vector<bool>& keep_mine, const LogFn& log,
          const fs::path& state, const fs::path& config_root, Host& host);
// The same with a choice per item. Choice::merge merges again at the time of applying
// (base, yours, the live file) and writes the result, conflict markers too: only the
// user's explicit choice asks that of a "conflict" item. An item without a base cannot be
// merged and is skipped with a note.
int apply(const Review& r, const std::vector<Choice>& choices, const LogFn& log,
          const fs::path& state, const fs::path& config_root, Host& host);
// The choice of the scripted option: every "keep yours" and "merge" item, no conflict.
int apply_kept(const Review& r, const LogFn& log, const fs::path& state,
               const fs::path& config_root, Host& host);
// The scripted option after a run: apply_kept on `r`, then one note per conflict saying
// where the user's version stays. Returns the count put back.
int keep_scripted(const Review& r, const LogFn& log, const fs::path& state,
                  const fs::path& config_root, Host& host);
// What the screen pre-selects: true for "keep yours" and "merge", false for "conflict".
std::vector<bool> default_choices(const Review& r);
// The same as choices: keep yours, merge, take new.
std::vector<Choice> default_choice_list(const Review& r);

}  // namespace velmora::edit_review
