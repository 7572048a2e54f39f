#pragma once
// Checks made before a run changes anything: every destination the run will write passes
// the path guard, no destination is a link that loops, the configuration root is a
// directory, and no configuration directory of the checkout is a link. The first problem
// ends the run with one message in plain words, while everything is still as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "os/host.hpp"

namespace velmora::preflight {

namespace fs = std::filesystem;

// The destinations of an install into `target_config_root`, in the order the run reaches
// them: each configuration directory, the terminal files, the optional applications,
// the rofi theme link directory and the pruning root (<home>/.config).
std::vector<fs::path> install_destinations(const fs::path& target_config_root, Host& host);

// Throws InstallerError (UnsafePathError for the guard's refusals) on the first problem.
void check_install(const fs::path& repo_config, const fs::path& target_config_root, Host& host);

// Room: what a real run will write, by place, against the free space of each place's
// file system. A run that would not fit refuses before its first change, instead of
// running out of space half-way (which it survives, but only after part of the run).
struct Need {
    fs::path where;
    unsigned long long bytes = 0;
};

// The writes of a real install, upgrade or express run from the checkout `repo_root`:
// the staging copy (in the temporary directory), the copies into the configuration root
// and the wallpaper folder, the base store in `state_dir`, and, with `extra_wallpapers`,
// the clone of the extra wallpapers (about 1 GiB, in the temporary directory and again in
// the wallpaper folder).
std::vector<Need> room_needed(const fs::path& repo_root, const fs::path& target_config_root,
                              const fs::path& state_dir, bool extra_wallpapers, Host& host);

// The first file system (by the order of `needs`) where the sum of what goes there is
// more than its free space: "[ERROR]"-ready message naming it, what is needed and what is
// free; empty when everything fits. A place that does not exist yet counts on the file
// system of its nearest existing parent.
std::string room_problem(const std::vector<Need>& needs);

// Throws InstallerError with room_problem's message when there is one.
void check_room(const std::vector<Need>& needs);

// For the fault tests that fill a disk in the middle of a run on purpose: false makes
// check_room do nothing.
void set_room_check(bool on);

}  // namespace velmora::preflight
