// Entry point: command line → application shell.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app.hpp"
#include "base/environment.hpp"
#include "base/stdio_stream.hpp"
#include "cli.hpp"
#include "logic/run_lock.hpp"
#include "logic/run_summary.hpp"
#include "logic/undo.hpp"
#include "logic/verify.hpp"
#include "os/utils.hpp"
#include "tui/startup_trace.hpp"
#include "unattended/plain_run.hpp"

namespace {

// How the user starts this program, for the commands the summary suggests: the demo starts
// it through make (VELMORA_TUI_INVOCATION="make run ARGS="), everyone else as velmora_tui.
// Only plain printable text is taken; it is printed, never run.
std::string summary_invocation() {
    const auto given = velmora::environment::variable("VELMORA_TUI_INVOCATION");
    if (!given || given->empty())
        return "velmora_tui";
    for (const char c : *given)
        if (c < 0x20 || c > 0x7e)
            return "velmora_tui";
    return *given;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::tui::startup_trace::mark(velmora::tui::startup_trace::Mark::main);
    // A fixed mmap threshold: glibc otherwise raises it each time a large block is freed,
    // so the growing buffers of a long child output (and their copies) end up in the heap
    // and stay resident after they are freed. 1 MiB rather than the default 128 KiB keeps
    // the per-frame canvases (~170 KiB at 100x30) in the heap instead of mapping them
    // afresh for every frame. Measured: peak RSS after 100,000 streamed lines
    // 20.8 -> 18.3 MiB. Set before any thread starts.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    using namespace velmora;
    const std::variant<cli::Options, int> handled = cli::handle(argc, argv);
    if (const int* status = std::get_if<int>(&handled)) {
        return *status;  // help (0) or a usage error (2): no terminal UI
    }
    const cli::Options& options = std::get<cli::Options>(handled);
    if (options.verify) {
        // Reads only, with or without --dry-run: no journal, no log file.
        try {
            return verify::run(
                default_host().config_dir(), run_lock::state_dir(default_host()),
                default_host().home_dir(),
                [](const std::string& line) { stdio::write(stdout, line + '\n', true); },
                [](const std::string& line) { stdio::write(stderr, line + '\n', true); });
        } catch (const std::exception& e) {
            stdio::write(stderr, std::string("velmora_tui: error: ") + e.what() + "\n");
            return 2;
        }
    }
    if (options.undo) {
        return undo::undo_last(
            {.dry_run = options.dry_run,
             .out = [](const std::string& line) { stdio::write(stdout, line + '\n', true); },
             .host = default_host()});
    }
    if (options.answers) {
        stdio::FileOstream out(stdout);
        stdio::FileOstream err(stderr);
        return unattended::plain_run({.answers_path = *options.answers,
                                      .start_option = options.start,
                                      .dry_run = options.dry_run,
                                      .keep_my_edits = options.keep_my_edits,
                                      .preview = options.preview},
                                     out, err);
    }
    if (::isatty(STDOUT_FILENO) != 1) {
        // Never draw a full-screen interface into a pipe or a file.
        stdio::write(stderr, unattended::unattended_hint());
        return 2;
    }
    if (options.backups) {
        try {
            return app::run_backups(options.dry_run);
        } catch (const std::exception& e) {
            stdio::write(stderr, std::string("velmora_tui: error: ") + e.what() + "\n");
            return 1;
        }
    }
    if (options.verbose) {
        // Read by the toolkit when the application is created; inherited by children.
        setenv("VELMORA_TUI_FEATURES", "devtools", 1);
    }
    try {
        const std::optional<std::filesystem::path> save_answers =
            options.save_answers ? std::optional<std::filesystem::path>(*options.save_answers)
                                 : std::nullopt;
        const std::time_t started = std::time(nullptr);
        const int status = app::run(options.dry_run, options.start, options.verbose, save_answers,
                                    options.preview, options.keep_my_edits);
        // The interface has closed: what the real runs of this session did, on the terminal.
        // Set off by a blank line from what the terminal showed before.
        const std::filesystem::path runs_dir =
            journal::runs_dir(run_lock::state_dir(default_host()));
        const auto runs = run_summary::runs_of_process(::getpid(), started, runs_dir);
        const std::string invocation = summary_invocation();
        const auto undone = runs.empty() ? std::map<std::string, std::string>{}
                                         : run_summary::completed_undos(runs_dir);
        for (const auto& run : runs) {
            const auto by = undone.find(run.id);
            stdio::write(stdout,
                         '\n' + run_summary::summarize(
                                    run, invocation,
                                    by == undone.end() ? std::nullopt
                                                       : std::optional<std::string>(by->second)),
                         true);
        }
        return status;
    } catch (const std::exception& e) {
        // The toolkit has restored the terminal already; say why we stopped.
        stdio::write(stderr, std::string("velmora_tui: error: ") + e.what() + "\n");
        return 1;
    }
}
