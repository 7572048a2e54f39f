#pragma once
// Checks made before a run changes anything: every destination the run will write passes
// the path guard, no destination is a link that loops, the configuration root is a
// directory, and no configuration directory of the checkout is a link. The first problem
// ends the run with one message in plain words, while everything is still as it was.
#include <filesystem>
#include <vector>

#include "host.hpp"

namespace velmora::preflight {

namespace fs = std::filesystem;

// The destinations of an install into `target_config_root`, in the order the run reaches
// them: each configuration directory, the terminal files, the optional applications,
// the rofi theme link directory and the pruning root (<home>/.config).
std::vector<fs::path> install_destinations(const fs::path& target_config_root,
                                           Host& host = default_host());

// Throws InstallerError (UnsafePathError for the guard's refusals) on the first problem.
void check_install(const fs::path& repo_config, const fs::path& target_config_root,
                   Host& host = default_host());

}  // namespace velmora::preflight
