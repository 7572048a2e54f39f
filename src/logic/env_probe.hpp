#pragma once
// The start-up probe: the facts the screens need before the user has chosen anything.
// probe_environment blocks while its programs run, so the application calls it on a probe
// thread of its own, never on the UI thread. It gives the same answers as the engine's
// detections in logic/system, but runs programs as utils::run_cmd does (colour-off
// variables, UTF-8 with replacement) and never fails: every error becomes "nothing found".
// Programs, the search path and the configuration directory are the host's.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/models.hpp"
#include "logic/system.hpp"

namespace velmora::env_probe {

struct ProbeResult {
    std::optional<std::string> distro_id;
    std::vector<std::string> distro_like;
    std::optional<std::string> keyboard_layout;
    bool express_supported = false;
    bool has_nvim = false;
    bool has_vim = false;
    bool operator==(const ProbeResult&) const = default;
};

// Receives diagnostic lines meant for the developer console (called on the probe's
// thread; the caller hands them to the UI framework's developer log).
using WarnFn = std::function<void(const std::string& line)>;

// The detections below are logic/system's, over this module's capture; each asks `host`
// (the overloads without one, the default host).

// The program's output, or "" when it exits non-zero or cannot be started.
std::string _capture(const std::vector<std::string>& argv);
std::string _capture(const std::vector<std::string>& argv, Host& host);
// system::read_os_release, except that any error opening or reading the file gives the
// empty mapping.
std::map<std::string, std::string> read_os_release(
    const std::filesystem::path& path = "/etc/os-release");
using Distro = system::Distro;
Distro detect_distro(const std::filesystem::path& os_release = "/etc/os-release");
std::optional<std::string> detect_keyboard_layout();
std::optional<std::string> detect_keyboard_layout(Host& host);
// Scans hypr under the host's configuration root; a listing error is thrown (OsError).
std::optional<std::string> get_installed_dotfiles_version();
std::optional<std::string> get_installed_dotfiles_version(Host& host);
// An installed version at least min_version. An unreadable hypr directory gives false and,
// when `warn` is given, one line
// "[WARN] Could not scan the installed dotfiles version: {error}; express upgrade disabled".
bool express_supported(std::string_view min_version = system::MIN_EXPRESS_VERSION,
                       const WarnFn& warn = {});
bool express_supported(std::string_view min_version, const WarnFn& warn, Host& host);
// True when `which` finds `name`, else when any of `fallbacks` exists.
bool _editor_present(std::string_view name, const std::vector<std::filesystem::path>& fallbacks,
                     Host& host);

// distro, keyboard layout, express permission, nvim, vim — one after another.
// Never throws for what it detects; diagnostic lines go to `warn` (see WarnFn).
ProbeResult probe_environment(const WarnFn& warn = {});
ProbeResult probe_environment(const WarnFn& warn, Host& host);

}  // namespace velmora::env_probe
