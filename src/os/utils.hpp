#pragma once
// Outside programs and the cleaning of their output.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/callbacks.hpp"

namespace velmora::utils {

struct CmdResult {
    std::vector<std::string> argv;
    int returncode = 0;  // -N when ended by signal N
    std::string output;  // raw decoded lines joined with "\n", no trailing line feed
    bool operator==(const CmdResult&) const = default;
};

struct RunOptions {
    // Default member initialisers let callers name only the fields they need
    // ({.cwd = dir}) without -Wmissing-field-initializers.
    std::optional<std::filesystem::path> cwd = {};
    std::map<std::string, std::string> env = {};  // set over a copy of our environment
    LogFn log = {};                               // echo line + each cleaned output line
    std::optional<std::string> input_text = {};   // fed to standard input, then closed
};

// Runs argv without a shell, standard error merged into standard output, and blocks
// until the child has exited. Without (non-empty) input_text the child's standard input
// is /dev/null, so it never competes with the full-screen interface for the keyboard;
// GIT_TERMINAL_PROMPT=0 is set unless given, so git fails instead of prompting, and
// GIT_SSH_COMMAND="ssh -o BatchMode=yes" unless GIT_SSH_COMMAND or GIT_SSH is set, so ssh
// fails instead of asking for a passphrase. The child runs in a session of its own (see
// spawn.hpp), so it cannot open the terminal either; a cancel token in scope stops it.
// A program that cannot be started throws velmora::OsError after the echo was logged.
CmdResult run_cmd(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs argv with our environment exactly as it is, standard input /dev/null and nothing
// logged; the output comes back as printed (raw bytes, lines joined by LF, without a final
// line feed). Nullopt when the program cannot be started.
struct RawOutput {
    int returncode = 0;
    std::string bytes;
};
std::optional<RawOutput> capture_raw(const std::vector<std::string>& argv);

std::string fmt_cmd(const std::vector<std::string>& argv);
std::optional<std::string> which(std::string_view cmd);
bool is_root();
std::string _sanitize_for_tui(std::string_view line);

// A log that cleans each message itself before passing it on: a run's log sink. Whoever
// feeds one hands it lines as they are (run_cmd gives it a child's lines uncleaned), and
// whoever it feeds gets them cleaned, so each line is cleaned once, here.
struct CleaningSink {
    std::function<void(const std::string& clean)> write;
    void operator()(const std::string& message) const { write(_sanitize_for_tui(message)); }
};
// True when `log` is a CleaningSink: it cleans what it is given.
bool cleans_itself(const LogFn& log);
// Reads an environment variable (nullopt when unset).
std::optional<std::string> get_env(const char* name);

}  // namespace velmora::utils
