#include "unattended/plain_run.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>
#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "logic/edit_review.hpp"
#include "logic/orchestrator.hpp"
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
        const auto review = edit_review::pending();
        if (review && (of_runs.empty() ||
                       std::find(of_runs.begin(), of_runs.end(), review->run_id) != of_runs.end()))
            edit_review::keep_scripted(*review, log);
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

    PolicyAnswers answers{file.policy, say};
    orchestrator::LogSink sink;
    std::optional<orchestrator::InstallerOrchestrator> engine;
    try {
        engine.emplace();  // the checkout is found from the working directory
        engine->sudo_allowed = file.policy.sudo != SudoPolicy::skip;
        engine->preview_in_log = options.preview;
        // Standard output gets each line as the log file does: as passed, then a line feed.
        sink = engine->create_log_sink("install", [&out](const std::string& line) {
            out << line << "\n" << std::flush;
        });
    } catch (const std::exception& e) {
        say(std::string("error: ") + e.what());
        return 1;
    }
    const SetStepFn step = [&say, &cancel](const std::string& text, std::optional<int> percent) {
        if (cancel.cancelled())
            throw utils::CommandCancelled();
        say(percent ? fmt::format("step: {} ({}%)", text, *percent) : "step: " + text);
    };
    try {
        step("Starting...", 1);
        engine->run_install(
            config, sink.path,
            RunCallbacks{
                .log = sink.log,
                .set_step = step,
                .prompt_replace =
                    [&answers](const std::string& n, const std::filesystem::path& p) {
                        return answers.replace(n, p);
                    },
                .prompt_confirm = [&answers](const std::string& m, const std::string& y,
                                             const std::string& n,
                                             bool d) { return answers.confirm(m, y, n, d); },
                .prompt_password =
                    [&answers](const std::string& l) { return answers.password(l); }});
        step("Done.", 100);
        if (options.keep_my_edits && !config.dry_run)
            return keep_my_edits(sink.log);
        return 0;
    } catch (const utils::CommandCancelled&) {
        sink.log("[WARN] Run stopped: interrupted before the run finished.");
        return 128 + g_stop_signal;
    } catch (const std::exception& e) {
        sink.log(fmt::format("[ERROR] {}", e.what()));
    } catch (...) {
        sink.log("[ERROR] unknown error");
    }
    step("Failed.", std::nullopt);
    return 1;
}

}  // namespace velmora::unattended
