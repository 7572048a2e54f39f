// One run from start to end for a driver: the steps and the end marks, the questions handed
// to the driver, a stop at the next step, failures before and during the run, and each line
// reaching the driver cleaned.
#include "logic/drive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/errors.hpp"
#include "os/spawn.hpp"
#include "os/utils.hpp"
#include "support/install_config.hpp"
#include "support/tee_log.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;

// The engine's body gets the callbacks drive() hands it; the sink keeps its "file" in memory
// and passes each message on as given, as a sink that leaves the cleaning to its reader.
struct FakeEngine : RunEngine {
    std::function<void(const RunCallbacks&)> body;
    std::string sink_error;
    std::vector<std::string> file;
    std::string prefix;
    bool sudo = true;

    orchestrator::LogSink create_log_sink(std::string_view p, LogFn ui_log) override {
        prefix = std::string(p);
        if (!sink_error.empty())
            throw std::runtime_error(sink_error);
        return {.log =
                    [this, ui_log](const std::string& m) {
                        file.push_back(m);
                        ui_log(m);
                    },
                .path = "/nonexistent/fake.log"};
    }
    void run_install(const InstallConfig&, const std::filesystem::path&,
                     const RunCallbacks& callbacks) override {
        if (body)
            body(callbacks);
    }
    void update_repo(const LogFn& log, const std::filesystem::path&,
                     const SetStepFn& set_step) override {
        if (body)
            body(RunCallbacks{.log = log, .set_step = set_step});
    }
    void set_sudo_allowed(bool on) override { sudo = on; }
};

// Records what drive() shows, in one sequence: "log: …", "step: … (N)".
struct RecordingDriver : Driver {
    std::vector<std::string> seen;
    bool stop = false;
    bool own_start_failure = false;
    bool stop_marks = false;
    int after_done_calls = 0;

    void log(const std::string& line) override { seen.push_back("log: " + line); }
    void step(const std::string& label, std::optional<int> percent) override {
        seen.push_back("step: " + label + (percent ? " (" + std::to_string(*percent) + ")" : ""));
    }
    bool replace(const std::string& name, const std::filesystem::path&) override {
        seen.push_back("replace: " + name);
        return true;
    }
    bool confirm(const std::string& message, const std::string&, const std::string&,
                 bool) override {
        seen.push_back("confirm: " + message);
        return false;
    }
    std::optional<std::string> password(const std::string& label) override {
        seen.push_back("password: " + label);
        return "secret";
    }
    bool cancelled() const override { return stop; }
    std::string stopped_line() const override { return "[WARN] stopped"; }
    void prepare(RunEngine& engine) override { engine.set_sudo_allowed(false); }
    bool start_failed(const std::string& error) override {
        if (own_start_failure)
            seen.push_back("start failed: " + error);
        return own_start_failure;
    }
    bool cancel_stops_marks() const override { return stop_marks; }
    void after_done(const RunTask&, const LogFn&) override { ++after_done_calls; }
};

class Drive : public ::testing::Test {
  protected:
    DriveResult run(const RunTask& task) {
        return drive([this]() -> std::unique_ptr<RunEngine> { return std::move(engine_); }, task,
                     driver);
    }
    DriveResult install() {
        return run(RunTask{.kind = TaskKind::install,
                           .config = testing::install_config({.dry_run = true})});
    }

    std::unique_ptr<FakeEngine> engine_ = std::make_unique<FakeEngine>();
    FakeEngine& engine = *engine_;
    RecordingDriver driver;
};

TEST_F(Drive, AnInstallAsksThroughTheDriverAndEndsDone) {
    engine.body = [](const RunCallbacks& cb) {
        cb.say("[OK] one");
        cb.step("Copying...", 40);
        EXPECT_TRUE(cb.prompt_replace("kitty", "/h/.config/kitty"));
        EXPECT_FALSE(cb.prompt_confirm("Delete?", "Delete", "Keep", true));
        EXPECT_EQ(cb.prompt_password("Password:"), "secret");
    };
    const DriveResult r = install();
    EXPECT_THAT(driver.seen,
                ElementsAre("step: Starting... (1)", "log: [OK] one", "step: Copying... (40)",
                            "replace: kitty", "confirm: Delete?",
                            "password: Password:", "step: Done. (100)"));
    EXPECT_EQ(r.outcome, RunOutcome::done);
    EXPECT_FALSE(r.failed_mark);
    EXPECT_EQ(driver.after_done_calls, 1);
    EXPECT_EQ(engine.prefix, "install");
    EXPECT_FALSE(engine.sudo);  // prepared before the run
    EXPECT_THAT(engine.file, ElementsAre("[OK] one"));
    EXPECT_EQ(r.log_file, "/nonexistent/fake.log");
    ASSERT_NE(r.engine, nullptr);
    r.log("after");  // the sink outlives the run (the undo, the review write to it)
    EXPECT_EQ(driver.seen.back(), "log: after");
}

TEST_F(Drive, AnUpdateStartsWithItsOwnStepAndLogFile) {
    const DriveResult r = run(RunTask{.kind = TaskKind::update});
    EXPECT_THAT(driver.seen, ElementsAre("step: Updating repository... (5)", "step: Done. (100)"));
    EXPECT_EQ(engine.prefix, "update");
    EXPECT_EQ(r.outcome, RunOutcome::done);
}

TEST_F(Drive, AnErrorIsLoggedAndMarkedFailed) {
    engine.body = [](const RunCallbacks& cb) {
        cb.step("Pulling...", 60);
        throw InstallerError("git not found");
    };
    const DriveResult r = run(RunTask{.kind = TaskKind::update});
    EXPECT_THAT(driver.seen,
                ElementsAre("step: Updating repository... (5)", "step: Pulling... (60)",
                            "log: [ERROR] git not found", "step: Failed."));
    EXPECT_THAT(engine.file, ElementsAre("[ERROR] git not found"));
    EXPECT_EQ(r.outcome, RunOutcome::failed);
    EXPECT_TRUE(r.failed_mark);
    EXPECT_EQ(driver.after_done_calls, 0);
}

TEST_F(Drive, AnInstallWithoutConfigurationFailsIntoTheLogFile) {
    const DriveResult r = run(RunTask{.kind = TaskKind::install});
    EXPECT_THAT(engine.file, ElementsAre("[ERROR] No install configuration was given."));
    EXPECT_EQ(driver.seen.back(), "step: Failed.");
    EXPECT_EQ(r.outcome, RunOutcome::failed);
}

// A stop ends the run at the engine's next step, with the driver's line, and no mark.
TEST_F(Drive, AStopEndsTheRunAtTheNextStep) {
    engine.body = [this](const RunCallbacks& cb) {
        cb.say("before");
        driver.stop = true;
        cb.step("Next...", 50);
        cb.say("never");
    };
    const DriveResult r = install();
    EXPECT_THAT(driver.seen,
                ElementsAre("step: Starting... (1)", "log: before", "log: [WARN] stopped"));
    EXPECT_THAT(engine.file, ElementsAre("before", "[WARN] stopped"));
    EXPECT_EQ(r.outcome, RunOutcome::stopped);
    EXPECT_EQ(driver.after_done_calls, 0);
}

// A stop that comes as the engine returns: the screen still marks "Done."; a driver whose
// marks stop too ends the run stopped (a signal's exit status wins).
TEST_F(Drive, AStopAfterTheEngineStopsOnlyADriverWhoseMarksStop) {
    for (const bool marks_stop : {false, true}) {
        engine_ = std::make_unique<FakeEngine>();
        engine_->body = [this](const RunCallbacks&) { driver.stop = true; };
        driver = RecordingDriver{};
        driver.stop_marks = marks_stop;
        const DriveResult r = install();
        EXPECT_EQ(r.outcome, marks_stop ? RunOutcome::stopped : RunOutcome::done) << marks_stop;
        EXPECT_EQ(driver.seen.back(), marks_stop ? "log: [WARN] stopped" : "step: Done. (100)");
    }
}

// An error that follows a stop (a signal while the engine unwinds) ends the run stopped
// for a driver whose marks stop, after its error line, and never escapes drive(); the
// screen's marks do not stop, so it shows "Failed.".
TEST_F(Drive, AnErrorAfterAStopEndsStoppedWhereMarksStop) {
    for (const bool marks_stop : {false, true}) {
        for (const bool before_sink : {false, true}) {
            engine_ = std::make_unique<FakeEngine>();
            if (before_sink)
                engine_->sink_error = "no log directory";
            engine_->body = [this](const RunCallbacks&) {
                driver.stop = true;
                throw InstallerError("disk full");
            };
            driver = RecordingDriver{};
            driver.stop_marks = marks_stop;
            if (before_sink)
                driver.stop = true;
            DriveResult r;
            ASSERT_NO_THROW(r = install()) << marks_stop << before_sink;
            const std::string error =
                before_sink ? "log: [ERROR] no log directory" : "log: [ERROR] disk full";
            if (marks_stop) {
                ASSERT_GE(driver.seen.size(), 2u);
                EXPECT_EQ(driver.seen[driver.seen.size() - 2], error) << before_sink;
                EXPECT_EQ(driver.seen.back(), "log: [WARN] stopped") << before_sink;
                EXPECT_EQ(r.outcome, RunOutcome::stopped);
                EXPECT_FALSE(r.failed_mark);
            } else {
                EXPECT_EQ(driver.seen.back(), "step: Failed.") << before_sink;
                EXPECT_EQ(r.outcome, RunOutcome::failed);
                EXPECT_TRUE(r.failed_mark);
            }
        }
    }
}

// Before the sink exists a failure reaches the driver alone, cleaned as the sink would:
// "[ERROR] …" and "Failed.", or only the driver's own words when it takes the failure.
TEST_F(Drive, AFailureBeforeTheSinkReachesTheDriverCleaned) {
    engine.sink_error =
        "cannot create /r/\x1b]52;c;ZXZpbA==\x07"
        "Copy-Logs";
    DriveResult r = install();
    EXPECT_THAT(driver.seen,
                ElementsAre("log: [ERROR] cannot create /r/Copy-Logs", "step: Failed."));
    EXPECT_TRUE(r.log == nullptr);
    EXPECT_NE(r.engine, nullptr);
    EXPECT_EQ(r.outcome, RunOutcome::failed);

    driver = RecordingDriver{};
    driver.own_start_failure = true;
    r = drive([]() -> std::unique_ptr<RunEngine> { throw std::runtime_error("no root"); },
              RunTask{.kind = TaskKind::update}, driver);
    EXPECT_THAT(driver.seen, ElementsAre("start failed: no root"));
    EXPECT_EQ(r.engine, nullptr);
    EXPECT_EQ(r.outcome, RunOutcome::failed);
    EXPECT_FALSE(r.failed_mark);
}

// The driver sees every line clean: what a sink that leaves the cleaning to its reader
// passes on, and what the real tee cleaned once, for the driver and the file alike.
TEST_F(Drive, EveryLineReachesTheDriverClean) {
    const std::string raw = "\x1b[1;31mred\x1b[0m text\r";
    engine.body = [&](const RunCallbacks& cb) { cb.say(raw); };
    const DriveResult kept = install();  // the engine, with its "file"
    EXPECT_EQ(driver.seen[1], "log: red text");
    EXPECT_THAT(engine.file, ElementsAre(raw));

    struct RealTee : FakeEngine {
        testing::TeeLog tee;
        orchestrator::LogSink create_log_sink(std::string_view p, LogFn ui_log) override {
            return tee.orch.create_log_sink(p, std::move(ui_log));
        }
    };
    auto real = std::make_unique<RealTee>();
    real->body = [&](const RunCallbacks& cb) {
        cb.say(raw);
        utils::RunOptions options;
        options.log = cb.log;
        utils::run_cmd({"printf", "\\342\\200\\213[0mchild\\n"}, options);
    };
    driver = RecordingDriver{};
    const DriveResult r = drive(
        [&]() -> std::unique_ptr<RunEngine> { return std::move(real); },
        RunTask{.kind = TaskKind::install, .config = testing::install_config({.dry_run = true})},
        driver);
    EXPECT_THAT(driver.seen, ElementsAre("step: Starting... (1)", "log: red text",
                                         "log: $ printf '\\342\\200\\213[0mchild\\n'", "log: child",
                                         "step: Done. (100)"));
    std::vector<std::string> file;
    for (const std::string& line : driver.seen)
        if (line.starts_with("log: "))
            file.push_back(line.substr(5));
    std::string text;
    for (const std::string& line : file) text += line + "\n";
    EXPECT_EQ(testing::read_text(r.log_file), text);
}

}  // namespace
}  // namespace velmora
