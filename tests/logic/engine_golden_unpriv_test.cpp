// The engine's whole conversation with its driver — every log line, progress step and
// question, in order — on the sample checkout, compared with recorded transcripts under
// tests/golden/engine/. A change inside the engine that alters one plan line, log line, step
// text, percentage or question shows up here as a diff. Set VELMORA_GOLDEN_OUT=<dir> to have
// the transcripts of this build written there (then review and copy them over).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "logic/orchestrator.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using testing::install_config;
using testing::read_text;
using testing::RunRecorder;
using testing::SampleMachine;

// Everything the engine said, one event a line, in the order it said it.
struct Transcript {
    RunRecorder answers;  // hands out the scripted answers
    std::vector<std::string> events;

    LogFn log() {
        return [this](const std::string& m) { events.push_back("log " + m); };
    }
    SetStepFn set_step() {
        return [this](const std::string& t, std::optional<int> p) {
            events.push_back("step " + t + " | " + (p ? std::to_string(*p) : "-"));
        };
    }
    PromptReplaceFn prompt_replace() {
        return [this, ask = answers.prompt_replace()](const std::string& name, const fs::path& p) {
            const bool a = ask(name, p);
            events.push_back("ask replace " + name + " | " + p.string() + " -> " + yes_no(a));
            return a;
        };
    }
    PromptConfirmFn prompt_confirm() {
        return [this, ask = answers.prompt_confirm()](const std::string& m, const std::string& y,
                                                      const std::string& n, bool def) {
            const bool a = ask(m, y, n, def);
            events.push_back("ask confirm " + m + " | " + y + "/" + n + " default " + yes_no(def) +
                             " -> " + yes_no(a));
            return a;
        };
    }
    PromptPasswordFn prompt_password() {
        return [this, ask = answers.prompt_password()](const std::string& label) {
            auto a = ask(label);
            events.push_back("ask password " + label + " -> " + (a ? "typed" : "cancelled"));
            return a;
        };
    }
    static std::string yes_no(bool b) { return b ? "yes" : "no"; }
};

struct GoldenCase {
    const char* name;
    InstallConfig config;
    bool installed_before;  // a plain install ran first (not recorded)
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

InstallConfig all_options(RunMode mode, bool dry_run) {
    InstallConfig c = install_config({.run_mode = mode,
                                      .resolution = ResolutionChoice::lt_1440p,
                                      .keyboard_layout = "de",
                                      .clock_24h = false,
                                      .default_editor = EditorChoice::nvim,
                                      .download_wallpapers = dry_run,
                                      .enable_asus = true,
                                      .enable_blueman = true,
                                      .enable_ags = true,
                                      .enable_quickshell = true,
                                      .dry_run = dry_run});
    return c;
}

class EngineGolden : public ::testing::TestWithParam<GoldenCase> {
  protected:
    SampleMachine machine;
    const fs::path& home = machine.home;
    const fs::path& staging_parent = machine.staging_parent;
    const fs::path& repo = machine.repo;

    void SetUp() override {
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        // Whatever this machine's sudo would do, the transcript is the same (and there is
        // no wallust: the fake host knows only the programs it is given).
        machine.bin.add("sudo", "echo 'sudo: a password is required'\nexit 1");
    }

    std::vector<std::string> run(const InstallConfig& config) {
        InstallerOrchestrator orch = machine.orchestrator();
        Transcript t;
        orch.run_install(config, t.log(), repo / "Copy-Logs" / "golden.log", t.set_step(),
                         t.prompt_replace(), t.prompt_confirm(), t.prompt_password());
        return t.events;
    }

    // Paths and clock readings that differ from run to run.
    std::string normalise(std::string line) const {
        auto replace_all = [&](const std::string& from, const std::string& to) {
            for (std::size_t at = line.find(from); at != std::string::npos;
                 at = line.find(from, at + to.size()))
                line.replace(at, from.size(), to);
        };
        replace_all(staging_parent.string(), "<TMP>");
        replace_all(home.string(), "<HOME>");
        static const std::regex stage(R"(velmora-(stage|walls)-[A-Za-z0-9]{6})");
        static const std::regex backup(R"(-backup-[0-9]{2}_[0-9]{2}_[0-9]{4})");
        static const std::regex stamp(R"([0-9]{8}-[0-9]{6})");
        line = std::regex_replace(line, stage, "velmora-$1-XXXXXX");
        line = std::regex_replace(line, backup, "-backup-MM_DD_HHMM");
        line = std::regex_replace(line, stamp, "YYYYMMDD-HHMMSS");
        return line;
    }
};

TEST_P(EngineGolden, TranscriptIsUnchanged) {
    const GoldenCase& c = GetParam();
    if (c.installed_before)
        run(install_config({.run_mode = RunMode::install}));
    std::string actual;
    for (const std::string& event : run(c.config)) actual += normalise(event) + "\n";

    const fs::path expected_file = fs::path(VELMORA_SOURCE_DIR) / "tests" / "golden" / "engine" /
                                   (std::string(c.name) + ".txt");
    if (const char* out = std::getenv("VELMORA_GOLDEN_OUT"); out && *out) {
        std::ofstream(fs::path(out) / (std::string(c.name) + ".txt"), std::ios::binary) << actual;
    }
    const std::string expected = read_text(expected_file);
    ASSERT_FALSE(expected.empty()) << "no transcript recorded at " << expected_file;
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(
    SampleCheckout, EngineGolden,
    ::testing::Values(GoldenCase{"dry_run", all_options(RunMode::install, true), false},
                      GoldenCase{"install", all_options(RunMode::install, false), false},
                      GoldenCase{"upgrade", all_options(RunMode::upgrade, false), true},
                      GoldenCase{"express", all_options(RunMode::express, false), true},
                      GoldenCase{"dry_run_upgrade", all_options(RunMode::upgrade, true), true}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
