#pragma once
// A fake engine for the progress screen: the test gives the body that runs on the worker
// (with the callbacks the screen passes), and reads back what reached the "log file".
// Gates let a test hold the worker at a point while it looks at the screen.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "screens/progress.hpp"
#include "support/install_config.hpp"
#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::screens::testing {

// What the engine's body receives: the callbacks as the screen gives them.
using EngineCalls = RunCallbacks;

// A latch the test opens; the worker waits on it.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct FakeRun {
    std::function<void(EngineCalls&)> body;
    std::string sink_error;    // non-empty: create_log_sink throws this
    std::string engine_error;  // non-empty: creating the engine throws this
    // What the end of the run offers: a dry run's preview, a failed run to take back (with
    // the undo's body). Each call of the clock advances it by clock_step.
    std::optional<change_preview::Preview> preview;
    std::optional<std::string> undoable;
    std::function<bool(const LogFn&)> undo_body;
    std::chrono::seconds clock_step{75};
    std::atomic<int> clock_calls{0};
    std::string undone;  // the id undo was called with
    bool preview_in_log = false;

    // Filled by the worker.
    std::mutex m;
    std::string prefix;
    std::optional<InstallConfig> config;
    std::string entered;  // "install" or "update"
    std::vector<std::string> file_lines;
    std::atomic<bool> body_done{false};

    std::vector<std::string> file() {
        std::lock_guard lock(m);
        return file_lines;
    }
};

class FakeEngine : public RunEngine {
  public:
    explicit FakeEngine(std::shared_ptr<FakeRun> run) : run_(std::move(run)) {}

    orchestrator::LogSink create_log_sink(std::string_view prefix, LogFn ui_log) override {
        {
            std::lock_guard lock(run_->m);
            run_->prefix = std::string(prefix);
        }
        if (!run_->sink_error.empty()) {
            throw std::runtime_error(run_->sink_error);
        }
        auto run = run_;
        return {.log =
                    [run, ui_log](const std::string& m) {
                        {
                            std::lock_guard lock(run->m);
                            run->file_lines.push_back(m);
                        }
                        ui_log(m);
                    },
                .path = "/nonexistent/Copy-Logs/fake.log"};
    }
    void run_install(const InstallConfig& config, const std::filesystem::path&,
                     const RunCallbacks& callbacks) override {
        {
            std::lock_guard lock(run_->m);
            run_->entered = "install";
            run_->config = config;
        }
        EngineCalls calls = callbacks;
        run_body(calls);
    }
    void update_repo(const LogFn& log, const std::filesystem::path&,
                     const SetStepFn& set_step) override {
        {
            std::lock_guard lock(run_->m);
            run_->entered = "update";
        }
        EngineCalls calls{.log = log, .set_step = set_step};
        run_body(calls);
    }

    void set_preview_in_log(bool on) override { run_->preview_in_log = on; }
    std::optional<change_preview::Preview> dry_run_preview() const override {
        return run_->preview;
    }
    std::optional<std::string> undoable_run(std::time_t, Host&) const override {
        return run_->undoable;
    }
    bool undo(const std::string& id, const LogFn& log, Host&) override {
        {
            std::lock_guard lock(run_->m);
            run_->undone = id;
        }
        return run_->undo_body ? run_->undo_body(log) : true;
    }
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::time_point(run_->clock_step * run_->clock_calls++);
    }

  private:
    void run_body(EngineCalls& calls) {
        if (run_->body) {
            run_->body(calls);
        }
        run_->body_done = true;
    }
    std::shared_ptr<FakeRun> run_;
};

inline EngineFactory fake_factory(std::shared_ptr<FakeRun> run) {
    return [run]() -> std::unique_ptr<RunEngine> {
        if (!run->engine_error.empty()) {
            throw std::runtime_error(run->engine_error);
        }
        return std::make_unique<FakeEngine>(run);
    };
}

// Stand-ins for the main menu and the form below a progress screen: the menu is the
// screen a progress screen is made to return to.
class StubMenu : public tui::Screen {
  public:
    StubMenu() { add<tui::Button>("Install", tui::WidgetOptions{.id = "install"}); }
};
class StubForm : public tui::Screen {
  public:
    StubForm() { add<tui::Button>("Next", tui::WidgetOptions{.id = "next"}); }
};

inline InstallConfig sample_config() {
    return velmora::testing::install_config({.keyboard_layout = "de",
                                             .enable_blueman = true,
                                             .enable_quickshell = true,
                                             .dry_run = true});
}

}  // namespace velmora::screens::testing
