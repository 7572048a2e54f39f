#include "screens/progress.hpp"

#include <condition_variable>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "errors.hpp"
#include "screens/confirm.hpp"
#include "screens/input.hpp"
#include "screens/review.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/log_view.hpp"
#include "tui/progress_bar.hpp"
#include "tui/static.hpp"
#include "utils.hpp"

namespace velmora::screens {

namespace {

constexpr std::size_t kLogCap = 5000;
constexpr const char* kQuitQuestion = "A run is still in progress. Quit anyway?";
constexpr const char* kRunStopped =
    "[WARN] Run stopped: the installer was closed before the run finished.";

// Thrown into the engine through set_step once the application is quitting: the engine
// has no cancellation points of its own, and between two steps its files are consistent.
class RunCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "the installer was closed"; }
};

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

class OrchestratorEngine : public RunEngine {
  public:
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

  private:
    orchestrator::InstallerOrchestrator orch_;  // finds the repository root from the cwd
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

std::unique_ptr<RunEngine> make_orchestrator_engine() {
    return std::make_unique<OrchestratorEngine>();
}

ProgressScreen::ProgressScreen(ProgressTask task, EngineFactory engine)
    : _progress_task(std::move(task)),
      _engine_factory(engine ? std::move(engine) : EngineFactory(make_orchestrator_engine)) {
    add_css_type("ProgressScreen");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "progress-container"});
    if (_progress_task.config && _progress_task.config->dry_run) {
        box.set_border_title(std::string(kDryRunMark));
    }
    box.add<tui::Static>("Execution", tui::WidgetOptions{.id = "title"});
    _step = &box.add<tui::Label>("", tui::WidgetOptions{.id = "step"});
    _bar = &box.add<tui::ProgressBar>(100, tui::WidgetOptions{.id = "bar"});
    _log = &box.add<tui::Log>(tui::WidgetOptions{.id = "log"});
    _log->set_tones({"-error", "-warning", "-success", "-command"}, log_line_tone);
    _back = &box.add<tui::Button>("Back to Menu",
                                  tui::WidgetOptions{.id = "back", .classes = "hidden"});
    _back->on_pressed([this]() { action_back(); });
    _review_button =
        &box.add<tui::Button>("", tui::WidgetOptions{.id = "review-edits", .classes = "hidden"});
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
    bind("/", "find", "Find in the log", [this]() { _log->start_search(); });
    bind("n", "find_next", "Next match", [this]() { _log->next_match(); });
    bind("N", "find_previous", "Previous match", [this]() { _log->previous_match(); });
}

ProgressScreen::~ProgressScreen() {
    // Never pushed or already retired: make sure no worker still waits on a question.
    stop_for_quit();
}

std::unique_ptr<ProgressScreen> ProgressScreen::for_install(InstallConfig config) {
    return std::make_unique<ProgressScreen>(
        ProgressTask{.kind = "install", .config = std::move(config)});
}

std::unique_ptr<ProgressScreen> ProgressScreen::for_repo_update() {
    return std::make_unique<ProgressScreen>(ProgressTask{.kind = "update"});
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

bool ProgressScreen::on_key(const tui::Key& key) {
    if (key.name == "space") {
        if (auto* button = dynamic_cast<tui::Button*>(focused())) {
            button->press();
            return true;
        }
    }
    return false;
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

void ProgressScreen::_ui_log(const std::string& message) {
    std::string clean = utils::_sanitize_for_tui(message);
    _on_ui([this, &clean]() { _log->write_line(clean); });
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

void ProgressScreen::_show_back_button() {
    _on_ui([this]() {
        _back->set_display(true);  // wins over the class "hidden"
        _back->focus();            // so Enter or space presses it
        if (_review && !_review->items.empty()) {
            _review_button->set_label(review_button_label(_review->items.size()));
            _review_button->set_display(true);
        }
    });
}

void ProgressScreen::_offer_review() {
    if (!_review)
        return;
    app().push_screen(
        std::make_unique<ReviewScreen>(*_review, [this](const std::vector<std::string>& lines) {
            for (const std::string& line : lines) _ui_log(line);
            _review.reset();
            _review_button->set_display(false);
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

void ProgressScreen::_run() {
    const bool update = _progress_task.kind == "update";
    LogFn log;  // the tee once the sink exists
    // A line that must reach the user even when the log file cannot take it.
    const auto report = [this, &log](const std::string& line) {
        try {
            if (log) {
                log(line);
                return;
            }
        } catch (...) {
        }
        _ui_log(line);
    };
    const utils::CancelScope cancel_scope(_cancel);
    try {
        std::unique_ptr<RunEngine> engine = _engine_factory();
        auto sink = engine->create_log_sink(update ? "update" : "install",
                                            [this](const std::string& m) { _ui_log(m); });
        log = sink.log;
        const std::filesystem::path log_file = sink.path;

        // The engine's set_step: also the point where a quit stops the run.
        const SetStepFn step = [this](const std::string& text, std::optional<int> percent) {
            if (_closing_now()) {
                throw RunCancelled();
            }
            _set_step(text, percent);
        };
        if (update) {
            step("Updating repository...", 5);
            engine->update_repo(log, log_file, step);
        } else {
            if (!_progress_task.config) {
                throw InstallerError("No install configuration was given.");
            }
            step("Starting...", 1);
            engine->run_install(
                *_progress_task.config, log_file,
                RunCallbacks{
                    .log = log,
                    .set_step = step,
                    .prompt_replace =
                        [this](const std::string& n, const std::filesystem::path& p) {
                            return _prompt_replace(n, p);
                        },
                    .prompt_confirm = [this](const std::string& m, const std::string& y,
                                             const std::string& n,
                                             bool d) { return _prompt_confirm(m, y, n, d); },
                    .prompt_password =
                        [this](const std::string& l) { return _prompt_password(l); }});
        }
        _set_step("Done.", 100);
        if (!update && _progress_task.config->run_mode != RunMode::install &&
            !_progress_task.config->dry_run)
            _review = edit_review::pending();  // this run's, when it replaced edits
    } catch (const RunCancelled&) {
        report(kRunStopped);
    } catch (const utils::CommandCancelled&) {
        report(kRunStopped);
    } catch (const std::exception& e) {
        // Also a failure to create the engine or its log sink: shown the same way (then
        // on the screen only, as there is no log file yet).
        report(fmt::format("[ERROR] {}", e.what()));
        _set_step("Failed.", std::nullopt);
    } catch (...) {
        report("[ERROR] unknown error");
        _set_step("Failed.", std::nullopt);
    }
    {
        std::lock_guard lock(_mutex);
        _is_finished = true;
    }
    _show_back_button();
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
    tui::Screen* menu = nullptr;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if ((*it)->is_type(kMenuScreenType)) {
            menu = *it;
            break;
        }
    }
    if (menu == nullptr) {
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
        if (auto* c = dynamic_cast<ConfirmScreen*>(s);
            c != nullptr && c->message() == kQuitQuestion) {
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
    app.push_screen(std::make_unique<ConfirmScreen>(kQuitQuestion, "Yes", "No", false),
                    [&app](bool yes) {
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
