#include "logic/drive.hpp"

#include <unistd.h>

#include <exception>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "logic/journal_layout.hpp"
#include "logic/run_lock.hpp"
#include "logic/run_summary.hpp"
#include "logic/undo.hpp"
#include "os/spawn.hpp"
#include "os/utils.hpp"

namespace velmora {

namespace {

class OrchestratorEngine : public RunEngine {
  public:
    explicit OrchestratorEngine(Host& host) : orch_(host) {}
    orchestrator::LogSink create_log_sink(std::string_view prefix, LogFn ui_log) override {
        return orch_.create_log_sink(prefix, std::move(ui_log));
    }
    void run_install(const InstallConfig& config, const std::filesystem::path& log_file,
                     const RunCallbacks& callbacks) override {
        orch_.run_install(config, log_file, callbacks);
    }
    void update_repo(const LogFn& log, const std::filesystem::path& log_file,
                     const SetStepFn& set_step) override {
        orch_.update_repo(log, log_file, set_step);
    }
    void set_preview_in_log(bool on) override { orch_.preview_in_log = on; }
    void set_sudo_allowed(bool on) override { orch_.sudo_allowed = on; }
    std::optional<change_preview::Preview> dry_run_preview() const override {
        return orch_.dry_run_preview;
    }

  private:
    orchestrator::InstallerOrchestrator orch_;  // finds the repository root from the cwd
};

}  // namespace

std::string to_string(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::done:
            return "done";
        case RunOutcome::stopped:
            return "stopped";
        case RunOutcome::failed:
            break;
    }
    return "failed";
}

std::optional<std::string> RunEngine::undoable_run(std::time_t since, Host& host) const {
    const std::filesystem::path runs_dir = journal::runs_dir(run_lock::state_dir(host));
    const auto runs = run_summary::runs_of_process(::getpid(), since, runs_dir);
    if (runs.empty())
        return std::nullopt;
    const auto last = undo::last_undoable_run(runs_dir);
    if (last && *last == runs.back().id)
        return last;
    return std::nullopt;
}

bool RunEngine::undo(const std::string& id, const LogFn& log, Host& host) {
    return undo::undo_run(id, undo::Options{.dry_run = false, .out = log, .host = host},
                          journal::runs_dir(run_lock::state_dir(host)));
}

std::unique_ptr<RunEngine> make_orchestrator_engine(Host& host) {
    return std::make_unique<OrchestratorEngine>(host);
}

DriveResult drive(const EngineFactory& make_engine, const RunTask& task, Driver& driver) {
    const bool update = task.kind == TaskKind::update;
    DriveResult run;
    // The driver's side of the sink; before the sink exists (or when it fails) the lines
    // reach the driver through it alone, cleaned as the sink would.
    const LogFn display =
        utils::CleaningSink{[&driver](const std::string& line) { driver.log(line); }};
    // A line that must reach the user even when the log file cannot take it.
    const auto report = [&run, &display](const std::string& line) {
        try {
            if (run.log) {
                run.log(line);
                return;
            }
        } catch (...) {
        }
        display(line);
    };
    // The engine's set_step: also the point where a stop ends the run (between two steps
    // the engine's files are consistent).
    const SetStepFn step = [&driver](const std::string& label, std::optional<int> percent) {
        if (driver.cancelled())
            throw utils::CommandCancelled();
        driver.step(label, percent);
    };
    const auto mark = [&](const std::string& label, std::optional<int> percent) {
        if (driver.cancel_stops_marks())
            step(label, percent);
        else
            driver.step(label, percent);
    };
    // A stop that comes with the failure wins at its mark as it does at "Done." (the exit
    // status then tells the signal); it never leaves drive() as an exception.
    const auto fail = [&](const std::string& error) {
        report(fmt::format("[ERROR] {}", error));
        try {
            mark("Failed.", std::nullopt);
            run.failed_mark = true;
        } catch (const utils::CommandCancelled&) {
            report(driver.stopped_line());
            run.outcome = RunOutcome::stopped;
        }
    };

    // Also a failure to make the engine or its sink is shown like any other error (then
    // on the driver's side only, as there is no log file yet).
    std::optional<std::string> start_error;
    try {
        run.engine = make_engine();
        driver.prepare(*run.engine);
        orchestrator::LogSink sink =
            run.engine->create_log_sink(update ? "update" : "install", display);
        run.log = std::move(sink.log);
        run.log_file = std::move(sink.path);
    } catch (const std::exception& e) {
        start_error = e.what();
    } catch (...) {
        start_error = "unknown error";
    }
    if (start_error) {
        if (!driver.start_failed(*start_error))
            fail(*start_error);
        return run;
    }

    try {
        if (update) {
            step("Updating repository...", 5);
            run.engine->update_repo(run.log, run.log_file, step);
        } else {
            if (!task.config)
                throw InstallerError("No install configuration was given.");
            step("Starting...", 1);
            run.engine->run_install(
                *task.config, run.log_file,
                RunCallbacks{
                    .log = run.log,
                    .set_step = step,
                    .prompt_replace =
                        [&driver](const std::string& n, const std::filesystem::path& p) {
                            return driver.replace(n, p);
                        },
                    .prompt_confirm = [&driver](const std::string& m, const std::string& y,
                                                const std::string& n,
                                                bool d) { return driver.confirm(m, y, n, d); },
                    .prompt_password =
                        [&driver](const std::string& l) { return driver.password(l); }});
        }
        mark("Done.", 100);
        run.outcome = RunOutcome::done;
        driver.after_done(task, run.log);
    } catch (const utils::CommandCancelled&) {
        report(driver.stopped_line());
        run.outcome = RunOutcome::stopped;
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown error");
    }
    return run;
}

}  // namespace velmora
