#pragma once
// What one run carries: the five ways the engine talks to whoever drives it, the host it
// asks, its journal, its cancel token and state directory, and for the install pipeline its
// configuration and its paths. Nothing of a run reaches the world another way.
#include <filesystem>
#include <optional>
#include <string>

#include "logic/models.hpp"
#include "os/host.hpp"
#include "os/spawn.hpp"

namespace velmora {

namespace journal {
class Journal;
}

// Null-safe logging: without a log the message goes nowhere.
inline void log_to(const LogFn& log, const std::string& message) {
    if (log)
        log(message);
}

// Every member may be empty: a driver that cannot ask leaves the question out (the engine
// then takes the question's safe answer), one that shows nothing leaves out log or steps.
struct RunCallbacks {
    LogFn log = {};
    SetStepFn set_step = {};
    PromptReplaceFn prompt_replace = {};
    PromptConfirmFn prompt_confirm = {};
    PromptPasswordFn prompt_password = {};

    // Null-safe: without a log or a step callback the message or step goes nowhere.
    void say(const std::string& message) const { log_to(log, message); }
    void step(const std::string& label, std::optional<int> percent) const {
        if (set_step)
            set_step(label, percent);
    }
};

// One install, upgrade or express run. `config` is the effective configuration (after the
// express fallback); `paths.staging_root` is set once the staging directory exists.
struct RunContext {
    RunCallbacks callbacks;
    Host& host;
    InstallConfig config;
    InstallerPaths paths;
    // The run's journal once it has one; none in a dry run.
    journal::Journal* journal = nullptr;
    // Stops the run's programs; where the run is entered a CancelScope is installed from it.
    utils::CancelToken* cancel = nullptr;
    // Where the run lock, the journals and the manifests are kept (run_lock::state_dir of the
    // host).
    std::filesystem::path state_dir = {};

    // True once the run's cancel token has fired.
    bool cancelled() const { return cancel && cancel->cancelled(); }
};

// A context for work that is no install (an undo, a review, a single operation): no
// configuration or paths, the journal when one is given.
RunContext context_on(Host& host, std::filesystem::path state_dir, RunCallbacks callbacks = {},
                      journal::Journal* journal = nullptr);
// The same on the machine this process runs on, with its state directory: what the free
// functions of the operations' own interfaces run with.
RunContext on_default_host(RunCallbacks callbacks = {});

}  // namespace velmora
