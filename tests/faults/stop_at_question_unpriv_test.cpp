// A stop that comes while the restore questions of an upgrade are open: the terminal closing,
// quit (ctrl+c, Yes) and SIGTERM, SIGINT or SIGHUP in an unattended run. The answer the stop gives
// a question is not the user's, so the run ends "stopped" before the restore acts on it, the
// pending restore stays, and the next upgrade brings the user's own UserSettings.conf back byte for
// byte. Real trees on the sample machine; the first run's journal and log are read back.
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/pending_restore.hpp"
#include "logic/run_lock.hpp"
#include "screens/confirm.hpp"
#include "screens/progress.hpp"
#include "support/sample_machine.hpp"
#include "support/scoped_cwd.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"
#include "tui/pilot.hpp"
#include "tui/tui.hpp"
#include "unattended/plain_run.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUserSettings = "# mine: gaps_in = 9\n$mainMod = ALT\n";
constexpr const char* kRestoreQuestion = "Restore your previous UserConfigs directory?";

InstallConfig upgrade_config() {
    return InstallConfig{.run_mode = RunMode::upgrade,
                         .resolution = ResolutionChoice::gte_1440p,
                         .keyboard_layout = "us",
                         .clock_24h = true,
                         .default_editor = std::nullopt,
                         .download_wallpapers = false,
                         .enable_asus = false,
                         .enable_blueman = false,
                         .enable_ags = false,
                         .enable_quickshell = false};
}

// The progress screen's engine on the sample machine's host.
class MachineEngine : public RunEngine {
  public:
    explicit MachineEngine(SampleMachine& machine) : orch_(machine.orchestrator()) {
        orch_.sudo_allowed = false;
    }
    orchestrator::LogSink create_log_sink(std::string_view prefix, LogFn ui_log) override {
        return orch_.create_log_sink(prefix, std::move(ui_log));
    }
    void run_install(const InstallConfig& config, const fs::path& log_file,
                     const RunCallbacks& callbacks) override {
        orch_.run_install(config, log_file, callbacks);
    }
    void update_repo(const LogFn& log, const fs::path& log_file,
                     const SetStepFn& set_step) override {
        orch_.update_repo(log, log_file, set_step);
    }

  private:
    orchestrator::InstallerOrchestrator orch_{default_host()};
};

class StopAtQuestion : public ::testing::Test {
  protected:
    SampleMachine machine;
    const fs::path& home = machine.home;
    const fs::path hypr = machine.cfg_root / "hypr";
    const fs::path settings = hypr / "UserConfigs/UserSettings.conf";

    void SetUp() override {
        ASSERT_FALSE(running_as_root()) << "run through tests/support/as-unprivileged";
        // A previous install whose UserSettings.conf the user edited.
        fs::create_directories(machine.cfg_root);
        fs::copy(machine.repo / "config/hypr", hypr,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        machine.tree.write(settings, kUserSettings);
        users_settings = snapshot_tree(hypr / "UserConfigs").at("UserSettings.conf");
    }

    fs::path state() { return run_lock::state_dir(machine.host); }

    // The newest run's journal, as text.
    std::string last_journal() {
        const std::vector<std::string> runs = journal::list_runs(journal::runs_dir(state()));
        EXPECT_FALSE(runs.empty());
        return runs.empty() ? "" : read_text(journal::runs_dir(state()) / (runs.back() + ".jsonl"));
    }
    // The log file of the only run so far.
    std::string only_log() {
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(machine.repo / "Copy-Logs"))
            logs.push_back(e.path());
        EXPECT_EQ(logs.size(), 1u);
        return logs.empty() ? "" : read_text(logs[0]);
    }

    // The stopped run left the restore undone and recorded as pending, and said "stopped".
    void expect_stopped_before_the_restore(const std::string& log, const std::string& stop_line) {
        EXPECT_THAT(log, HasSubstr(stop_line));
        EXPECT_THAT(log, Not(HasSubstr("UserConfigs directory restored")));
        EXPECT_THAT(log, Not(HasSubstr("Skipped restoring UserConfigs")));
        EXPECT_THAT(log, Not(HasSubstr("[ERROR]")));
        EXPECT_NE(read_text(settings), kUserSettings);  // the shipped one, not yet restored
        EXPECT_TRUE(pending_restore::read(hypr, state()).has_value());
        const std::string journal = last_journal();
        EXPECT_THAT(journal, HasSubstr("\"outcome\":\"stopped\""));
        EXPECT_THAT(journal, Not(HasSubstr("\"outcome\":\"done\"")));
    }

    // A second upgrade, every restore question answered Restore.
    void upgrade_answering_restore() {
        orchestrator::InstallerOrchestrator orch = machine.orchestrator();
        orch.sudo_allowed = false;
        std::vector<std::string> lines;
        auto sink =
            orch.create_log_sink("install", [&](const std::string& l) { lines.push_back(l); });
        orch.run_install(
            upgrade_config(), sink.path,
            RunCallbacks{.log = sink.log,
                         .set_step = {},
                         .prompt_replace = {},
                         .prompt_confirm =
                             [](const std::string&, const std::string& yes, const std::string&,
                                bool default_yes) { return yes == "Restore" ? true : default_yes; },
                         .prompt_password = {}});
        EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(
                               ", the backup of an earlier run that stopped before its restore.")));
    }

    void expect_users_settings_back() {
        EXPECT_EQ(read_text(settings), kUserSettings);
        EXPECT_EQ(snapshot_tree(hypr / "UserConfigs").at("UserSettings.conf"), users_settings);
        EXPECT_FALSE(pending_restore::read(hypr, state()).has_value());
    }

    std::string users_settings;
};

// The progress screen over the real engine, held at the restore question.
class StopOnScreen : public StopAtQuestion {
  protected:
    void SetUp() override {
        StopAtQuestion::SetUp();
        app.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");
        pilot.emplace(app);
        app.bind("ctrl+c", "quit", "Quit", [this] { screens::request_quit(app); });
        app.push_screen(std::make_unique<screens::ProgressScreen>(
            screens::ProgressTask{.kind = TaskKind::install, .config = upgrade_config()},
            [this] { return std::make_unique<MachineEngine>(machine); }));
    }
    void TearDown() override { pilot.reset(); }

    // Waits for the UserConfigs question, answering any question before it with its default.
    bool at_restore_question() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!pilot->wait_until(
                    [this] { return dynamic_cast<screens::ConfirmScreen*>(&app.screen()); },
                    std::chrono::seconds(120)))
                return false;
            auto& question = dynamic_cast<screens::ConfirmScreen&>(app.screen());
            if (question.message().rfind(kRestoreQuestion, 0) == 0)
                return true;
            pilot->press("enter");
            pilot->settle();
        }
        return false;
    }

    tui::App app;
    std::optional<tui::Pilot> pilot;
};

TEST_F(StopOnScreen, TerminalClosedOverTheRestoreQuestion) {
    ASSERT_TRUE(at_restore_question());
    pilot.reset();  // as on SIGHUP: the application closes, its questions are released
    expect_stopped_before_the_restore(
        only_log(), "[WARN] Run stopped: the installer was closed before the run finished.");
    upgrade_answering_restore();
    expect_users_settings_back();
}

TEST_F(StopOnScreen, QuitOverTheRestoreQuestion) {
    ASSERT_TRUE(at_restore_question());
    pilot->press("ctrl+c");
    ASSERT_TRUE(pilot->wait_until([this] {
        auto* c = dynamic_cast<screens::ConfirmScreen*>(&app.screen());
        return c && c->message() == "A run is still in progress. Quit anyway?";
    }));
    pilot->press("l");  // Yes
    EXPECT_FALSE(pilot->running());
    pilot.reset();
    expect_stopped_before_the_restore(
        only_log(), "[WARN] Run stopped: the installer was closed before the run finished.");
    upgrade_answering_restore();
    expect_users_settings_back();
}

// Raises `signo` once a line holding `trigger` has been written: the signal arrives while
// that question is being answered.
class SignalAtLine : public std::stringbuf {
  public:
    SignalAtLine(std::string trigger, int signo) : trigger_(std::move(trigger)), signo_(signo) {}

  protected:
    int sync() override {
        if (!raised_ && str().find(trigger_) != std::string::npos) {
            raised_ = true;
            std::raise(signo_);
        }
        return 0;
    }

  private:
    std::string trigger_;
    int signo_;
    bool raised_ = false;
};

class UnattendedStop : public StopAtQuestion, public ::testing::WithParamInterface<int> {};

TEST_P(UnattendedStop, SignalWhileARestoreQuestionIsAnswered) {
    const int signo = GetParam();
    // The unattended run asks the process's own host: this machine's home, its fakes on PATH.
    ScopedEnv env_home{"HOME", home.string()};
    ScopedEnv env_cfg{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv env_state{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv env_pics{"XDG_PICTURES_DIR", std::nullopt};
    ScopedEnv env_tmp{"TMPDIR", machine.staging_parent.string()};
    FakeBin bin;
    add_desktop_fakes(bin);
    ScopedCwd cwd(machine.repo);
    const fs::path answers = machine.tree.write("answers.toml",
                                                "[choices]\nmode = \"upgrade\"\n"
                                                "keyboard_layout = \"us\"\n"
                                                "[policy]\nrestore = \"yes\"\nsudo = \"skip\"\n");
    const auto probe = [] { return env_probe::ProbeResult{}; };
    const unattended::PlainRunOptions options{.answers_path = answers.string()};

    std::ostringstream out;
    SignalAtLine hit(std::string("question: ") + kRestoreQuestion, signo);
    std::ostream err(&hit);
    EXPECT_EQ(unattended::plain_run(options, out, err, probe), 128 + signo) << hit.str();
    EXPECT_THAT(hit.str(), HasSubstr(kRestoreQuestion));
    expect_stopped_before_the_restore(out.str(),
                                      "[WARN] Run stopped: interrupted before the run finished.");

    std::ostringstream out2, err2;
    EXPECT_EQ(unattended::plain_run(options, out2, err2, probe), 0) << err2.str() << out2.str();
    EXPECT_THAT(out2.str(),
                HasSubstr(", the backup of an earlier run that stopped before its restore."));
    expect_users_settings_back();
}

INSTANTIATE_TEST_SUITE_P(Signals, UnattendedStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

}  // namespace
}  // namespace velmora::testing
