#include "screens/progress.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "base/home_paths.hpp"
#include "logic/run_lock.hpp"
#include "logic/run_summary.hpp"
#include "os/utils.hpp"
#include "screens/confirm.hpp"
#include "screens/input.hpp"
#include "screens/preview.hpp"
#include "screens/review.hpp"
#include "screens/run_listener.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/log_view.hpp"
#include "tui/progress_bar.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

namespace {

// The interface runs on the machine this process runs on; its runs keep their journals and
// reviews in that host's state directory.
Host& run_host() {
    return default_host();
}
std::filesystem::path run_state() {
    return run_lock::state_dir(run_host());
}

constexpr std::size_t kLogCap = 5000;
constexpr const char* kQuitQuestion = "A run is still in progress. Quit anyway?";
constexpr const char* kRunStopped =
    "[WARN] Run stopped: the installer was closed before the run finished.";
// The quit question, a type of its own so a second ctrl+c finds it on the stack.
class QuitQuestion : public ConfirmScreen {
  public:
    QuitQuestion() : ConfirmScreen(kQuitQuestion, "Yes", "No", false) {}
};
constexpr const char* kUndoQuestion =
    "Undo this run? Every backup it made is put back where it came from and what it "
    "installed is taken away; whatever stands there now is first moved aside into the "
    "state directory.";

bool is_problem(std::string_view line) {
    return line.starts_with("[WARN]") || line.starts_with("[ERROR]");
}

// "45s", "3m 07s", "1h 02m"
std::string elapsed_text(std::chrono::steady_clock::duration d) {
    const long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (s < 60)
        return fmt::format("{}s", s);
    if (s < 3600)
        return fmt::format("{}m {:02}s", s / 60, s % 60);
    return fmt::format("{}h {:02}m", s / 3600, (s % 3600) / 60);
}

std::string plural(int n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// A one-shot event with its one-slot result: the first answer wins, later ones are
// ignored (a dialog answer racing the release on quit).
template <class T>
class OneShot {
  public:
    void set(T value) {
        {
            std::lock_guard lock(m_);
            if (value_) {
                return;
            }
            value_ = std::move(value);
        }
        cv_.notify_all();
    }
    T wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this]() { return value_.has_value(); });
        return *value_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

// How a log line looks on screen (its text and the log file stay as written): errors,
// warnings and successes by their tag, the echo of a command dimmed.
std::string log_line_tone(std::string_view line) {
    const std::size_t start = line.find_first_not_of(' ');
    const std::string_view l = start == std::string_view::npos ? "" : line.substr(start);
    if (l.starts_with("[ERROR]")) {
        return "-error";
    }
    if (l.starts_with("[WARN]")) {
        return "-warning";
    }
    if (l.starts_with("[OK]")) {
        return "-success";
    }
    if (l.starts_with("$ ")) {
        return "-command";
    }
    return "";
}

}  // namespace

// The screen as the run's driver: its lines and steps go to the widgets, its questions
// to dialogs, and a quit stops the run at its next step.
class ProgressScreen::RunDriver final : public Driver {
  public:
    explicit RunDriver(ProgressScreen& screen) : s_(screen) {}

    void log(const std::string& line) override { s_._ui_log(line); }
    void step(const std::string& label, std::optional<int> percent) override {
        s_._set_step(label, percent);
    }
    bool replace(const std::string& name, const std::filesystem::path& path) override {
        return s_._prompt_replace(name, path);
    }
    bool confirm(const std::string& message, const std::string& yes, const std::string& no,
                 bool default_yes) override {
        return s_._prompt_confirm(message, yes, no, default_yes);
    }
    std::optional<std::string> password(const std::string& label) override {
        return s_._prompt_password(label);
    }
    bool cancelled() const override { return s_._closing_now(); }
    std::string stopped_line() const override { return kRunStopped; }

    void prepare(RunEngine& engine) override {
        start_time = engine.now();
        auto* listener = dynamic_cast<RunListener*>(s_.app_ptr());
        engine.set_preview_in_log(listener != nullptr && listener->preview_in_log());
    }
    void after_done(const RunTask& task, const LogFn& log) override {
        if (task.kind == TaskKind::update || task.config->run_mode == RunMode::install ||
            task.config->dry_run)
            return;
        s_._review = edit_review::pending(run_state());  // this run's, when it replaced edits
        auto* listener = dynamic_cast<RunListener*>(s_.app_ptr());
        if (s_._review && listener != nullptr && listener->keep_my_edits())
            s_._keep_edits(*listener, log);
    }

    std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();

  private:
    ProgressScreen& s_;
};

ProgressScreen::ProgressScreen(ProgressTask task, EngineFactory engine, tui::Screen* menu)
    : _progress_task(std::move(task)),
      _engine_factory(engine ? std::move(engine)
                             : EngineFactory([] { return make_orchestrator_engine(run_host()); })),
      _menu(menu) {
    add_css_type("ProgressScreen");
    set_space_presses_buttons(true);
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "progress-container"});
    if (_progress_task.config && _progress_task.config->dry_run) {
        box.set_border_title(std::string(kDryRunMark));
    }
    box.add<tui::Static>("Execution", tui::WidgetOptions{.id = "title"});
    _step = &box.add<tui::Label>("", tui::WidgetOptions{.id = "step"});
    _bar = &box.add<tui::ProgressBar>(100, tui::WidgetOptions{.id = "bar"});
    _log = &box.add<tui::Log>(tui::WidgetOptions{.id = "log"});
    _status =
        &box.add<tui::Static>("", tui::WidgetOptions{.id = "run-status", .classes = "hidden"});
    _log->set_tones({"-error", "-warning", "-success", "-command"}, log_line_tone);
    _back = &box.add<tui::Button>("Back to Menu",
                                  tui::WidgetOptions{.id = "back", .classes = "hidden"});
    _back->on_pressed([this]() { action_back(); });
    // Under Back, in the order they are offered.
    _end_buttons =
        &box.add<tui::Horizontal>(tui::WidgetOptions{.id = "end-buttons", .classes = "hidden"});
    auto& buttons = *_end_buttons;
    _preview_button = &buttons.add<tui::Button>(
        kPreviewButtonLabel, tui::WidgetOptions{.id = "preview-changes", .classes = "hidden"});
    _preview_button->on_pressed([this]() {
        if (_preview)
            app().push_screen(std::make_unique<PreviewScreen>(*_preview));
    });
    _undo_button =
        &buttons.add<tui::Button>("Undo this run", tui::ButtonVariant::error,
                                  tui::WidgetOptions{.id = "undo-run", .classes = "hidden"});
    _undo_button->on_pressed([this]() { offer_undo(); });
    _review_button = &buttons.add<tui::Button>(
        "", tui::WidgetOptions{.id = "review-edits", .classes = "hidden"});
    _review_button->on_pressed([this]() { _offer_review(); });
    box.add<tui::Static>("hjkl/arrows/tab: nav • q: back", tui::WidgetOptions{.id = "help"});

    bind("h,left", "scroll_left", "Left", [this]() { _log->scroll_left(); });
    bind("j,down", "scroll_down", "Down", [this]() { _log->scroll_down(); });
    bind("k,up", "scroll_up", "Up", [this]() { _log->scroll_up(); });
    bind("l,right", "scroll_right", "Right", [this]() { _log->scroll_right(); });
    bind("g,home", "scroll_home", "Top", [this]() { _log->scroll_home(); });
    bind("G,end", "scroll_end", "Bottom", [this]() { _log->scroll_end(); });
    // Paging works whatever holds the focus (after a run the Back button does).
    bind("pageup", "page_up", "Page up", [this]() { _log->page_up(); });
    bind("pagedown", "page_down", "Page down", [this]() { _log->page_down(); });
    bind("q", "back", "Back", [this]() { action_back(); });
    bind("ctrl+c", "quit", "Quit", [this]() { action_quit(); });
    bind("e", "next_problem", "Next warning or error", [this]() { jump_to_problem(true); });
    bind("E", "previous_problem", "Previous warning or error",
         [this]() { jump_to_problem(false); });
    bind("/", "find", "Find in the log", [this]() { _log->start_search(); });
    bind("n", "find_next", "Next match", [this]() { _log->next_match(); });
    bind("N", "find_previous", "Previous match", [this]() { _log->previous_match(); });
}

ProgressScreen::~ProgressScreen() {
    // Never pushed or already retired: make sure no worker still waits on a question.
    stop_for_quit();
}

std::unique_ptr<ProgressScreen> ProgressScreen::for_install(InstallConfig config,
                                                            tui::Screen* menu) {
    return std::make_unique<ProgressScreen>(
        ProgressTask{.kind = TaskKind::install, .config = std::move(config)}, EngineFactory{},
        menu);
}

std::unique_ptr<ProgressScreen> ProgressScreen::for_repo_update(tui::Screen* menu) {
    return std::make_unique<ProgressScreen>(ProgressTask{.kind = TaskKind::update}, EngineFactory{},
                                            menu);
}

void ProgressScreen::on_mount() {
    _log->set_max_lines(kLogCap);
    _back->set_display(false);
    run_worker([this]() { _run(); });
}

void ProgressScreen::on_unmount() {
    // Leaving the stack (popped, or the application closing): the worker is joined next,
    // so a waiting question must be answered and no later change may reach the widgets.
    stop_for_quit();
}

void ProgressScreen::stop_for_quit() {
    // Before any waiting question is released: the program it was asked for never starts,
    // and a running one (a clone, say) is stopped now instead of being waited for.
    _cancel.cancel();
    std::function<void()> release;
    {
        std::lock_guard lock(_mutex);
        _closing = true;
        release = std::move(_release_pending);
        _release_pending = nullptr;
    }
    if (release) {
        release();
    }
}

bool ProgressScreen::_dismissed_by_close() {
    // The application closing (the terminal gone, a signal) takes its dialogs down before
    // this screen leaves; such an ending is no answer of the user's. The run is stopped
    // first, so the engine sees the cancellation when the released question returns.
    tui::App* a = app_ptr();
    if (a == nullptr || !a->is_closing())
        return false;
    stop_for_quit();
    return true;
}

bool ProgressScreen::_closing_now() const {
    std::lock_guard lock(_mutex);
    return _closing;
}

bool ProgressScreen::is_finished() const {
    std::lock_guard lock(_mutex);
    return _is_finished;
}

// --- widget updates ------------------------------------------------------------------

void ProgressScreen::_on_ui(const std::function<void()>& fn) {
    tui::App* a = app_ptr();
    if (a == nullptr || _closing_now()) {
        return;
    }
    if (a->is_ui_thread()) {
        fn();
        return;
    }
    try {
        // Waits until the UI thread has run it: updates arrive in order, each on screen
        // before the worker goes on. Re-checked there: the screen may have left meanwhile.
        a->call_from_thread([this, &fn]() {
            if (!_closing_now()) {
                fn();
            }
        });
    } catch (const tui::AppClosed&) {
        // Nothing is drawn any more; the run's log file still gets every line.
    }
}

void ProgressScreen::_ui_log(const std::string& line) {
    _on_ui([this, &line]() {
        _warnings += line.starts_with("[WARN]");
        _errors += line.starts_with("[ERROR]");
        _log->write_line(line);
        if (!_status->text().empty())
            _status->update(_status_text());  // the undo's lines come after the end
    });
}

void ProgressScreen::_set_step(const std::string& text, std::optional<int> percent) {
    _on_ui([this, &text]() {
        _step->update(text);
        // A failure looks like one: the step and the bar in the error colour.
        _step->set_class(text == "Failed.", "-failed");
        _bar->set_class(text == "Failed.", "-failed");
    });
    if (percent) {
        const int p = *percent;
        _on_ui([this, p]() { _bar->set_progress(p); });
    }
}

std::string ProgressScreen::_status_text() const {
    std::string line = "Took " + elapsed_text(_elapsed) + " • ";
    if (_warnings + _errors == 0)
        line += "no warnings or errors";
    else
        line += plural(_warnings, "warning", "warnings") + ", " +
                plural(_errors, "error", "errors") + " (e/E: next/previous)";
    if (!_log_file.empty())
        line += "\nLog file: " + home_paths::with_tilde(_log_file);
    return line;
}

void ProgressScreen::jump_to_problem(bool forward) {
    const auto& lines = _log->lines();
    const int n = static_cast<int>(lines.size());
    // From the line last jumped to (before the first: from the top), wrapping around.
    const int from = _problem_line >= 0 && _problem_line < n ? _problem_line : (forward ? -1 : 0);
    for (int k = 1; k <= n; ++k) {
        const int i = ((forward ? from + k : from - k) % n + n) % n;
        if (is_problem(lines[static_cast<std::size_t>(i)])) {
            _problem_line = i;
            _log->scroll_to(i);
            return;
        }
    }
    app().notify("The log has no warnings or errors.");
}

void ProgressScreen::offer_undo() {
    if (!_undoable || _undo_running)
        return;
    app().push_screen(std::make_unique<ConfirmScreen>(kUndoQuestion, "Undo", "Cancel", false),
                      [this](bool yes) {
                          if (yes)
                              _run_undo();
                      });
}

void ProgressScreen::_run_undo() {
    _undo_running = true;
    _undo_button->set_disabled(true);
    const std::string id = *_undoable;
    run_worker([this, id]() {
        const LogFn log = _run_log ? _run_log : _screen_log();
        bool done = false;
        try {
            done = _engine->undo(id, log, run_host());
        } catch (const std::exception& e) {
            log(fmt::format("[ERROR] Could not undo run {}: {}", id, e.what()));
        }
        _on_ui([this, done]() {
            _undo_running = false;
            _undoable.reset();
            _undo_button->set_display(false);
            _show_end_buttons();
            _back->focus();
            app().notify(done ? "The run was taken back." : "The undo did not finish: see the log.",
                         "Undo", done ? tui::Severity::information : tui::Severity::error);
        });
    });
}

void ProgressScreen::_show_back_button() {
    _on_ui([this]() {
        _back->set_display(true);  // wins over the class "hidden"
        _back->focus();            // so Enter or space presses it
        _status->update(_status_text());
        _status->set_display(true);
        if (_preview)
            _preview_button->set_display(true);
        if (_undoable && _engine)
            _undo_button->set_display(true);
        _show_end_buttons();
        if (_review && !_review->items.empty()) {
            _review_button->set_label(review_button_label(_review->items.size()));
            _review_button->set_display(true);
            _show_end_buttons();
        }
    });
}

void ProgressScreen::_show_end_buttons() {
    // The row takes room only while it holds a button.
    const bool any = _preview_button->is_displayed() || _undo_button->is_displayed() ||
                     _review_button->is_displayed();
    _end_buttons->set_display(any);
}

void ProgressScreen::_keep_edits(RunListener& listener, const LogFn& log) {
    bool ok = true;
    try {
        edit_review::keep_scripted(*_review, log, run_state(), run_host().config_dir(), run_host());
    } catch (const std::exception& e) {
        log(fmt::format("[ERROR] Could not keep your edits: {}", e.what()));
        ok = false;
    }
    if (edit_review::pending(run_state())) {
        ok = false;  // not all put back: the whole review stays on offer
    } else {
        // Only what was not kept is left to review: the files changed on both sides.
        std::erase_if(_review->items, [](const edit_review::Item& i) {
            return i.kind != edit_review::Kind::conflict;
        });
        if (_review->items.empty())
            _review.reset();
        else
            edit_review::save(*_review, run_state());
    }
    _on_ui([&listener, ok]() { listener.edits_kept(ok); });
}

void ProgressScreen::_offer_review() {
    if (!_review)
        return;
    app().push_screen(
        std::make_unique<ReviewScreen>(*_review, [this](const std::vector<std::string>& lines) {
            // Into the run's log file too, like every other run's lines.
            const LogFn log = _run_log ? _run_log : _screen_log();
            for (const std::string& line : lines) log(line);
            _review.reset();
            _review_button->set_display(false);
            _show_end_buttons();
            _back->focus();
        }));
}

// --- questions -----------------------------------------------------------------------

void ProgressScreen::_assert_worker_thread() const {
    // On the UI thread the wait below could never end: the answer needs that thread.
    if (tui::App* a = app_ptr(); a != nullptr && a->is_ui_thread()) {
        throw std::logic_error("a question was asked on the UI thread");
    }
}

bool ProgressScreen::_prompt_confirm(const std::string& message, const std::string& yes,
                                     const std::string& no, bool default_yes) {
    _assert_worker_thread();
    auto answer = std::make_shared<OneShot<bool>>();
    {
        std::lock_guard lock(_mutex);
        if (_closing) {
            return false;
        }
        _release_pending = [answer]() { answer->set(false); };
    }
    _on_ui([&]() {
        app().push_screen(std::make_unique<ConfirmScreen>(message, yes, no, default_yes),
                          [this, answer](bool result) {
                              if (_dismissed_by_close())
                                  return;
                              answer->set(result == true);
                          });
    });
    // Closing before the dialog was pushed: the release has answered already.
    const bool result = answer->wait();
    std::lock_guard lock(_mutex);
    _release_pending = nullptr;
    return result;
}

std::optional<std::string> ProgressScreen::_prompt_password(const std::string& label) {
    _assert_worker_thread();
    using Answer = std::optional<std::string>;
    auto answer = std::make_shared<OneShot<Answer>>();
    {
        std::lock_guard lock(_mutex);
        if (_closing) {
            return std::nullopt;
        }
        _release_pending = [answer]() { answer->set(Answer{}); };
    }
    _on_ui([&]() {
        app().push_screen(
            std::make_unique<InputModal>("Authentication Required", label, "", true, "Password"),
            [this, answer](Answer result) {
                if (_dismissed_by_close())
                    return;
                answer->set(std::move(result));
            });
    });
    Answer result = answer->wait();
    std::lock_guard lock(_mutex);
    _release_pending = nullptr;
    return result;
}

bool ProgressScreen::_prompt_replace(const std::string& name, const std::filesystem::path& path) {
    return _prompt_confirm(fmt::format("Found existing {} config at:\n{}\n\nReplace it? A backup "
                                       "will be created.",
                                       name, path.string()),
                           "Replace", "Skip", true);
}

// --- the worker ------------------------------------------------------------------------

LogFn ProgressScreen::_screen_log() {
    return utils::CleaningSink{[this](const std::string& line) { _ui_log(line); }};
}

void ProgressScreen::_run() {
    const utils::CancelScope cancel_scope(_cancel);
    const std::time_t started = std::time(nullptr);
    // Kept with the screen: the run's sink shows through it also after the run.
    _driver = std::make_unique<RunDriver>(*this);
    DriveResult run = drive(_engine_factory, _progress_task, *_driver);
    _end_of_run(std::move(run.engine), run.log, run.log_file, run.outcome, started,
                _driver->start_time);
    _show_back_button();
}

void ProgressScreen::_end_of_run(std::unique_ptr<RunEngine> engine, const LogFn& log,
                                 const std::filesystem::path& log_file, RunOutcome outcome,
                                 std::time_t started,
                                 std::chrono::steady_clock::time_point start_time) {
    const bool dry = _progress_task.config && _progress_task.config->dry_run;
    const bool real_install =
        _progress_task.kind == TaskKind::install && _progress_task.config && !dry;
    std::optional<change_preview::Preview> preview;
    std::optional<std::string> undoable;
    try {
        if (engine && dry && outcome == RunOutcome::done)
            preview = engine->dry_run_preview();
        if (engine && real_install && outcome != RunOutcome::done)
            undoable = engine->undoable_run(started, run_host());
    } catch (const std::exception&) {
        // Only offers are lost: the run itself is over.
    }
    const auto elapsed = (engine ? engine->now() : std::chrono::steady_clock::now()) - start_time;
    if (dry) {
        std::vector<std::string> preview_lines;
        if (preview)
            preview_lines = change_preview::render(*preview);
        std::string text =
            run_summary::summarize_dry_run(to_string(_progress_task.config->run_mode),
                                           to_string(outcome), log_file, preview_lines);
        _on_ui([this, &text]() {
            if (auto* listener = dynamic_cast<RunListener*>(app_ptr()))
                listener->add_closing_text(std::move(text));
        });
    }
    std::lock_guard lock(_mutex);
    _engine = std::move(engine);
    _run_log = log;
    _log_file = log_file;
    _preview = std::move(preview);
    _undoable = std::move(undoable);
    _elapsed = elapsed;
    _is_finished = true;
}

// --- back and quit -------------------------------------------------------------------------

void ProgressScreen::action_back() {
    if (!is_finished()) {
        app().notify("The run is still in progress. Back is offered when it has finished.",
                     "Please wait", tui::Severity::warning);
        return;
    }
    tui::App& a = app();
    const std::vector<tui::Screen*> stack = a.screen_stack();
    tui::Screen* const menu = _menu;
    if (menu == nullptr || std::ranges::find(stack, menu) == stack.end()) {
        a.exit();  // started straight into a run: nothing to go back to
        return;
    }
    // This screen leaves here: touch no member after the first pop.
    while (&a.screen() != menu) {
        a.pop_screen();
    }
}

void ProgressScreen::action_quit() {
    request_quit(app());
}

void request_quit(tui::App& app) {
    ProgressScreen* running = nullptr;
    bool asking = false;
    for (tui::Screen* s : app.screen_stack()) {
        if (auto* p = dynamic_cast<ProgressScreen*>(s); p != nullptr && !p->is_finished()) {
            running = p;
        }
        if (dynamic_cast<QuitQuestion*>(s) != nullptr) {
            asking = true;
        }
    }
    if (running == nullptr) {
        app.exit();
        return;
    }
    if (asking) {
        return;  // the question is already on screen
    }
    app.push_screen(std::make_unique<QuitQuestion>(), [&app](bool yes) {
        if (!yes) {
            return;
        }
        // Release every waiting question before the screens go.
        for (tui::Screen* s : app.screen_stack()) {
            if (auto* p = dynamic_cast<ProgressScreen*>(s)) {
                p->stop_for_quit();
            }
        }
        app.exit();
    });
}

}  // namespace velmora::screens
