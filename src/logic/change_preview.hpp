#pragma once
// What a real run would do to the user's files, told after a dry run's plan: per managed
// directory how many files would be new, updated, unchanged or removed against what is in
// the configuration root now, and which files the user edited since the last install
// (from the install manifest; without one, only contents are compared).
#include <filesystem>
#include <string>
#include <vector>

#include "logic/models.hpp"
#include "os/host.hpp"

namespace velmora::change_preview {

namespace fs = std::filesystem;

struct DirCounts {
    std::string name;
    int added = 0;
    int updated = 0;
    int unchanged = 0;
    int removed = 0;
    bool operator==(const DirCounts&) const = default;
};

struct Preview {
    std::vector<DirCounts> dirs;  // in install order; directories the checkout lacks left out
    bool have_manifest = false;
    std::vector<std::string> edited;  // paths relative to the configuration root, sorted
    // What was compared: an edited file's diff is between these two trees.
    fs::path repo_config;
    fs::path target_config_root;
    // Set when a file could not be read: the preview ends there (the rest is empty).
    std::string error;
};

// Which optional programs are installed is asked of `host`, as the install asks it, and
// the manifest is the one in its state directory.
// An installed file whose stat is still the one the manifest recorded is taken to hold the
// recorded content without being read; `trust_stat` false reads every file.
Preview compute(const InstallConfig& cfg, const fs::path& repo_config,
                const fs::path& target_config_root, Host& host, bool trust_stat = true);

// compute, with a failure to read a file caught into `error`: it ends the preview, never the
// dry run.
Preview compute_or_error(const InstallConfig& cfg, const fs::path& repo_config,
                         const fs::path& target_config_root, Host& host);

// The lines that tell `p`, in order (one warning for a preview that failed).
std::vector<std::string> render(const Preview& p);

// compute_or_error + render + log.
void log_preview(const InstallConfig& cfg, const fs::path& repo_config,
                 const fs::path& target_config_root, const LogFn& log, Host& host);

}  // namespace velmora::change_preview
