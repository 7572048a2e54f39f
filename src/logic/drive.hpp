#pragma once
// One run from start to end, for whoever shows it: drive() makes the engine and its log
// sink, stops the run at its next step once the driver says so, hands the engine's
// questions to the driver, and ends the run with "Done." or "Failed." (or the driver's
// line for a stopped run), whatever went wrong on the way. The progress screen and the
// unattended run are its two drivers.
//
//   ScreenDriver driver(...);
//   const DriveResult r = drive(make_orchestrator_engine, RunTask{.kind = TaskKind::update},
//   driver);
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logic/change_preview.hpp"
#include "logic/models.hpp"
#include "logic/orchestrator.hpp"

namespace velmora {

// What one run does: an install in any run mode (with its configuration) or a repository
// update.
enum class TaskKind { install, update };

struct RunTask {
    TaskKind kind = TaskKind::install;
    std::optional<InstallConfig> config = std::nullopt;
    bool operator==(const RunTask&) const = default;
};

// How a run ended; to_string gives the word the run summaries use ("done", "stopped",
// "failed").
enum class RunOutcome { done, stopped, failed };
std::string to_string(RunOutcome outcome);

// The engine as a driver sees it. The default drives InstallerOrchestrator; tests
// substitute a fake. Made inside drive(), so a failing constructor (no repository root,
// ...) ends the run like any other error.
class RunEngine {
  public:
    virtual ~RunEngine() = default;
    // The tee: each message cleaned once (utils::CleaningSink), then shown through ui_log
    // and appended to the file.
    virtual orchestrator::LogSink create_log_sink(std::string_view prefix, LogFn ui_log) = 0;
    virtual void run_install(const InstallConfig& config, const std::filesystem::path& log_file,
                             const RunCallbacks& callbacks) = 0;
    virtual void update_repo(const LogFn& log, const std::filesystem::path& log_file,
                             const SetStepFn& set_step) = 0;
    // --preview: a dry run logs its preview after the plan.
    virtual void set_preview_in_log(bool) {}
    // False: no sudo at all, every privileged step skipped with a note.
    virtual void set_sudo_allowed(bool) {}
    // The last dry run's preview of the changes to the user's files.
    virtual std::optional<change_preview::Preview> dry_run_preview() const { return std::nullopt; }
    // The journaled run this process started at or after `since` that can be taken back
    // (it changed something and no undo took it back yet): the newest such run, in the
    // journals of `host`'s state directory.
    virtual std::optional<std::string> undoable_run(std::time_t since, Host& host) const;
    // Takes back run `id` on `host`, one line per step to `log`; true when every step was
    // done.
    virtual bool undo(const std::string& id, const LogFn& log, Host& host);
    // The clock a run is timed with.
    virtual std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now();
    }
};
using EngineFactory = std::function<std::unique_ptr<RunEngine>()>;
// The real engine: an InstallerOrchestrator on `host` whose repository root is found from
// the working directory.
std::unique_ptr<RunEngine> make_orchestrator_engine(Host& host);

// Who shows a run and answers its questions.
class Driver {
  public:
    virtual ~Driver() = default;

    // One line of the run's log as the user sees it, cleaned already (by the sink, or by
    // drive() for what comes before the sink exists).
    virtual void log(const std::string& line) = 0;
    // The step label, and the percentage when given.
    virtual void step(const std::string& label, std::optional<int> percent) = 0;
    // The engine's three questions (see base/callbacks.hpp).
    virtual bool replace(const std::string& name, const std::filesystem::path& path) = 0;
    virtual bool confirm(const std::string& message, const std::string& yes, const std::string& no,
                         bool default_yes) = 0;
    virtual std::optional<std::string> password(const std::string& label) = 0;
    // True once the run is to stop: the engine's next step then ends it, with
    // stopped_line() as its last log line.
    virtual bool cancelled() const = 0;
    virtual std::string stopped_line() const = 0;

    // The new engine's settings, before its log sink is made.
    virtual void prepare(RunEngine&) {}
    // The engine or its sink could not be made. True: the driver has told the user in its
    // own way and the run ends without a mark; false: it ends as a failed run does.
    virtual bool start_failed(const std::string& /*error*/) { return false; }
    // Whether a cancellation also stops the run at "Done." and "Failed.", not only at the
    // engine's own steps (a signal's exit status must win over the marks).
    virtual bool cancel_stops_marks() const { return false; }
    // After "Done.", still within the run: an error here is reported and marks "Failed.".
    virtual void after_done(const RunTask&, const LogFn& /*log*/) {}
};

// The sink shows its lines through the driver: keep the driver while `log` is in use.
struct DriveResult {
    std::unique_ptr<RunEngine> engine;  // null when it could not be made
    LogFn log;                          // the sink's tee; empty when there is no sink
    std::filesystem::path log_file;     // empty when there is no sink
    RunOutcome outcome = RunOutcome::failed;
    bool failed_mark = false;  // "Failed." was marked (also after "Done.")
};

DriveResult drive(const EngineFactory& make_engine, const RunTask& task, Driver& driver);

}  // namespace velmora
