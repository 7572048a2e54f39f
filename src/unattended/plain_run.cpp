#include "unattended/plain_run.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>
#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "logic/drive.hpp"
#include "logic/edit_review.hpp"
#include "logic/run_lock.hpp"
#include "os/spawn.hpp"

namespace velmora::unattended {

namespace {

constexpr const char* kProgram = "velmora_tui";

// A question as one line: its line breaks become blanks, empty lines go.
std::string one_line(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

// The token that SIGINT, SIGTERM and SIGHUP cancel while an unattended run is going, and
// the signal that did (cancel() only sets a flag and writes to a pipe: safe in a handler).
utils::CancelToken* g_stop_token = nullptr;
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signo) {
    if (g_stop_signal == 0)
        g_stop_signal = signo;
    if (g_stop_token)
        g_stop_token->cancel();
}

// Installs the handlers for the scope's life; the earlier ones come back after.
class StopSignals {
  public:
    explicit StopSignals(utils::CancelToken& token) {
        g_stop_signal = 0;
        g_stop_token = &token;
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &sa, &previous_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        g_stop_token = nullptr;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
};

// The unattended run as the run's driver: the log to standard output, steps and questions
// to standard error; a signal stops the run at its next step, and also at "Done." or
// "Failed.", so that the exit status tells the signal.
class PlainDriver final : public Driver {
  public:
    PlainDriver(std::ostream& out, std::function<void(const std::string&)> say,
                PolicyAnswers answers, const utils::CancelToken& cancel,
                const PlainRunOptions& options)
        : out_(out),
          say_(std::move(say)),
          answers_(std::move(answers)),
          cancel_(cancel),
          options_(options) {}

    // Standard output gets each line as the log file does: then a line feed.
    void log(const std::string& line) override { out_ << line << "\n" << std::flush; }
    void step(const std::string& label, std::optional<int> percent) override {
        say_(percent ? fmt::format("step: {} ({}%)", label, *percent) : "step: " + label);
    }
    bool replace(const std::string& name, const std::filesystem::path& path) override {
        return answers_.replace(name, path);
    }
    bool confirm(const std::string& message, const std::string& yes, const std::string& no,
                 bool default_yes) override {
        return answers_.confirm(message, yes, no, default_yes);
    }
    std::optional<std::string> password(const std::string& label) override {
        return answers_.password(label);
    }
    bool cancelled() const override { return cancel_.cancelled(); }
    std::string stopped_line() const override {
        return "[WARN] Run stopped: interrupted before the run finished.";
    }

    void prepare(RunEngine& engine) override {
        engine.set_sudo_allowed(answers_.policy.sudo != SudoPolicy::skip);
        engine.set_preview_in_log(options_.preview);
    }
    bool start_failed(const std::string& error) override {
        say_("error: " + error);
        return true;
    }
    bool cancel_stops_marks() const override { return true; }
    void after_done(const RunTask& task, const LogFn& log) override {
        if (options_.keep_my_edits && !task.config->dry_run)
            status = keep_my_edits(log);
    }

    int status = 0;  // after "Done.": 1 when keeping the edits failed

  private:
    std::ostream& out_;
    std::function<void(const std::string&)> say_;
    PolicyAnswers answers_;
    const utils::CancelToken& cancel_;
    const PlainRunOptions& options_;
};

}  // namespace

bool PolicyAnswers::replace(const std::string& name, const std::filesystem::path& path) const {
    const bool yes = policy.replace;
    if (note) {
        note(
            fmt::format("question: Replace the existing {} config at {}? -> {} (policy replace "
                        "= \"{}\")",
                        name, path.string(), yes ? "Replace" : "Skip", yes ? "yes" : "no"));
    }
    return yes;
}

bool PolicyAnswers::confirm(const std::string& message, const std::string& yes,
                            const std::string& no, bool default_yes) const {
    // The engine's questions are told apart by their answer labels.
    bool answer = default_yes;
    std::string rule = "the preselected answer";
    if ((yes == "Replace" || yes == "Overwrite") && no == "Skip") {
        answer = policy.replace;
        rule = fmt::format("policy replace = \"{}\"", policy.replace ? "yes" : "no");
    } else if (yes == "Restore" && no == "Skip") {
        answer = policy.restore;
        rule = fmt::format("policy restore = \"{}\"", policy.restore ? "yes" : "no");
    } else if (yes == "Delete" && no == "Keep") {
        if (policy.prune != PruneAnswer::preselected) {
            answer = policy.prune == PruneAnswer::remove;
        }
        rule = fmt::format("policy prune = \"{}\"", to_string(policy.prune));
    }
    if (note) {
        note(fmt::format("question: {} -> {} ({})", one_line(message), answer ? yes : no, rule));
    }
    return answer;
}

std::optional<std::string> PolicyAnswers::password(const std::string& label) const {
    // Never a password: the step that needs one is skipped, as after Esc on the dialog.
    if (note) {
        note(fmt::format("question: {} -> skipped (policy sudo = \"{}\")", one_line(label),
                         to_string(policy.sudo)));
    }
    return std::nullopt;
}

std::string unattended_hint() {
    return fmt::format(
        "{0}: standard output is not a terminal, so there is no screen to draw the "
        "installer on.\n"
        "{0}: to run without a terminal, give the choices in an answers file:\n"
        "    {0} --answers FILE          (or --answers - to read it from standard input)\n"
        "{0}: prepare one with the form:  {0} --dry-run --save-answers FILE\n",
        kProgram);
}

int keep_my_edits(const LogFn& log, const std::vector<std::string>& of_runs) {
    try {
        // The unattended run is of the machine this process runs on.
        Host& host = default_host();
        const std::filesystem::path state = run_lock::state_dir(host);
        const auto review = edit_review::pending(state);
        if (review && (of_runs.empty() ||
                       std::find(of_runs.begin(), of_runs.end(), review->run_id) != of_runs.end()))
            edit_review::keep_scripted(*review, log, state, host.config_dir(), host);
        return 0;
    } catch (const std::exception& e) {
        log(fmt::format("[ERROR] Could not keep your edits: {}", e.what()));
        return 1;
    }
}

int plain_run(const PlainRunOptions& options, std::ostream& out, std::ostream& err,
              const ProbeFn& probe) {
    const auto say = [&err](const std::string& line) {
        err << kProgram << ": " << line << "\n" << std::flush;
    };

    // Everything is checked before anything runs: nothing is changed on a refusal.
    std::variant<AnswersFile, AnswersError> read = read_answers(options.answers_path);
    if (const auto* e = std::get_if<AnswersError>(&read)) {
        say("error: " + e->describe());
        return 2;
    }
    const AnswersFile& file = std::get<AnswersFile>(read);
    const std::variant<RunMode, std::string> mode = choose_mode(file, options.start_option);
    if (const auto* usage = std::get_if<std::string>(&mode)) {
        say("error: " + *usage);
        return 2;
    }
    const env_probe::ProbeResult facts_source = probe ? probe() : env_probe::probe_environment();
    const std::variant<InstallConfig, AnswersError> resolved =
        resolve(file, std::get<RunMode>(mode), form_facts(facts_source), options.dry_run);
    if (const auto* e = std::get_if<AnswersError>(&resolved)) {
        say("error: " + e->describe());
        return 2;
    }
    const InstallConfig& config = std::get<InstallConfig>(resolved);

    // A reader that goes away (`| head`) must not kill the run half-way: the lines then
    // reach the log file only. Children get the default action back (run_cmd resets it).
    std::signal(SIGPIPE, SIG_IGN);

    // ctrl+c, a closed terminal or a kill stop the run at its next step and the running
    // child with its process group (children have sessions of their own, so the terminal's
    // signal does not reach them); the exit status then says which signal it was.
    utils::CancelToken cancel;
    const utils::CancelScope cancel_scope(cancel);
    const StopSignals stop_signals(cancel);

    PlainDriver driver(out, say, PolicyAnswers{file.policy, say}, cancel, options);
    const DriveResult run = drive([] { return make_orchestrator_engine(default_host()); },
                                  RunTask{.kind = TaskKind::install, .config = config}, driver);
    if (run.outcome == RunOutcome::stopped)
        return 128 + g_stop_signal;
    if (run.outcome == RunOutcome::done && !run.failed_mark)
        return driver.status;
    return 1;
}

}  // namespace velmora::unattended
