#pragma once
// Answers files: every choice of the configuration form and an answer for every question a
// run may ask, as TOML, so a run can go without a terminal.
//
//   [choices]                      the form's fields; an absent one takes the form's default
//   mode = "install"               "install" | "upgrade" | "express"
//   keyboard_layout = "us"
//   ...
//   [policy]                       the run's questions; an absent one takes the safe answer
//   replace = "no"                 "yes" | "no"
//   ...
//
// Reading checks everything before a run starts: an unknown key, a value of the wrong type
// or outside its set, a file that is not TOML, and (with the machine's facts) a choice the
// form would refuse, each become an AnswersError naming the file, the line and the key.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "logic/env_probe.hpp"
#include "logic/form_choices.hpp"
#include "logic/models.hpp"

namespace velmora::unattended {

// The answer to "Found N backups for X. Delete older backups ...?".
enum class PruneAnswer {
    keep,         // "keep": Keep
    remove,       // "delete": Delete
    preselected,  // "auto": the answer the dialog preselects
};
// How privileged steps may run. A password is never read from a file.
enum class SudoPolicy {
    skip,             // "skip": no privileged step runs
    non_interactive,  // "non-interactive": steps run through `sudo -n`; one that needs a
                      // password is skipped
};

struct Policy {
    bool replace = false;  // replace existing configuration directories (after a backup)
    bool restore = true;   // restore the user's own material from the hypr backup
    PruneAnswer prune = PruneAnswer::keep;
    SudoPolicy sudo = SudoPolicy::skip;
    bool operator==(const Policy&) const = default;
};

// The form's fields as the file gives them; absent means "as the form would preset it".
struct Choices {
    std::optional<RunMode> mode;
    std::optional<ResolutionChoice> resolution;
    std::optional<std::string> keyboard_layout;
    std::optional<bool> clock_24h;
    // Outer absent: not given; inner absent: "none" (leave the editor setting unchanged).
    std::optional<std::optional<EditorChoice>> editor;
    std::optional<bool> download_wallpapers;
    std::optional<bool> apply_sddm_wallpaper;
    std::optional<bool> enable_asus;
    std::optional<bool> enable_blueman;
    std::optional<bool> enable_ags;
    std::optional<bool> enable_quickshell;
    // The form's "Continue anyway (required)" checkbox, required on Debian and Ubuntu.
    std::optional<bool> continue_anyway;
    bool operator==(const Choices&) const = default;
};

struct AnswersFile {
    std::string name;  // the file as named to the user ("standard input" for "-")
    Choices choices;
    Policy policy;
    // Where each key stood: "choices.keyboard_layout" → line; "choices" → its header line.
    std::map<std::string, int> lines;
};

struct AnswersError {
    std::string file;
    std::optional<int> line;
    std::string key;  // "choices.keyboard_layout"; empty when the file as a whole is wrong
    std::string message;
    // "{file}:{line}: {key}: {message}" (line and key left out when unknown)
    std::string describe() const;
};

// Parses the text of a file named `name` (for messages only).
std::variant<AnswersFile, AnswersError> parse_answers(std::string_view text,
                                                      const std::string& name);
// Reads `path` ("-": standard input) and parses it; an unreadable file is an AnswersError.
std::variant<AnswersFile, AnswersError> read_answers(const std::string& path);

// What the form learns from the start-up probe.
using form_choices::form_facts;
using form_choices::FormFacts;

// The run mode: the file's `mode` and the command line's --upgrade / --express-upgrade must
// agree when both are given; either alone decides; neither gives "install". A conflict (or
// --update) gives the usage error's message.
std::variant<RunMode, std::string> choose_mode(const AnswersFile& file,
                                               std::optional<StartMode> start_option);

// The InstallConfig the form would produce with these choices on this machine, or why the
// form would refuse them.
std::variant<InstallConfig, AnswersError> resolve(const AnswersFile& file, RunMode mode,
                                                  const FormFacts& facts, bool dry_run);

// The commented TOML text for a confirmed form. `continue_anyway`: the form's checkbox.
// The policy is written with its safe defaults, each alternative named in a comment.
std::string to_toml(const InstallConfig& config, bool continue_anyway, const Policy& policy = {});
// Why `path` cannot take saved answers (it is a directory, a named pipe, …; links followed);
// absent for a regular file or a new name.
std::optional<std::string> save_target_problem(const std::filesystem::path& path);
// Writes to_toml(...) to `path` atomically (a temporary file beside it, then a rename):
// either the old file or the complete new one, never a part. An existing file keeps its
// permission bits. Throws InstallerError (save_target_problem) or OsError on failure.
void save_answers(const std::filesystem::path& path, const InstallConfig& config,
                  bool continue_anyway);

std::string_view to_string(PruneAnswer v);
std::string_view to_string(SudoPolicy v);

}  // namespace velmora::unattended
