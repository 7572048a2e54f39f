/*
 * Answers from fixed values and the one path given at construction, reading no environment
 * variable and starting no process, so a fuzz input meets the same machine on each run.
 */
#pragma once
// A machine for the fuzz targets: a home in the scratch tree, no programs, the XDG places
// at their defaults under it.
#include <filesystem>
#include <optional>

#include "base/errors.hpp"
#include "fuzz_check.hpp"
#include "os/host.hpp"

namespace velmora::fuzzing {

class ScratchHost : public Host {
  public:
    explicit ScratchHost(fs::path home) : home_(std::move(home)) {}
    // Fails as a missing program does, with ENOENT and the program's name; an empty argv gives an
    // empty name, since argv[0] would then be out of bounds.
    utils::CmdResult run(const std::vector<std::string>& argv, const utils::RunOptions&) override {
        throw OsError(ENOENT, argv.empty() ? std::string() : argv[0]);
    }
    std::optional<utils::RawOutput> capture(const std::vector<std::string>&) override {
        return std::nullopt;
    }
    std::optional<std::string> which(std::string_view) override { return std::nullopt; }
    fs::path home_dir() override { return home_; }
    fs::path config_dir() override { return home_ / ".config"; }
    fs::path data_dir() override { return home_ / ".local/share"; }
    fs::path state_dir() override { return home_ / ".local/state"; }
    std::optional<fs::path> pictures_dir() override { return std::nullopt; }
    // A sibling of the home, not below it: /tmp/velmora-fuzz-journal/home gives
    // /tmp/velmora-fuzz-journal/tmp. The directory is only named here, not created.
    fs::path temp_dir() override { return home_.parent_path() / "tmp"; }
    std::optional<std::string> setting(std::string_view) override { return std::nullopt; }
    bool is_root() override { return false; }
    std::string os_release() override { return {}; }

  private:
    fs::path home_;
};

}  // namespace velmora::fuzzing
