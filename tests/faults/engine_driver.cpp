// A small program that runs one install the way the progress screen does, with scripted
// answers, so that the fault tests can kill it, hang it up or run two at once:
//
//   engine_driver <install|upgrade|express> <checkout>
//
// Every replace question is answered Replace, every pruning question Delete, the other
// questions with their defaults; no password is given. Log lines go to standard output.
// SIGHUP stops the run at its next step, as closing the terminal stops the installer.
// Exit status: 0 done, 1 the run failed ("[ERROR] …"), 3 stopped by SIGHUP, 2 usage.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "logic/models.hpp"
#include "logic/orchestrator.hpp"
#include "logic/preflight.hpp"

namespace {

volatile std::sig_atomic_t g_hung_up = 0;

struct Stopped {};

void say(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    if (argc != 3) {
        std::cerr << "usage: engine_driver <install|upgrade|express>[+no-room-check] <checkout>\n";
        return 2;
    }
    // "+no-room-check": a test that fills the disk in the middle of a run on purpose.
    std::string mode_name = argv[1];
    if (const auto plus = mode_name.find("+no-room-check"); plus != std::string::npos) {
        mode_name.erase(plus);
        preflight::set_room_check(false);
    }
    const auto mode = parse_run_mode(mode_name);
    if (!mode) {
        std::cerr << "unknown run mode: " << argv[1] << '\n';
        return 2;
    }
    std::signal(SIGHUP, [](int) { g_hung_up = 1; });

    InstallConfig config{.run_mode = *mode,
                         .resolution = ResolutionChoice::gte_1440p,
                         .keyboard_layout = "us",
                         .clock_24h = true,
                         .default_editor = std::nullopt,
                         .download_wallpapers = false,
                         .enable_asus = false,
                         .enable_blueman = false,
                         .enable_ags = false,
                         .enable_quickshell = false};
    try {
        orchestrator::InstallerOrchestrator orch{default_host(), std::filesystem::path(argv[2])};
        orch.sddm_themes_root = "/nonexistent/sddm-themes";
        auto sink = orch.create_log_sink("install", say);
        orch.run_install(
            config, sink.log, sink.path,
            [](const std::string& text, std::optional<int>) {
                if (g_hung_up)
                    throw Stopped{};
                say("STEP " + text);
            },
            [](const std::string&, const std::filesystem::path&) { return true; },
            [](const std::string&, const std::string& yes, const std::string&, bool default_yes) {
                return yes == "Delete" ? true : default_yes;
            },
            [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    } catch (const Stopped&) {
        say("[WARN] Run stopped: the installer was closed before the run finished.");
        return 3;
    } catch (const std::exception& e) {
        say(std::string("[ERROR] ") + e.what());
        return 1;
    }
    say("DONE");
    return 0;
}
