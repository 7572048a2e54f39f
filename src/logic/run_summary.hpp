#pragma once
// The few lines printed on the ordinary terminal once the full-screen interface has
// closed: for each real run this process made, what it installed, its backups, the
// warnings and errors of its log, the log file and the command that takes it back.
#include <sys/types.h>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/journal.hpp"

namespace velmora::run_summary {

namespace fs = std::filesystem;

// The summary of one run from its journal (and the log file it names). `invocation` is how
// the user starts this program, for the command that takes the run back (one ending in "="
// takes the option without a space: "make run ARGS=--undo").
// A run taken back already (`undone_by`: the undo that completed) says so instead.
std::string summarize(const journal::RunJournal& run, std::string_view invocation = "velmora_tui",
                      const std::optional<std::string>& undone_by = std::nullopt);

// The runs in `runs` that a completed undo has taken back: run id -> that undo's id.
std::map<std::string, std::string> completed_undos(const fs::path& runs);

// The "[WARN]" and "[ERROR]" lines of a log file, in order (none when it cannot be read).
std::vector<std::string> problems_in_log(const fs::path& log_file);

// "  Warnings: 2, errors: 1" and then each of those lines (the first few), as the summaries
// print them.
std::string problems_block(const std::vector<std::string>& problems);

// After a dry run, which keeps no journal: its outcome, warnings and errors, log file and
// the preview of the changes to the user's files (`preview`, the lines it is told in).
std::string summarize_dry_run(std::string_view mode, std::string_view outcome,
                              const fs::path& log_file, const std::vector<std::string>& preview);

// The journals in `runs` written by process `pid` since `since` (a process id is reused in
// time), oldest first; undo runs left out.
std::vector<journal::RunJournal> runs_of_process(pid_t pid, std::time_t since,
                                                 const fs::path& runs);

}  // namespace velmora::run_summary
