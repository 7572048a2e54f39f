#pragma once
// ProgressScreen: runs one task (an install in any run mode, or a repository update) on
// a worker thread and shows it: step label, progress bar, log, and "Back to Menu" once
// the run has ended. It is the run's driver (logic/drive) on the UI's side: the bridge
// between the engine's callbacks and the UI thread.
//
//   app.push_screen(ProgressScreen::for_install(config, menu));
//   app.push_screen(ProgressScreen::for_repo_update(menu));
//
// Widgets (inside the container "progress-container"): static "title", label "step",
// progress bar "bar", log "log", static "run-status", button "back", the row "end-buttons"
// with buttons "preview-changes", "undo-run" and "review-edits" (all hidden until the end),
// static "help".
//
// At the end the status line tells the elapsed time, the warnings and errors of the log
// (e / E jump to the next / previous one) and the log file. After a dry run "Preview
// changes" opens the preview of the changes (screens/preview); after a real install,
// upgrade or express run that failed or was stopped, "Undo this run" takes it back
// (confirmed first), its lines going to the log and the log file.
//
// Back when finished returns to the main menu the screen is made with (popping what lies
// between, such as the form), or exits the application when it is made with none.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logic/change_preview.hpp"
#include "logic/drive.hpp"
#include "logic/edit_review.hpp"
#include "logic/models.hpp"
#include "logic/orchestrator.hpp"
#include "os/spawn.hpp"
#include "tui/screen.hpp"

namespace velmora::tui {
class Static;
class Label;
class Log;
class ProgressBar;
class Button;
}  // namespace velmora::tui

namespace velmora::screens {

// Shown in the frame of the menu, the form and the progress screen of a dry run.
inline constexpr std::string_view kDryRunMark = "DRY RUN";

// What a progress screen runs: an install (with its configuration) or an update.
using ProgressTask = RunTask;

class RunListener;

class ProgressScreen : public tui::Screen {
  public:
    // engine: how the worker obtains its engine (empty = make_orchestrator_engine).
    // menu: where Back returns once the run has ended (the main menu the run was started
    // from, on the stack below); none: Back exits the application.
    explicit ProgressScreen(ProgressTask task, EngineFactory engine = {},
                            tui::Screen* menu = nullptr);
    ~ProgressScreen() override;

    static std::unique_ptr<ProgressScreen> for_install(InstallConfig config, tui::Screen* menu);
    static std::unique_ptr<ProgressScreen> for_repo_update(tui::Screen* menu);

    void on_mount() override;
    void on_unmount() override;

    // Widget updates; callable from any thread. Off the UI thread each one is handed
    // to the UI thread and waited for, so updates appear in the order made.
    // _ui_log shows the line as given: the run's sink has cleaned it (see _screen_log).
    void _ui_log(const std::string& line);
    void _set_step(const std::string& text, std::optional<int> percent = std::nullopt);
    void _show_back_button();

    // Question bridges; called from the worker thread only (std::logic_error on the UI
    // thread, where the wait could never end). Each pushes a dialog and
    // blocks until it is answered, or until it is released with its safe answer
    // (no / absent) because the application or this screen is closing.
    bool _prompt_confirm(const std::string& message, const std::string& yes = "Yes",
                         const std::string& no = "No", bool default_yes = true);
    std::optional<std::string> _prompt_password(const std::string& label);
    bool _prompt_replace(const std::string& name, const std::filesystem::path& path);

    // Bound actions. back (q, the Back button): while the run is going only a notice;
    // afterwards pop to the menu or exit. quit (ctrl+c): see request_quit.
    void action_back();
    void action_quit();

    // Ends the screen's part in the run because the application is quitting: cancels the
    // run first, then answers a waiting question with its safe answer (the engine, seeing
    // the cancellation, acts on none), asks no further questions, touches no widget any
    // more, and stops the engine at its next step (the worker's set_step throws).
    void stop_for_quit();

    const ProgressTask& progress_task() const { return _progress_task; }
    bool is_finished() const;

    // e / E: the log's next / previous "[WARN]" or "[ERROR]" line comes to the top of the view.
    void jump_to_problem(bool forward);
    // The Undo button's action: asks, then takes the run back on a worker.
    void offer_undo();

  private:
    class RunDriver;
    std::unique_ptr<RunDriver> _driver;  // made by the worker
    void _run();
    // The log view as a sink of its own, cleaning each line: for lines when the run has
    // no log file.
    LogFn _screen_log();
    void _assert_worker_thread() const;
    bool _closing_now() const;
    // True (after stopping the run) when a question's dialog ended because the application
    // is closing, not by an answer.
    bool _dismissed_by_close();
    // Runs fn on the UI thread (directly when already there) unless the screen is closing.
    void _on_ui(const std::function<void()>& fn);

    ProgressTask _progress_task;
    EngineFactory _engine_factory;
    tui::Screen* _menu;         // compared with the stack's screens, never reached through
    bool _is_finished = false;  // guarded by _mutex
    mutable std::mutex _mutex;
    // Answers the question now waiting with its safe answer; empty when none waits.
    std::function<void()> _release_pending;  // guarded by _mutex
    bool _closing = false;                   // guarded by _mutex: no new questions, no hand-overs
    // Stops the run's outside programs when the application quits mid-run.
    utils::CancelToken _cancel;

    tui::Label* _step = nullptr;
    tui::ProgressBar* _bar = nullptr;
    tui::Log* _log = nullptr;
    tui::Button* _back = nullptr;
    // Beside Back after an upgrade that replaced the user's edits (logic/edit_review).
    tui::Button* _review_button = nullptr;
    std::optional<edit_review::Review> _review;  // set by the worker before Back is shown
    void _offer_review();
    // --keep-my-edits (worker thread): puts back the "keep yours" files and leaves the rest.
    void _keep_edits(RunListener& listener, const LogFn& log);

    tui::Static* _status = nullptr;
    tui::Widget* _end_buttons = nullptr;
    void _show_end_buttons();
    tui::Button* _preview_button = nullptr;
    tui::Button* _undo_button = nullptr;
    // Set by the worker before Back is shown, read on the UI thread after.
    std::unique_ptr<RunEngine> _engine;
    LogFn _run_log;  // the tee to the log view and the log file
    std::filesystem::path _log_file;
    std::optional<change_preview::Preview> _preview;
    std::optional<std::string> _undoable;  // a real run that failed or was stopped
    std::chrono::steady_clock::duration _elapsed{};
    bool _undo_running = false;  // UI thread
    // Counted as lines reach the view (UI thread).
    int _warnings = 0;
    int _errors = 0;
    int _problem_line = -1;  // the line e / E last jumped to
    std::string _status_text() const;
    void _run_undo();
    // The worker's last step: keeps what the end of the run offers and marks it finished.
    void _end_of_run(std::unique_ptr<RunEngine> engine, const LogFn& log,
                     const std::filesystem::path& log_file, RunOutcome outcome, std::time_t started,
                     std::chrono::steady_clock::time_point start_time);
};

// The quit key (ctrl+c) for the whole application: with a run still going on a progress
// screen of the stack it asks "A run is still in progress. Quit anyway?" (default No) and
// on yes stops that run's questions with their safe answers and exits; otherwise it exits
// at once. The shell may bind ctrl+c to this so the question is asked also while a
// dialog lies over the progress screen.
void request_quit(tui::App& app);

}  // namespace velmora::screens
