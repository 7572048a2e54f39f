#include "app.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "base/stdio_stream.hpp"
#include "builtin_stylesheet.hpp"
#include "os/utils.hpp"
#include "screens/backups.hpp"
#include "screens/config.hpp"
#include "screens/menu.hpp"
#include "screens/progress.hpp"
#include "tui/compiled_styles.hpp"
#include "tui/style.hpp"
#include "unattended/answers.hpp"

namespace velmora::app {

namespace {

// The stylesheet compiled in, parsed by the compiler.
constinit const auto kBuiltinStyles = tui::compile_styles<kBuiltinStylesheet>();

std::string py_bool(bool b) {
    return b ? "True" : "False";
}

}  // namespace

std::filesystem::path InstallerApp::program_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path();
}

std::vector<std::filesystem::path> InstallerApp::stylesheet_candidates(
    const std::filesystem::path& program_dir) {
    return {program_dir / "installer", program_dir / ".." / "share" / "velmora_tui" / "installer"};
}

std::optional<std::filesystem::path> InstallerApp::find_stylesheet(
    const std::filesystem::path& program_dir) {
    for (const std::filesystem::path& candidate : stylesheet_candidates(program_dir)) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

InstallerApp::InstallerApp(bool dry_run, std::optional<StartMode> start, bool verbose,
                           ProbeFn probe)
    : _dry_run(dry_run), _start(start), _verbose(verbose), _probe_fn(std::move(probe)) {
    _probe_link->app = this;
    if (!_probe_fn) {
        _probe_fn = [](const env_probe::WarnFn& warn) {
            return env_probe::probe_environment(warn);
        };
    }
    set_title("Velmora Installer");
    // The first frame is drawn with the copy compiled in; the file is read after it.
    add_stylesheet(kBuiltinStyles.tables());
    bind("ctrl+c", "quit", "Quit", [this]() { action_quit(); });
}

void InstallerApp::action_quit() {
    screens::request_quit(*this);
}

InstallerApp::~InstallerApp() {
    {
        std::lock_guard lock(_probe_link->m);
        _probe_link->app = nullptr;
    }
    if (!_probe_task.joinable()) {
        return;
    }
    // The detection program still running is stopped, so the thread ends at once and is
    // joined: a thread left running past main would use what static destruction has taken
    // away. Only a probe that waits on something other than a program (never the real one)
    // is left behind after the bound, so quitting still never waits for ever.
    _probe_link->cancel.cancel();
    std::unique_lock lock(_probe_link->m);
    const bool finished = _probe_link->finished.wait_for(lock, std::chrono::seconds(2),
                                                         [this] { return _probe_link->done; });
    lock.unlock();
    if (finished) {
        _probe_task.join();
    } else {
        _probe_task.detach();
    }
}

void InstallerApp::on_mount() {
    if (_verbose) {
        log_info("Starting Velmora Installer");
        log_info("  dry_run: " + py_bool(_dry_run));
        log_info("  start: " + (_start ? std::string(to_string(*_start)) : std::string("None")));
        log_info("  verbose: " + py_bool(_verbose));
    }
    if (_start == RunMode::update) {
        // A repository update always runs for real: the dry-run flag is not passed.
        push_screen(screens::ProgressScreen::for_repo_update(/*menu=*/nullptr));
    } else if (_start) {
        push_screen(std::make_unique<screens::ConfigScreen>(*_start, _dry_run, services(),
                                                            /*menu=*/nullptr));
    } else {
        push_screen(std::make_unique<screens::MenuScreen>(_dry_run, services()));
    }
}

void InstallerApp::on_first_frame() {
    // The detection programs the probe runs would compete with the first frame for the
    // processor (two cores, and each is a fork and exec); the menu says "checking" until
    // the answer comes, as it would anyway.
    {
        std::lock_guard lock(_probe_lock);
        _may_start_probe = true;
        _start_probe_locked();
    }
    adopt_stylesheet_file(*this);
}

void InstallerApp::_start_probe_locked() {
    if (_probe_started || !_may_start_probe) {
        return;
    }
    _probe_started = true;
    _probe_task = std::thread([link = _probe_link, probe = _probe_fn]() {
        const utils::CancelScope stoppable(link->cancel);
        const auto warn = [&link](const std::string& line) {
            std::lock_guard lock(link->m);
            if (link->app != nullptr) {
                link->app->log_warning(line);
            }
        };
        env_probe::ProbeResult result;
        try {
            result = probe(warn);
        } catch (const std::exception& e) {
            // The probe is not expected to fail; if it does, the screens still get an
            // answer ("nothing detected") instead of waiting for ever.
            warn(std::string("The environment probe failed: ") + e.what());
            result = env_probe::ProbeResult{};
        }
        std::lock_guard lock(link->m);
        if (InstallerApp* app = link->app) {
            app->post([app, result]() { app->_probe_done(result); });
        }
        link->done = true;
        link->finished.notify_all();
    });
}

void InstallerApp::_probe_done(const env_probe::ProbeResult& result) {
    _probe_result = result;
    std::vector<screens::ProbeCallback> waiters = std::move(_probe_waiters);
    _probe_waiters.clear();
    for (auto& done : waiters) {
        done(*_probe_result);
    }
}

void InstallerApp::get_probe(screens::ProbeCallback done) {
    {
        std::lock_guard lock(_probe_lock);
        _start_probe_locked();
    }
    if (_probe_result) {
        post([done = std::move(done), result = *_probe_result]() { done(result); });
    } else {
        _probe_waiters.push_back(std::move(done));
    }
}

void InstallerApp::form_confirmed(const InstallConfig& config, bool continue_anyway) {
    if (!_save_answers) {
        return;
    }
    try {
        unattended::save_answers(*_save_answers, config, continue_anyway);
        _save_failed = false;
        // Said on the terminal once the interface has closed; the run's screen stays as it is.
        _save_report = "answers saved to " + _save_answers->string();
    } catch (const std::exception& e) {
        // The run goes on; the failure is shown now and again after the interface closes.
        _save_failed = true;
        _save_report = std::string("error: could not save the answers: ") + e.what();
        notify(std::string("Could not save the answers: ") + e.what(), "Answers",
               tui::Severity::error);
    }
}

void use_installer_stylesheet(tui::App& app) {
    if (const auto sheet = InstallerApp::find_stylesheet(InstallerApp::program_dir())) {
        try {
            app.load_stylesheet(*sheet);
            return;
        } catch (const std::exception& e) {
            // A broken or unreadable file must not keep the installer from starting.
            app.log_warning(std::string("Using the built-in stylesheet: ") + e.what());
        }
    }
    app.add_stylesheet(kBuiltinStyles.tables());
}

void adopt_stylesheet_file(tui::App& app) {
    const auto sheet = InstallerApp::find_stylesheet(InstallerApp::program_dir());
    if (!sheet) {
        return;
    }
    try {
        const std::string css = tui::App::read_stylesheet(*sheet);
        if (css != std::string_view(kBuiltinStylesheet)) {
            app.replace_stylesheet(css, sheet->filename().string());
        }
    } catch (const std::exception& e) {
        // A broken or unreadable file must not keep the installer from starting.
        app.log_warning(std::string("Using the built-in stylesheet: ") + e.what());
    }
}

int run_backups(bool dry_run) {
    if (utils::is_root()) {
        stdio::write(stderr,
                     "velmora_tui: error: This script should NOT be executed as root!! "
                     "Exiting.......\n");
        return 1;
    }
    tui::App application;
    use_installer_stylesheet(application);
    application.push_screen(std::make_unique<screens::BackupsScreen>(dry_run));
    application.run();
    return 0;
}

int run(bool dry_run, std::optional<StartMode> start, bool verbose,
        const std::optional<std::filesystem::path>& save_answers, bool preview,
        bool keep_my_edits) {
    InstallerApp app(dry_run, start, verbose);
    app.set_preview_in_log(preview);
    app.set_keep_my_edits(keep_my_edits && !dry_run);
    if (save_answers) {
        app.save_answers_to(*save_answers);
    }
    app.run();
    // Set off by a blank line from what the terminal showed before.
    for (const std::string& text : app.closing_texts()) stdio::write(stdout, '\n' + text, true);
    if (const auto& report = app.save_answers_report()) {
        stdio::write(stderr, "velmora_tui: " + *report + "\n");
    }
    return app.save_answers_failed() || app.keep_failed() ? 1 : 0;
}

}  // namespace velmora::app
