#pragma once
// The developer console: diagnostic lines written to a plain text file that a developer
// follows with `tail -f` in a second terminal. Switched on when VELMORA_TUI_FEATURES
// contains "devtools"; the file is $VELMORA_TUI_CONSOLE, else
// $XDG_STATE_HOME/velmora_tui/console.log (XDG_STATE_HOME defaulting to ~/.local/state).
// Lines: "INFO: <message>" and "WARNING: <message>". Safe to use from any thread.
#include <filesystem>
#include <mutex>
#include <string_view>

namespace velmora::tui {

class DevConsole {
  public:
    // Reads the switch and the path from the environment now.
    DevConsole();

    bool enabled() const { return enabled_; }
    const std::filesystem::path& path() const { return path_; }
    void info(std::string_view message) { write("INFO", message); }
    void warning(std::string_view message) { write("WARNING", message); }

    // The path the environment names (whether or not the console is switched on).
    static std::filesystem::path path_from_env();
    static bool enabled_by_env();

  private:
    void write(std::string_view level, std::string_view message);

    bool enabled_;
    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace velmora::tui
