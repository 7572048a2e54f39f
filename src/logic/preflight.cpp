/*
 * Checks whether an install can go ahead before it writes anything. One half estimates the bytes a
 * run will put in each place (room_needed), adds them up per file system and compares the sums
 * with the free space (check_room). The other half (check_install) resolves the destinations and
 * inspects the sources, refusing link loops and paths outside the home directory. Both report by
 * throwing, and their messages say that nothing was changed, so they have to run before the first
 * write. The only shared state is the switch that turns the room check off.
 */
#include "logic/preflight.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "fsops/tree_walk.hpp"
#include "logic/backup_catalog.hpp"
#include "logic/copy_ops.hpp"
#include "logic/orchestrator.hpp"
#include "logic/path_safety.hpp"
#include "os/utils.hpp"

namespace velmora::preflight {

namespace {

// Every configuration directory a run may install, phase 1 to the optional applications.
std::vector<std::string> managed_names() {
    std::vector<std::string> names(orchestrator::PHASE1_CONFIGS.begin(),
                                   orchestrator::PHASE1_CONFIGS.end());
    names.push_back("waybar");
    names.insert(names.end(), orchestrator::PHASE2_CONFIGS.begin(),
                 orchestrator::PHASE2_CONFIGS.end());
    // check_install uses this list for destinations and for sources, so a name added here is
    // checked on both sides.
    for (const char* n : {"ghostty", "wezterm", "ags", "quickshell"}) names.push_back(n);
    return names;
}

// Resolves the path only for the error it may raise: ELOOP becomes a message the user can act on,
// any other OsError passes through unchanged.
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

// Process-wide and on by default; atomic, so it can be switched while another thread checks.
std::atomic<bool> g_room_check{true};

constexpr unsigned long long kBlock = 4096;
constexpr unsigned long long kExtraWallpapers = 1ULL << 30;

// Bytes the regular files and directories under `root` take when copied (whole blocks),
// links not followed (only `root` itself may be one). One stat per file or directory, by its
// name in its open directory (the listing's types say which); a link, a device or a socket
// counts nothing and is not looked at. An entry that cannot be looked at counts nothing, and
// neither does what is inside a directory that cannot be opened.
unsigned long long tree_bytes(const fs::path& root) {
    unsigned long long total = 0;
    fsops::walk_entries(root, [&](const fsops::WalkEntry& e) {
        if (e.type != DT_REG && e.type != DT_DIR)
            return true;
        struct stat st {};
        if (::fstatat(e.dirfd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        // Rounds up to whole blocks: 1 byte counts as 4096, 4097 bytes as 8192, an empty file as
        // 0.
        if (S_ISREG(st.st_mode))
            total += (static_cast<unsigned long long>(st.st_size) + kBlock - 1) / kBlock * kBlock;
        else if (S_ISDIR(st.st_mode))
            total += kBlock;
        return true;
    });
    return total;
}

// The nearest existing directory at or above `p`.
fs::path existing_parent(fs::path p) {
    while (!p.empty() && !fsops::is_dir(p) && p != p.root_path()) p = p.parent_path();
    // A relative path with no existing directory above it runs down to empty and is measured at
    // the root.
    return p.empty() ? fs::path("/") : p;
}

}  // namespace

std::vector<Need> room_needed(const fs::path& repo_root, const fs::path& target_config_root,
                              const fs::path& state_dir, bool extra_wallpapers, Host& host) {
    const unsigned long long config = tree_bytes(repo_root / "config");
    const unsigned long long walls = tree_bytes(repo_root / "wallpapers");
    const fs::path pictures = host.pictures_dir().value_or(host.home_dir() / "Pictures");
    const unsigned long long extra = extra_wallpapers ? kExtraWallpapers : 0;
    return {
        {target_config_root, config},
        {pictures / "wallpapers", walls + extra},
        {host.temp_dir(), config + walls + extra},
        {state_dir, config},
    };
}

// Needs on the same file system are summed before comparing. With 10 MiB of config, 200 MiB of
// wallpapers and no extras, a single file system must hold 10 + 200 + 210 + 10 = 430 MiB. A need
// equal to the free space passes; an empty result means no shortage was found.
std::string room_problem(const std::vector<Need>& needs) {
    struct Place {
        fs::path shown;
        unsigned long long need = 0;
        unsigned long long free = 0;
    };
    // The map sorts by device number; this keeps the order of the needs, so the first one that
    // falls short is reported.
    std::vector<dev_t> order;
    std::map<dev_t, Place> by_fs;
    for (const Need& n : needs) {
        const fs::path dir = existing_parent(n.where);
        struct stat st {};
        struct statvfs vfs {};
        if (::stat(dir.c_str(), &st) != 0 || ::statvfs(dir.c_str(), &vfs) != 0)
            continue;  // nothing to measure: the run finds out as it writes
        auto [it, fresh] = by_fs.try_emplace(st.st_dev);
        if (fresh) {
            order.push_back(st.st_dev);
            it->second.shown = n.where;
            // f_bavail counts what unprivileged users may still use, in units of f_frsize.
            it->second.free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
        }
        it->second.need += n.bytes;
    }
    for (const dev_t dev : order) {
        const Place& p = by_fs.at(dev);
        if (p.need > p.free)
            return fmt::format(
                "Not enough free space on the file system of {}: this run needs about {} there "
                "and {} is free. Free some space and run the installer again; nothing was "
                "changed.",
                p.shown.string(), backup_catalog::human_size(p.need),
                backup_catalog::human_size(p.free));
    }
    return "";
}

void check_room(const std::vector<Need>& needs) {
    if (!g_room_check.load())
        return;
    if (const std::string why = room_problem(needs); !why.empty())
        throw InstallerError(why);
}

void set_room_check(bool on) {
    g_room_check.store(on);
}

std::vector<fs::path> install_destinations(const fs::path& target_config_root, Host& host) {
    std::vector<fs::path> out;
    for (const std::string& name : managed_names()) out.push_back(target_config_root / name);
    out.push_back(target_config_root / "ghostty" / "config");
    out.push_back(target_config_root / "wezterm" / "wezterm.lua");
    out.push_back(host.data_dir() / "rofi" / "themes");
    out.push_back(host.home_dir() / ".config");
    return out;
}

void check_install(const fs::path& repo_config, const fs::path& target_config_root, Host& host) {
    refuse_loop(target_config_root);
    if (fsops::exists(target_config_root) && !fsops::is_dir(target_config_root))
        throw InstallerError(fmt::format(
            "The configuration directory {} is not a directory. Move that file aside and run "
            "the installer again; nothing was changed.",
            target_config_root.string()));
    const fs::path home = host.home_dir();
    for (const fs::path& dst : install_destinations(target_config_root, host)) {
        // Must come before assert_safe_path, which also refuses a loop but would describe it as a
        // path outside the home directory.
        refuse_loop(dst);
        path_safety::assert_safe_path(dst, home);
    }
    for (const std::string& name : managed_names())
        copy_ops::refuse_linked_source(name, repo_config / name);
}

}  // namespace velmora::preflight
