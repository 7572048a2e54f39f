#pragma once
// The run without a terminal interface: an install, upgrade or express upgrade whose
// choices and answers come from an answers file.
//
//   standard output  every log line, exactly as the run's log file receives it
//   standard error   everything else, each line starting with "velmora_tui: ":
//                    "velmora_tui: step: {text} ({percent}%)", the questions with the
//                    answer given, and the errors that come before a run
//   exit status      0 after "Done.", 1 after a failure, 2 for a refused file or usage
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "logic/env_probe.hpp"
#include "logic/models.hpp"
#include "unattended/answers.hpp"

namespace velmora::unattended {

struct PlainRunOptions {
    std::string answers_path = {};  // "-": standard input
    std::optional<StartMode> start_option = std::nullopt;
    bool dry_run = false;
    bool keep_my_edits = false;  // after "Done.": the user's edits the new version left alone
    bool preview = false;        // a dry run logs its preview of the changes after the plan
};

// The facts the form would take from the start-up probe (the real probe by default).
using ProbeFn = std::function<env_probe::ProbeResult()>;

// Reads and checks the file, then runs the engine in the working directory's checkout.
// Returns the exit status.
int plain_run(const PlainRunOptions& options, std::ostream& out, std::ostream& err,
              const ProbeFn& probe = {});

// --keep-my-edits after a finished upgrade: puts back the user's edited files that the new
// version left unchanged (the newest run's review; only when that run is one of `of_runs`,
// unless it is empty), logging each. 0, or 1 when that failed.
int keep_my_edits(const LogFn& log, const std::vector<std::string>& of_runs = {});

// The engine's questions answered by a policy. `note` receives one line per question.
struct PolicyAnswers {
    Policy policy;
    std::function<void(const std::string& line)> note;

    bool replace(const std::string& name, const std::filesystem::path& path) const;
    bool confirm(const std::string& message, const std::string& yes, const std::string& no,
                 bool default_yes) const;
    std::optional<std::string> password(const std::string& label) const;
};

// What --help-less users see when standard output is no terminal: how to run unattended.
std::string unattended_hint();

}  // namespace velmora::unattended
