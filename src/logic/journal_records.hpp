#pragma once
// The records of a run journal, one type per kind, and their one line of text each. Only
// this file's implementation knows how a record is spelled on disk (a JSON object whose
// "v" is the schema version and "type" the kind); everyone else reads the fields.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::journal {

namespace fs = std::filesystem;

inline constexpr int kSchemaVersion = 1;

// The choices of a form, as the start record carries them (nothing secret is in there).
struct Choices {
    std::string run_mode = {};
    std::string resolution = {};
    std::string keyboard_layout = {};
    bool clock_24h = false;
    std::optional<std::string> default_editor = std::nullopt;  // null when there is none
    bool download_wallpapers = false;
    bool enable_asus = false;
    bool enable_blueman = false;
    bool enable_ags = false;
    bool enable_quickshell = false;
    bool apply_sddm_wallpaper = false;
    std::string default_wallpaper = {};
    bool operator==(const Choices&) const = default;
};

// What the caller of a run tells its start record; each is written only when given.
struct StartDetails {
    std::optional<Choices> choices = std::nullopt;          // an install's form
    std::optional<std::string> log_file = std::nullopt;     // the run's log
    std::optional<std::string> config_root = std::nullopt;  // where an install installs
    std::optional<std::string> undoes = std::nullopt;       // an undo: the run it takes back
    std::optional<std::string> resumes = std::nullopt;      // an undo: the undo it finishes
    std::optional<std::string> backup = std::nullopt;       // a restore, a deletion: the backup
    std::optional<std::string> original = std::nullopt;     // a restore: where it goes back
    std::optional<std::string> reviews = std::nullopt;      // a review: the run it reviews
    bool operator==(const StartDetails&) const = default;
};

// The first record of every journal.
struct Start : StartDetails {
    std::string run = {};
    std::string mode = {};
    std::optional<long long> pid = std::nullopt;
    std::string time = {};                        // "2026-12-15T11:48:58Z"
    std::optional<long long> seq = std::nullopt;  // the run's number in the order runs were made
    bool operator==(const Start&) const = default;
};

// A copy is being built here (gone once renamed into place).
struct Partial {
    fs::path path = {};
    bool operator==(const Partial&) const = default;
};
// The entry at `from` was moved (or copied) to `to`.
struct Backup {
    fs::path from = {};
    fs::path to = {};
    bool operator==(const Backup&) const = default;
};
struct Installed {
    fs::path path = {};
    bool existed_before = false;
    bool operator==(const Installed&) const = default;
};
// `saved` holds the file's content before the edit (empty when no copy could be kept).
struct Edited {
    fs::path path = {};
    fs::path saved = {};
    bool operator==(const Edited&) const = default;
};
// A symbolic link was made.
struct Link {
    fs::path path = {};
    std::string target = {};
    bool operator==(const Link&) const = default;
};
// A directory was made where nothing stood (written just before it is made, shallowest
// first).
struct Created {
    fs::path path = {};
    bool operator==(const Created&) const = default;
};
// An entry was deleted: `link` is a removed link's text, `saved` a copy of a removed file
// (each empty when there is none).
struct Removed {
    fs::path path = {};
    std::string link = {};
    fs::path saved = {};
    bool operator==(const Removed&) const = default;
};
// The run counts the backup `path` (an earlier run's) as its own newest one, so pruning
// keeps it.
struct Newest {
    fs::path path = {};
    bool operator==(const Newest&) const = default;
};
// An undo has finished taking back the record `step` (its index among the undone
// journal's records); none when the record names no such index.
struct StepDone {
    std::optional<std::size_t> step = std::nullopt;
    bool operator==(const StepDone&) const = default;
};
// "done", "failed" or "stopped".
struct End {
    std::string outcome = {};
    bool operator==(const End&) const = default;
};

using Record = std::variant<Start, Partial, Backup, Installed, Edited, Link, Created, Removed,
                            Newest, StepDone, End>;

// The kind as the record's "type" spells it: "start", "backup", "step_done", …
std::string_view type_name(const Record& record);

// The line of `record` (no line feed): "v" and "type" first, then its fields. A name that
// is not UTF-8 is kept exactly beside its readable stand-in; anything else that is not
// UTF-8 is written with replacement characters rather than losing the record.
std::string format_record(const Record& record);

// A line read back: the record, or why it is not one this reader understands (not JSON, a
// newer version, an unknown kind, a field missing).
struct Parsed {
    std::optional<Record> record = std::nullopt;
    std::string not_understood = {};  // empty when `record` holds one
};
Parsed parse_record(std::string_view line);

// The "seq" of the journal whose first line is `first_line`, when that line is a start
// record of this schema carrying one.
std::optional<long long> start_sequence(std::string_view first_line);

}  // namespace velmora::journal
