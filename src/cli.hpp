#pragma once
// The command line: the options of a run, three of them one mutually exclusive start group.
// Our own small parser, so the usage synopsis reads exactly
// "usage: velmora_tui [-h] [--dry-run] [-v] [--upgrade | --express-upgrade | --update]".
// --version is listed in the help after them; the synopsis stays as it reads above.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "logic/models.hpp"

namespace velmora::cli {

struct Options {
    bool dry_run = false;
    bool verbose = false;
    std::optional<StartMode> start = std::nullopt;
    // --answers FILE ("-": standard input): run without the terminal interface.
    std::optional<std::string> answers = std::nullopt;
    // --save-answers FILE: write the confirmed form's choices there.
    std::optional<std::string> save_answers = std::nullopt;
    // --undo: take back the last run from its journal, without the interface.
    bool undo = false;
    // --backups: the screen of runs and backups.
    bool backups = false;
    // --keep-my-edits: after an upgrade, put back the user's edited files that the new
    // version did not change.
    bool keep_my_edits = false;
    // --preview: a dry run logs the preview of the changes to the user's files after its
    // plan (otherwise the preview has a screen of its own and is printed after the
    // interface closes).
    bool preview = false;
    // --verify: compare the live configuration with the last install's manifest.
    bool verify = false;
    bool operator==(const Options&) const = default;
};

struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
    std::string message;  // without the "velmora_tui: error: " prefix
};

using ParseResult = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// Parses argv[1..] (the program name is not part of `args`).
ParseResult parse(const std::vector<std::string>& args);

std::string usage_line();
// The full help text; `color` renders the description's markup with ANSI styles.
std::string help_text(bool color);
// "velmora_tui <version>", the version of this build.
std::string version_text();
// Whether help on standard output may use colour: a terminal and NO_COLOR unset or empty.
bool stdout_wants_color();

// Runs the command line: prints help or the version (exit 0) or a usage error on standard error
// (exit 2, also for a --save-answers FILE that is a directory, a named pipe, …), or returns
// the options to start the application with.
std::variant<Options, int> handle(int argc, char** argv);

}  // namespace velmora::cli
