// One full install of a checkout driven headlessly through the engine, as the program's
// progress screen would run it but with callbacks that answer by themselves: replace every
// existing directory, take every question's default, skip the sudo password. The log goes
// to the run's log file as usual (the screen side only counts lines).
//
//   bench_install <checkout> [--no-manifest | --then-undo | --upgrade | --dry-run | --undo]
//                                  (HOME, TMPDIR and PATH as for the real program)
//
// --no-manifest leaves out the install manifest (and the review it feeds), to measure what
// they cost.
//
// --upgrade runs an upgrade instead of an install; --dry-run the dry run of an upgrade (its
// plan and the preview of changes).
//
// Prints one line: "seconds=<wall time of run_install> maxrss_kb=<peak RSS> lines=<n>
// write_bytes=<bytes written, /proc/self/io>".
// With --then-undo the run is then taken back from its journal, as `velmora_tui --undo`
// would, and the line ends with "undo_seconds=<wall time of the undo>"; the home is then
// as it was before the install, so repeated runs all start from the same tree.
// --undo only takes back the last run, in a process of its own (its peak RSS is the undo's
// alone), and prints "undo_seconds=<wall time> maxrss_kb=<peak RSS>".
// The peak is VmHWM of /proc/self/status: it starts anew at exec, unlike ru_maxrss, which
// would also count the process that started this one.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "logic/edit_review.hpp"
#include "logic/models.hpp"
#include "logic/orchestrator.hpp"
#include "logic/undo.hpp"

namespace {

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Bytes this process caused to be written to storage so far (page cache dirtied), from
// /proc/self/io; -1 when the kernel does not tell.
long long write_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:")
            return value;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    const std::string_view option = argc == 3 ? std::string_view(argv[2]) : std::string_view();
    const bool no_manifest = option == "--no-manifest";
    const bool then_undo = option == "--then-undo";
    const bool upgrade = option == "--upgrade";
    const bool dry_run = option == "--dry-run";
    const bool undo_only = option == "--undo";
    if (argc != 2 && !no_manifest && !then_undo && !upgrade && !dry_run && !undo_only) {
        std::fprintf(stderr,
                     "usage: %s <checkout> [--no-manifest | --then-undo | --upgrade | --dry-run | "
                     "--undo]\n",
                     argv[0]);
        return 2;
    }
    edit_review::set_recording(!no_manifest);
    try {
        if (undo_only) {
            const auto run =
                undo::last_undoable_run(journal::runs_dir(run_lock::state_dir(default_host())));
            if (!run) {
                std::fprintf(stderr, "bench_install: no run to undo\n");
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            if (!undo::undo_run(*run,
                                undo::Options{.dry_run = false, .out = {}, .host = default_host()},
                                journal::runs_dir(run_lock::state_dir(default_host())))) {
                std::fprintf(stderr, "bench_install: the undo of run %s failed\n", run->c_str());
                return 1;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("undo_seconds=%.4f maxrss_kb=%ld\n", seconds, peak_rss_kb());
            return 0;
        }
        orchestrator::InstallerOrchestrator orch(default_host(),
                                                 std::filesystem::absolute(argv[1]));
        long lines = 0;
        auto sink = orch.create_log_sink("install", [&lines](const std::string&) { ++lines; });
        InstallConfig config{.run_mode = upgrade || dry_run ? RunMode::upgrade : RunMode::install,
                             .resolution = ResolutionChoice::gte_1440p,
                             .keyboard_layout = "us",
                             .clock_24h = true,
                             .default_editor = std::nullopt,
                             .download_wallpapers = false,
                             .enable_asus = false,
                             .enable_blueman = false,
                             .enable_ags = false,
                             .enable_quickshell = false};
        config.dry_run = dry_run;
        const auto start = std::chrono::steady_clock::now();
        orch.run_install(
            config, sink.log, sink.path, [](const std::string&, std::optional<int>) {},
            [](const std::string&, const std::filesystem::path&) { return true; },
            [](const std::string&, const std::string&, const std::string&, bool default_yes) {
                return default_yes;
            },
            [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!then_undo) {
            std::printf("seconds=%.4f maxrss_kb=%ld lines=%ld write_bytes=%lld\n", seconds,
                        peak_rss_kb(), lines, write_bytes());
            return 0;
        }
        const auto run =
            undo::last_undoable_run(journal::runs_dir(run_lock::state_dir(default_host())));
        if (!run) {
            std::fprintf(stderr, "bench_install: the install left no run to undo\n");
            return 1;
        }
        const auto undo_start = std::chrono::steady_clock::now();
        const bool undone =
            undo::undo_run(*run, undo::Options{.dry_run = false, .out = {}, .host = default_host()},
                           journal::runs_dir(run_lock::state_dir(default_host())));
        const double undo_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - undo_start).count();
        if (!undone) {
            std::fprintf(stderr, "bench_install: the undo of run %s failed\n", run->c_str());
            return 1;
        }
        std::printf("seconds=%.4f maxrss_kb=%ld lines=%ld undo_seconds=%.4f\n", seconds,
                    peak_rss_kb(), lines, undo_seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_install: %s\n", e.what());
        return 1;
    }
}
