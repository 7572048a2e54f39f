#pragma once
// The application shell: the terminal application of the installer. At mount it writes
// the start-up lines to the developer console (verbose) and opens the first screen for the
// start mode. Nothing else stands between the start and the first frame, which is drawn
// with the built-in stylesheet; right after it is out the run's one environment probe
// starts on a probe thread of its own and the stylesheet file is read (it has the last word
// on the look from the next frame on).
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "logic/env_probe.hpp"
#include "logic/models.hpp"
#include "os/spawn.hpp"
#include "screens/form_listener.hpp"
#include "screens/probe_source.hpp"
#include "screens/run_listener.hpp"
#include "screens/shell_services.hpp"
#include "tui/app.hpp"

namespace velmora::app {

// What the probe thread runs; the default is env_probe::probe_environment.
using ProbeFn = std::function<env_probe::ProbeResult(const env_probe::WarnFn& warn)>;

class InstallerApp : public tui::App,
                     public screens::ProbeSource,
                     public screens::ConfirmedFormListener,
                     public screens::RunListener {
  public:
    explicit InstallerApp(bool dry_run = false, std::optional<StartMode> start = std::nullopt,
                          bool verbose = false, ProbeFn probe = {});
    // Does not wait for a probe that is still running: quitting stays prompt even when a
    // detection program hangs; the probe's late answer then goes nowhere.
    ~InstallerApp() override;

    void on_mount() override;
    void on_first_frame() override;
    // What the screens the application opens are handed: its probe and its listener of
    // confirmed forms.
    screens::ShellServices services() { return {.probe = this, .confirmed_form = this}; }
    // Before the first frame a caller is only queued: the probe starts once it is out.
    void get_probe(screens::ProbeCallback done) override;

    // True once the probe's answer has reached the UI thread (and every waiting caller).
    bool probe_answered() const { return _probe_result.has_value(); }
    // True once the probe thread has been started.
    bool probe_started() const {
        std::lock_guard lock(_probe_lock);
        return _probe_started;
    }

    // The ctrl+c binding: asks first while a run is still going (also when a question
    // dialog lies over the progress screen), otherwise quits at once.
    void action_quit();

    // --save-answers: each confirmed form's choices are written to `path`.
    void save_answers_to(std::filesystem::path path) { _save_answers = std::move(path); }
    void form_confirmed(const InstallConfig& config, bool continue_anyway) override;
    // After the application has closed: what became of the answers file (nullopt when
    // none was asked for or no form was confirmed), and whether writing it failed.
    const std::optional<std::string>& save_answers_report() const { return _save_report; }
    bool save_answers_failed() const { return _save_failed; }

    // --preview: dry runs log their preview after the plan.
    void set_preview_in_log(bool on) { _preview_in_log = on; }
    bool preview_in_log() const override { return _preview_in_log; }
    // --keep-my-edits: upgrades put back the user's edits the new version left alone.
    void set_keep_my_edits(bool on) { _keep_my_edits = on; }
    bool keep_my_edits() const override { return _keep_my_edits; }
    void edits_kept(bool ok) override { _keep_failed = _keep_failed || !ok; }
    bool keep_failed() const { return _keep_failed; }
    // What the finished runs' screens left to be printed once the interface has closed.
    void add_closing_text(std::string text) override { _closing_texts.push_back(std::move(text)); }
    const std::vector<std::string>& closing_texts() const { return _closing_texts; }

    // Where the stylesheet file `installer` may lie, in the order tried: beside the program,
    // then in ../share/velmora_tui/ relative to it (where `make install` puts it).
    static std::vector<std::filesystem::path> stylesheet_candidates(
        const std::filesystem::path& program_dir);
    // The first candidate that exists; none means the copy compiled into the program.
    static std::optional<std::filesystem::path> find_stylesheet(
        const std::filesystem::path& program_dir);
    // The directory of the running executable.
    static std::filesystem::path program_dir();

  private:
    // Starts the probe thread unless it runs or has run already (call with _probe_lock held).
    void _start_probe_locked();
    // On the UI thread: stores the result and hands it to every waiting caller.
    void _probe_done(const env_probe::ProbeResult& result);

    bool _dry_run;
    std::optional<StartMode> _start;
    bool _verbose;
    ProbeFn _probe_fn;

    // Shared with the probe thread, which may outlive the application: the thread reaches
    // the application only through `app`, which the destructor clears.
    struct ProbeLink {
        std::mutex m;
        InstallerApp* app = nullptr;
        // Stops the detection program running when the application goes; `done` (under m)
        // tells the destructor the thread has finished.
        utils::CancelToken cancel;
        std::condition_variable finished;
        bool done = false;
    };
    std::shared_ptr<ProbeLink> _probe_link = std::make_shared<ProbeLink>();

    mutable std::mutex _probe_lock;
    std::thread _probe_task;  // started once
    bool _probe_started = false;
    bool _may_start_probe = false;                        // the first frame is out
    std::optional<env_probe::ProbeResult> _probe_result;  // UI thread only
    std::vector<screens::ProbeCallback> _probe_waiters;   // UI thread only

    bool _preview_in_log = false;
    bool _keep_my_edits = false;
    bool _keep_failed = false;
    std::vector<std::string> _closing_texts;  // UI thread
    std::optional<std::filesystem::path> _save_answers;
    std::optional<std::string> _save_report;
    bool _save_failed = false;
};

// Creates the application with the three settings, runs it on the calling thread and
// returns when it has closed; then prints what the dry runs' screens left to be told (their
// preview and log file) on standard output. With save_answers, says on standard error where
// the answers went and returns 1 when they could not be written or keeping the user's edits
// failed (else 0). `preview`: --preview; `keep_my_edits`: --keep-my-edits.
int run(bool dry_run = false, std::optional<StartMode> start = std::nullopt, bool verbose = false,
        const std::optional<std::filesystem::path>& save_answers = std::nullopt,
        bool preview = false, bool keep_my_edits = false);

// Runs the backups screen in an application of its own, with the installer's stylesheet;
// the exit status (1 as root, which is refused).
int run_backups(bool dry_run);

// Gives `app` the installer's stylesheet: the file found by InstallerApp::find_stylesheet,
// else (also when that file is broken, with a console warning) the built-in copy.
void use_installer_stylesheet(tui::App& app);

// For an application already drawing with the built-in copy: when a stylesheet file is
// found and differs from that copy, its rules replace the built-in ones (a broken or
// unreadable file leaves them, with a console warning).
void adopt_stylesheet_file(tui::App& app);

}  // namespace velmora::app
