/*
 * Answers the engine's questions about the real machine from the process environment and the
 * helpers that start programs and read files. The configuration, data and state directories come
 * from their own variables first and fall back to a path below the home directory, so a missing
 * home matters to them only when that fallback is needed. No answer is kept between calls, and one
 * shared instance serves all callers.
 */
#include "os/host.hpp"

#include "base/environment.hpp"
#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "text/files.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The XDG base directory rule for data and state: an unset or empty variable means the
// default.
std::optional<fs::path> xdg_dir(std::string_view variable) {
    const auto value = environment::variable(variable);
    if (value && !value->empty())
        return fs::path(*value);
    return std::nullopt;
}

class SystemHost final : public Host {
  public:
    utils::CmdResult run(const std::vector<std::string>& argv,
                         const utils::RunOptions& options) override {
        return utils::run_cmd(argv, options);
    }
    std::optional<utils::RawOutput> capture(const std::vector<std::string>& argv) override {
        return utils::capture_raw(argv);
    }
    std::optional<std::string> which(std::string_view program) override {
        return utils::which(program);
    }
    fs::path home_dir() override {
        if (auto home = environment::home_dir())
            return *home;
        // Throwing keeps the fallbacks absolute in intent: with an empty home, the configuration
        // directory would become a relative ".config" below the working directory.
        throw InstallerError("Could not determine the home directory");
    }
    fs::path config_dir() override {
        // Not read through xdg_dir, because an empty value counts as set here: it gives the
        // working directory, where an empty XDG_DATA_HOME gives the default.
        if (auto xdg = environment::variable("XDG_CONFIG_HOME")) {
            if (xdg->empty())
                return fs::current_path();
            return fs::path(*xdg);
        }
        return home_dir() / ".config";
    }
    fs::path data_dir() override {
        if (auto dir = xdg_dir("XDG_DATA_HOME"))
            return *dir;
        return home_dir() / ".local" / "share";
    }
    fs::path state_dir() override {
        if (auto dir = xdg_dir("XDG_STATE_HOME"))
            return *dir;
        return home_dir() / ".local" / "state";
    }
    std::optional<fs::path> pictures_dir() override {
        // An empty value is passed on as an empty path, not as nullopt.
        if (auto value = environment::variable("XDG_PICTURES_DIR"))
            return fs::path(*value);
        return std::nullopt;
    }
    fs::path temp_dir() override { return fsops::temp_root(); }
    std::optional<std::string> setting(std::string_view name) override {
        return environment::variable(name);
    }
    bool is_root() override { return utils::is_root(); }
    std::string os_release() override {
        const fs::path file = "/etc/os-release";
        try {
            // A missing file and a failed read both end as an empty string, so callers cannot tell
            // them apart.
            return fsops::is_file(file) ? text::read_config_file(file) : std::string();
        } catch (const std::exception&) {
            return {};
        }
    }
};

}  // namespace

Host& default_host() {
    // Built on the first call, which C++ makes thread-safe, and kept until the program exits, so
    // the returned reference stays valid while it runs.
    static SystemHost host;
    return host;
}

}  // namespace velmora
