#pragma once
// --verify: the live configuration against the last install's manifest. Reads only: it
// writes nothing, not even a log file, so a configuration-management run can ask it
// whether anything drifted.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logic/manifest.hpp"

namespace velmora::verify {

namespace fs = std::filesystem;

enum class Change { edited, removed, link, directory, other_type, mode };

struct Difference {
    std::string path;  // relative to the configuration root
    Change change = Change::edited;
    unsigned installed_mode = 0;  // for Change::mode
    unsigned live_mode = 0;
    bool operator==(const Difference&) const = default;
};

// What differs between `m` and the files under `config_root` (sorted by path).
std::vector<Difference> compare(const manifest::Manifest& m, const fs::path& config_root);

// The line printed for one difference, e.g. "edited: kitty/kitty.conf".
std::string line(const Difference& d);

// The option's whole run: one line per difference, then a summary, each through `out`.
// Returns 0 when everything is as installed, 1 when something differs, 2 when `state`
// holds no manifest of `config_root` (said through `err`). `home`: the home directory of the
// machine `state` is on, the only place a believed manifest may lie.
int run(const fs::path& config_root, const fs::path& state, const fs::path& home,
        const std::function<void(const std::string&)>& out,
        const std::function<void(const std::string&)>& err);

}  // namespace velmora::verify
