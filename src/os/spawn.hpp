#pragma once
// The one place that starts outside programs: posix_spawn without a shell, in a session of
// their own, output read line by line, every line bounded, and stoppable through a cancel
// token. run_cmd and the detection captures are front-ends over spawn_lines.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace velmora::utils {

// Longest line handed on from a child; the rest of a longer line is dropped up to its
// line feed and the line ends in LINE_CUT_MARK, so memory stays bounded whatever a child
// prints.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;
inline constexpr std::string_view LINE_CUT_MARK = " [… line cut at 64 KiB]";

// Thrown by spawn_lines (and so run_cmd) when the run it belongs to was cancelled: the
// child has been stopped, or was never started.
class CommandCancelled : public std::runtime_error {
  public:
    CommandCancelled() : std::runtime_error("the run was cancelled") {}
};

// Stops the outside programs of one run. cancel() may be called from any thread: the
// child running under the token gets SIGTERM on its whole process group, then SIGKILL
// after a short grace, and no later program starts under it.
class CancelToken {
  public:
    CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // Readable once cancel() has been called (for poll).
    int wake_fd() const { return read_end_.fd; }

  private:
    std::atomic<bool> cancelled_{false};
    UniqueFd read_end_, write_end_;
};

// Puts `token` in charge of every program started on this thread while the scope lives
// (scopes nest; the innermost wins).
class CancelScope {
  public:
    explicit CancelScope(CancelToken& token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    static CancelToken* current();

  private:
    CancelToken* previous_;
};

struct SpawnRequest {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd = {};
    std::vector<std::string> env = {};      // "NAME=value" entries, the child's whole environment
    std::optional<std::string> input = {};  // fed to standard input, then closed; else /dev/null
    // Receives a line of our own about the run of the program (not part of its output):
    // that something it left running held its output open and was stopped.
    std::function<void(std::string_view)> on_note = {};
};

// Resolves and starts the program, feeds its input, hands each output line (raw bytes,
// without its line feed, cut at MAX_LINE_BYTES) to on_line, and returns the exit status
// (-N when ended by signal N). Standard error is merged into standard output. The child
// has no controlling terminal (sudo, whose cached authentication belongs to the session,
// only a process group of its own), starts with no blocked signals and default handling of the
// signals a terminal program changes. Once the child has exited, whatever it left running
// may keep the output open for a short grace; then its process group is stopped and, should
// something outside the group still hold the output, reading ends anyway (on_note is told).
// Throws OsError when the program cannot be started
// (ENOENT when it is not found), CommandCancelled when the current cancel token fires.
int spawn_lines(const SpawnRequest& request, const std::function<void(std::string_view)>& on_line);

// The search-path lookup shared by `which` and spawn_lines; path_var is PATH's value, or
// nullptr when unset (then the system's default search path).
std::optional<std::string> lookup_program(std::string_view cmd, const std::string* path_var);

}  // namespace velmora::utils
