/*
 * Walks the install's destinations and the checkout's configuration directories and throws at the
 * first problem. check_install takes the configuration root first, then each path from
 * install_destinations, then each source directory. managed_names feeds both loops, so a name
 * added there is checked on both sides.
 */
#include "logic/preflight.hpp"

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/copy_ops.hpp"
#include "logic/orchestrator.hpp"
#include "logic/path_safety.hpp"
#include "utils.hpp"

namespace velmora::preflight {

namespace {

// Every configuration directory a run may install, phase 1 to the optional applications.
std::vector<std::string> managed_names() {
    std::vector<std::string> names(orchestrator::PHASE1_CONFIGS.begin(),
                                   orchestrator::PHASE1_CONFIGS.end());
    names.push_back("waybar");
    names.insert(names.end(), orchestrator::PHASE2_CONFIGS.begin(),
                 orchestrator::PHASE2_CONFIGS.end());
    for (const char* n : {"ghostty", "wezterm", "ags", "quickshell"}) names.push_back(n);
    return names;
}

// Resolving the path follows its links; ELOOP alone becomes the plain message, and other OS errors
// pass on unchanged.
void refuse_loop(const fs::path& p) {
    try {
        fsops::resolve(p);
    } catch (const OsError& e) {
        if (e.error_code() != ELOOP)
            throw;
        throw InstallerError(fmt::format(
            "{} is a symbolic link that leads back to itself (a link loop). Remove or fix that "
            "link and run the installer again; nothing was changed.",
            p.string()));
    }
}

}  // namespace

std::vector<fs::path> install_destinations(const fs::path& target_config_root, Host& host) {
    std::vector<fs::path> out;
    for (const std::string& name : managed_names()) out.push_back(target_config_root / name);
    // A check of the parent directory says nothing about a link at the file itself, so both
    // terminal files are listed separately.
    out.push_back(target_config_root / "ghostty" / "config");
    out.push_back(target_config_root / "wezterm" / "wezterm.lua");
    out.push_back(host.data_dir() / "rofi" / "themes");
    // Built from the host's home directory, so it is covered even when target_config_root lies
    // elsewhere.
    out.push_back(host.home_dir() / ".config");
    return out;
}

void check_install(const fs::path& repo_config, const fs::path& target_config_root, Host& host) {
    refuse_loop(target_config_root);
    // A root that does not exist yet passes; something present that is not a directory is refused.
    if (fsops::exists(target_config_root) && !fsops::is_dir(target_config_root))
        throw InstallerError(fmt::format(
            "The configuration directory {} is not a directory. Move that file aside and run "
            "the installer again; nothing was changed.",
            target_config_root.string()));
    for (const fs::path& dst : install_destinations(target_config_root, host)) {
        refuse_loop(dst);
        path_safety::assert_safe_path(dst);
    }
    for (const std::string& name : managed_names())
        copy_ops::refuse_linked_source(name, repo_config / name);
}

}  // namespace velmora::preflight
