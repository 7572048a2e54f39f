#pragma once
// Everything the engine asks of the system it runs on: outside programs, the directories
// the environment names, whether the process is root, the distribution's os-release and the
// clock. The engine and the detections take a Host; the real one
// (default_host) asks the process environment and starts programs through the one spawning
// core, and tests hand in a fake that answers from a table.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/utils.hpp"

namespace velmora {

class Host {
  public:
    virtual ~Host() = default;

    // Runs a program as utils::run_cmd does (streamed to options.log, optional input, the
    // colour-off and no-prompt variables, stoppable by the cancel token in scope).
    virtual utils::CmdResult run(const std::vector<std::string>& argv,
                                 const utils::RunOptions& options) = 0;
    // A program's output as printed, as utils::capture_raw gives it; nullopt when it cannot
    // be started.
    virtual std::optional<utils::RawOutput> capture(const std::vector<std::string>& argv) = 0;
    // Where `program` is found on the search path.
    virtual std::optional<std::string> which(std::string_view program) = 0;

    // The home directory; throws InstallerError when none can be found (never "/": the path
    // guard would then accept every absolute path).
    virtual std::filesystem::path home_dir() = 0;
    // $XDG_CONFIG_HOME when set (empty names the working directory), else <home>/.config.
    virtual std::filesystem::path config_dir() = 0;
    // $XDG_DATA_HOME when set and not empty, else <home>/.local/share.
    virtual std::filesystem::path data_dir() = 0;
    // $XDG_STATE_HOME when set and not empty, else <home>/.local/state.
    virtual std::filesystem::path state_dir() = 0;
    // $XDG_PICTURES_DIR as set (the fallback after `xdg-user-dir PICTURES`), else nullopt.
    virtual std::optional<std::filesystem::path> pictures_dir() = 0;
    // Where a run makes its temporary directories (staging): $TMPDIR when set and not
    // empty, else /tmp.
    virtual std::filesystem::path temp_dir() = 0;
    // One of the installer's own settings from the environment (VELMORA_WALLPAPERS_URL).
    virtual std::optional<std::string> setting(std::string_view name) = 0;
    // Whether the process runs as root (the engine refuses to).
    virtual bool is_root() = 0;
    // The text of /etc/os-release; empty when it is no regular file or cannot be read.
    virtual std::string os_release() = 0;
    // The wall-clock time, as run ids and backup names show it. It may step back or
    // forward at any moment, so nothing orders runs or backups by it alone.
    virtual std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }
};

// The machine this process runs on. Its answers follow the environment as it is at each
// question.
Host& default_host();

}  // namespace velmora
