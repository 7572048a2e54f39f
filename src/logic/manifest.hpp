#pragma once
// The install manifest: what the installer itself put into the configuration root, file
// by file (path relative to the root, mode, size, XXH3 hash of the content). It lets a
// later run tell the user's edits from shipped content.
//
// Files in the state directory:
//   manifest.json                  the manifest of the newest real run still standing
//   manifests/<run id>.json        each run's own manifest (the history of what was ever
//                                  installed; an undone run's copy is renamed
//                                  <run id>.undone.json and stays history)
// Every file is written under a temporary name and renamed into place.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::manifest {

namespace fs = std::filesystem;

inline constexpr int kSchemaVersion = 1;

struct Entry {
    unsigned mode = 0;  // permission bits
    unsigned long long size = 0;
    std::string hash;  // XXH3-128 of the installed content, 32 hex digits
    // The checkout's content when the installer adapted the file before installing it
    // (absent: installed exactly as the checkout has it).
    std::optional<std::string> source_hash = std::nullopt;
    // The checkout has no file at this path: the installer made it for this machine (a
    // file renamed for the chosen resolution, say).
    bool generated = false;
    // The installed file's inode and change and modification times (nanoseconds) when it
    // was recorded, well after its last change; 0 when not recorded. A file that still has
    // all of them and `size` holds the recorded content without being read.
    unsigned long long ino = 0;
    unsigned long long mtime_ns = 0;
    unsigned long long ctime_ns = 0;
    bool operator==(const Entry&) const = default;
};

struct Manifest {
    std::string run_id = {};
    fs::path config_root = {};
    long long written_at = 0;  // seconds since the epoch
    // When the first manifest of this state directory was written: backups older than
    // this hold content no manifest describes.
    long long tracked_since = 0;              // nanoseconds since the epoch
    std::map<std::string, Entry> files = {};  // by path relative to config_root ("hypr/x.conf")
    // Checkout files not in place after the install (left out or taken away for this
    // machine), relative to config/.
    std::set<std::string> omitted = {};
    bool operator==(const Manifest&) const = default;
};

// Regular files under `root`, never following links, as paths relative to `root`, sorted.
std::vector<fs::path> regular_files(const fs::path& root);

// The files of `m` that are still regular files under `root` but whose content differs
// from what was installed (sorted). A file the user deleted is not listed.
// A file whose stat is the one recorded is not read (unless `trust_stat` is false).
std::vector<std::string> edited_since(const Manifest& m, const fs::path& root,
                                      bool trust_stat = true);

// True when `st` (the file, links not followed) is still the one `e` recorded: a regular
// file with the recorded size, inode, change and modification time.
bool stamp_matches(const Entry& e, const struct ::stat& st);

// XXH3-128 of a file's content (links followed) as 32 hex digits. Throws OsError.
std::string hash_file(const fs::path& file);
// The same for the file `name` in the directory open as `dirfd`.
std::string hash_at(int dirfd, const char* name);

// <state>/manifest.json
fs::path manifest_file(const fs::path& state);
// <state>/manifests/<run id>.json
fs::path run_manifest_file(const fs::path& state, const std::string& run_id);

// The manifest in `file`; absent when there is none or it cannot be read or understood
// (a damaged manifest is treated like none: the installer then behaves as without one).
std::optional<Manifest> load(const fs::path& file);
// The current manifest (in `file`), but only when it describes `config_root`.
std::optional<Manifest> load_for(const fs::path& config_root, const fs::path& file);
// Writes atomically (temporary name, rename). Throws OsError.
void save(const Manifest& m, const fs::path& file);

// The files of `staged_config` that are in place under `target_config_root` as installed
// (same relative path, size and modification time: the copies keep times), hashed. A file
// the run did not put there (a directory the user kept, content restored from a backup or
// rewritten after the copy) differs in size or time and is left out. `file_map` adds
// staged files installed under another name (staged relative path → target relative path);
// those are recorded when their content is the same. `repo_config` is the checkout's
// config directory: a staged file the installer adapted records the checkout's hash too.
// `sources`, when given and complete, is `repo_config` read earlier (index_sources): a
// staged file with its checkout file's size and time takes that hash instead of being read.
struct Capture {
    std::map<std::string, Entry> files;
    std::set<std::string> omitted;
};
struct SourceIndex;
Capture capture(const fs::path& staged_config, const fs::path& repo_config,
                const fs::path& target_config_root,
                const std::vector<std::pair<std::string, std::string>>& file_map = {},
                const SourceIndex* sources = nullptr);

// Records a finished real run in the state directory `state`: its manifest in
// manifests/<run id>.json and as the current manifest, written `at` (the run's clock). Never
// throws: a manifest that cannot be written leaves the previous one (returns false).
bool record_run(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                Capture captured, std::chrono::system_clock::time_point at);
// The same, the current manifest already read: `tracked_since` is its own (0 when there is
// none).
bool record_run_in(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                   Capture captured, long long tracked_since,
                   std::chrono::system_clock::time_point at);

// Every hash the installer ever installed at each relative path of `config_root`, from all
// run manifests (undone runs included).
std::map<std::string, std::set<std::string>> installed_history(const fs::path& state,
                                                               const fs::path& config_root);

// Undo of run `run_id`: its manifest stops being the current one. The current manifest
// becomes the newest other run's (or none), and the run's own copy stays as history.
// The manifests are those of the state directory `state`.
void forget_run(const fs::path& state, const std::string& run_id) noexcept;
// The same, failures thrown.
void forget_run_or_throw(const fs::path& state, const std::string& run_id);

}  // namespace velmora::manifest
