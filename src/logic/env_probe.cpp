/*
 * Gathers the start-up facts about the machine by running the detections of logic/system and
 * turning their failures into empty or false answers. probe_environment calls them in turn and
 * fills one ProbeResult. Programs the keyboard detection starts go through _capture, which reduces
 * a failed start or a non-zero exit to an empty string. The overloads without a host forward to
 * the same function with default_host(), so the logic sits in the host versions.
 */
#include "logic/env_probe.hpp"

#include <exception>

#include "fsops/fsops.hpp"
#include "logic/system.hpp"
#include "os/utils.hpp"

namespace velmora::env_probe {

namespace fs = std::filesystem;

std::string _capture(const std::vector<std::string>& argv) {
    return _capture(argv, default_host());
}

std::string _capture(const std::vector<std::string>& argv, Host& host) {
    try {
        utils::CmdResult result = host.run(argv, {});
        // Output printed before a non-zero exit is dropped, so a partial answer or error text is
        // not taken for a value.
        return result.returncode == 0 ? result.output : std::string();
    } catch (const std::exception&) {
        // Found on PATH but could not be started: the same as nothing found.
        return {};
    }
}

std::map<std::string, std::string> read_os_release(const fs::path& path) {
    try {
        return system::read_os_release(path);
    } catch (const std::exception&) {
        return {};
    }
}

// An unreadable file reaches _distro_from as an empty map, not as an exception.
Distro detect_distro(const fs::path& os_release) {
    return system::_distro_from(read_os_release(os_release));
}

std::optional<std::string> detect_keyboard_layout() {
    return detect_keyboard_layout(default_host());
}

std::optional<std::string> detect_keyboard_layout(Host& host) {
    return system::_detect_keyboard_layout_with(
        [&host](const std::vector<std::string>& argv) { return _capture(argv, host); }, host);
}

std::optional<std::string> get_installed_dotfiles_version() {
    return get_installed_dotfiles_version(default_host());
}

// Nothing is caught here, unlike in express_supported: a caller must handle a failed scan itself.
std::optional<std::string> get_installed_dotfiles_version(Host& host) {
    return system::get_installed_dotfiles_version(host, std::nullopt);
}

bool express_supported(std::string_view min_version, const WarnFn& warn) {
    return express_supported(min_version, warn, default_host());
}

bool express_supported(std::string_view min_version, const WarnFn& warn, Host& host) {
    try {
        return system::express_supported(host, std::nullopt, min_version);
    } catch (const std::exception& e) {
        // The screens expect the probe to complete: an unreadable hypr directory only
        // withholds the express entry, and the reason goes to the developer console.
        if (warn)
            warn(std::string("[WARN] Could not scan the installed dotfiles version: ") + e.what() +
                 "; express upgrade disabled");
        return false;
    }
}

// The search path decides first; with nvim absent from it, an existing /usr/local/bin/nvim still
// gives true.
bool _editor_present(std::string_view name, const std::vector<fs::path>& fallbacks, Host& host) {
    if (host.which(name))
        return true;
    for (const auto& p : fallbacks) {
        if (fsops::exists(p))
            return true;
    }
    return false;
}

ProbeResult probe_environment(const WarnFn& warn) {
    return probe_environment(warn, default_host());
}

ProbeResult probe_environment(const WarnFn& warn, Host& host) {
    ProbeResult r;
    // Takes no host: the file read is the default /etc/os-release whichever host was passed in.
    Distro d = detect_distro();
    r.distro_id = std::move(d.distro_id);
    r.distro_like = std::move(d.distro_like);
    r.keyboard_layout = detect_keyboard_layout(host);
    // The minimum is spelled out because the overload taking a host has no default arguments.
    r.express_supported = express_supported(system::MIN_EXPRESS_VERSION, warn, host);
    r.has_nvim = _editor_present("nvim", {"/usr/bin/nvim", "/usr/local/bin/nvim"}, host);
    r.has_vim = _editor_present("vim", {"/usr/bin/vim", "/usr/local/bin/vim"}, host);
    return r;
}

}  // namespace velmora::env_probe
