/*
 * Appends diagnostic lines to a log file if the environment asks for it. The constructor settles
 * the switch and, when it is on, the path; each write then holds the mutex while it opens the file
 * and adds one line.
 */
#include "tui/console.hpp"

#include <fstream>
#include <string>

#include "environment.hpp"

namespace velmora::tui {

namespace {

std::string env(const char* name) {
    // Unset and empty variables look the same to callers, so both lead to the fallbacks.
    return environment::variable(name).value_or("");
}

std::filesystem::path home() {
    if (const std::string h = env("HOME"); !h.empty()) {
        return h;
    }
    return environment::account_home().value_or("/");
}

}  // namespace

bool DevConsole::enabled_by_env() {
    return env("VELMORA_TUI_FEATURES").find("devtools") != std::string::npos;
}

std::filesystem::path DevConsole::path_from_env() {
    if (const std::string p = env("VELMORA_TUI_CONSOLE"); !p.empty()) {
        return p;
    }
    std::filesystem::path state = env("XDG_STATE_HOME");
    // A relative path is ignored, as it would depend on the working directory.
    if (state.empty() || !state.is_absolute()) {
        state = home() / ".local" / "state";
    }
    return state / "velmora_tui" / "console.log";
}

DevConsole::DevConsole() : enabled_(enabled_by_env()) {
    if (enabled_) {
        path_ = path_from_env();
    }
}

void DevConsole::write(std::string_view level, std::string_view message) {
    if (!enabled_) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // A failure here is not reported; if the file then cannot be opened, the line is dropped.
    std::filesystem::create_directories(path_.parent_path(), ec);
    // Opened per line, so a developer may truncate or remove the file at any time.
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (out) {
        out << level << ": " << message << '\n';
    }
}

}  // namespace velmora::tui
