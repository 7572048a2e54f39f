// The orchestrator's frame: repository root search, log file naming, the tee, and both sudo
// operations against a fake `sudo` on the fake host, which records its arguments and input.
#include "logic/orchestrator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "os/utils.hpp"
#include "support/fake_host.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scripted_password_prompt.hpp"
#include "support/tee_log.hpp"
#include "support/test_env.hpp"
#include "text/regex.hpp"

namespace velmora::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::read_text;
using testing::ScopedCwd;
using testing::ScriptedPrompt;
using testing::TempTree;

// ---------------------------------------------------------------- constants

TEST(Constants, PathsAndPhases) {
    EXPECT_EQ(HYPR_CONFIGS_DIR, fs::path("hypr/configs"));
    EXPECT_EQ(HYPR_USERCONFIGS_DIR, fs::path("hypr/UserConfigs"));
    EXPECT_EQ(HYPR_ENV_VARS, fs::path("hypr/configs/ENVariables.conf"));
    EXPECT_EQ(HYPR_SYSTEM_SETTINGS, fs::path("hypr/configs/SystemSettings.conf"));
    EXPECT_EQ(HYPR_STARTUP_APPS, fs::path("hypr/configs/Startup_Apps.conf"));
    EXPECT_EQ(HYPR_STARTUP_DISABLE, fs::path("hypr/configs/Startup_Apps.disable"));
    EXPECT_EQ(HYPR_MONITORS, fs::path("hypr/monitors.conf"));
    EXPECT_EQ(HYPR_USER_DEFAULTS, fs::path("hypr/UserConfigs/01-UserDefaults.conf"));
    // Copied into a vector so that order and length are compared whatever container the constant
    // uses.
    EXPECT_EQ(std::vector<std::string>(PHASE1_CONFIGS.begin(), PHASE1_CONFIGS.end()),
              (std::vector<std::string>{"fastfetch", "kitty", "rofi", "swaync"}));
    EXPECT_EQ(std::vector<std::string>(PHASE2_CONFIGS.begin(), PHASE2_CONFIGS.end()),
              (std::vector<std::string>{"btop", "cava", "hypr", "Kvantum", "qt5ct", "qt6ct",
                                        "swappy", "wallust", "wlogout"}));
    // A root that is passed in is taken as it is: building the object on a path without a config
    // directory does not throw, as only _assert_repo_root checks it.
    InstallerOrchestrator o(default_host(), fs::path("/nowhere"));
    EXPECT_EQ(o.sddm_themes_root, fs::path("/usr/share/sddm/themes"));
    EXPECT_FALSE(o.last_state.has_value());
    EXPECT_FALSE(o._sudo_warned);
}

// ---------------------------------------------------------------- repository root

TEST(RepoRoot, SearchTable) {
    TempTree t;
    // The search returns resolved paths, so the expected ones must start from a resolved root too;
    // a temporary directory reached through a link would otherwise never compare equal.
    fs::path outer = fs::canonical(t.root());
    t.mkdir("checkout/config/hypr");
    t.mkdir("checkout/scripts/deep/er");
    t.mkdir("checkout/sub/config");  // config but no scripts
    t.mkdir("checkout/sub/inner");
    t.mkdir("linked/real/config");
    t.mkdir("linked/dirs");
    t.symlink(outer / "linked/real/config", "linked/repo/config");
    t.mkdir("linked/repo/scripts");
    t.symlink(outer / "checkout/scripts/deep", "shortcut");
    t.mkdir("outside/config");

    struct Case {
        fs::path cwd;
        fs::path expected;
    };
    // The nearest directory upwards holding both config and scripts wins, so checkout/sub, which
    // has only config, gives checkout. When no level has both, the starting directory itself is
    // returned, as for `outside` and `outer`.
    const Case cases[] = {
        {outer / "checkout", outer / "checkout"},
        {outer / "checkout/scripts", outer / "checkout"},
        {outer / "checkout/scripts/deep/er", outer / "checkout"},
        {outer / "checkout/config/hypr", outer / "checkout"},
        {outer / "checkout/sub", outer / "checkout"},
        {outer / "checkout/sub/inner", outer / "checkout"},
        {outer / "shortcut", outer / "checkout"},        // links resolved first
        {outer / "linked/repo", outer / "linked/repo"},  // a linked config counts
        {outer / "outside", outer / "outside"},
        {outer, outer},
    };
    for (const auto& c : cases) {
        ScopedCwd cwd(c.cwd);
        EXPECT_EQ(InstallerOrchestrator::_detect_repo_root(), c.expected) << c.cwd;
        // A constructor called without a root must take the one the search finds.
        EXPECT_EQ(InstallerOrchestrator(default_host()).repo_root, c.expected) << c.cwd;
    }
}

TEST(RepoRoot, AssertNeedsConfig) {
    TempTree t;
    fs::path outer = fs::canonical(t.root());
    t.mkdir("plain");
    {
        // Nothing above `plain` qualifies, so the search falls back to `plain` itself and it is
        // left to _assert_repo_root to reject it.
        ScopedCwd cwd(outer / "plain");
        InstallerOrchestrator o{default_host()};
        EXPECT_EQ(o.repo_root, outer / "plain");
        // Caught by hand rather than with EXPECT_THROW because the message, which names the
        // rejected root, is checked as well.
        try {
            o._assert_repo_root();
            ADD_FAILURE() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Expected repo root with config/: " + (outer / "plain").string());
        }
    }
    // The name alone is not enough: a regular file called config is refused like a missing one.
    t.write("plain/config", "a file, not a directory");
    EXPECT_THROW(InstallerOrchestrator(default_host(), outer / "plain")._assert_repo_root(),
                 InstallerError);
    // The assertion asks for config only. There is no scripts directory here, although the upward
    // search wants both.
    t.mkdir("withconfig/config");
    EXPECT_NO_THROW(
        InstallerOrchestrator(default_host(), outer / "withconfig")._assert_repo_root());
}

TEST(RepoRoot, RemovedWorkingDirectoryIsAnOsError) {
    TempTree t;
    t.mkdir("gone");
    ScopedCwd cwd(t / "gone");
    // The process still stands in the directory when it is removed, so the system can no longer
    // name the working directory. The constructor reports that instead of falling back to some
    // other root.
    fs::remove(t / "gone");
    EXPECT_THROW(InstallerOrchestrator{default_host()}, OsError);
}

// ---------------------------------------------------------------- log files

std::string stamp_at(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char ts[32];
    // Local time in the layout of the log names: 10 characters of date, an underscore and 6 digits
    // of time make 17, which fits the buffer with its terminator.
    std::strftime(ts, sizeof ts, "%Y-%m-%d_%H%M%S", &local);
    return ts;
}

TEST(LogFiles, CopyLogsDirAndNames) {
    TempTree t;
    InstallerOrchestrator o(default_host(), t / "repo");
    // Not even `repo` exists yet, so the call has to create the missing parent as well as
    // Copy-Logs.
    fs::path logs = o._copy_logs_dir();
    EXPECT_EQ(logs, t / "repo/Copy-Logs");
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(o._copy_logs_dir(), logs);  // an existing directory is fine

    static const text::Regex kInstall(R"(install-\d{4}-\d{2}-\d{2}_\d{6}_dotfiles\.log)");
    static const text::Regex kUpdate(R"(update-\d{4}-\d{2}-\d{2}_\d{6}_git\.log)");
    // Only the exact word "update" selects the git log name. Every other prefix, including the
    // empty one and "Update" with a capital, falls back to the install name.
    for (const char* prefix : {"install", "upgrade", "", "Update", "dry"}) {
        fs::path p = o._log_file_path(prefix);
        EXPECT_EQ(p.parent_path(), logs);
        EXPECT_TRUE(kInstall.fullmatch(p.filename().string())) << prefix << " → " << p;
    }
    // The clock is read on both sides of the call because the second may change in between; the
    // stamp in the name must then equal one of the two.
    std::time_t before = std::time(nullptr);
    fs::path p = o._log_file_path("update");
    std::time_t after = std::time(nullptr);
    EXPECT_TRUE(kUpdate.fullmatch(p.filename().string())) << p;
    // "update-" is 7 characters long and the stamp after it 17.
    std::string ts = p.filename().string().substr(7, 17);
    EXPECT_TRUE(ts == stamp_at(before) || ts == stamp_at(after)) << ts;
}

// Every message is cleaned before it reaches the screen or the file, whatever its source:
// the words stay, escape sequences and control characters go.
TEST(LogSink, TeeScreenFirstThenFileCleaned) {
    TempTree t;
    InstallerOrchestrator o(default_host(), t / "repo");
    std::vector<std::string> screen;
    fs::path path;
    std::vector<std::string> file_when_shown;
    // The callback captures `path` by reference while it is still empty. That works because `path`
    // is set from the sink before the first message is logged, and the callback reads it only
    // then.
    LogSink sink = o.create_log_sink("install", [&](const std::string& m) {
        screen.push_back(m);
        // Reading the file from inside the screen callback records what had been written at that
        // moment, which is how the order of the two outputs is proved.
        file_when_shown.push_back(read_text(path));
    });
    path = sink.path;
    EXPECT_EQ(path.parent_path(), t / "repo/Copy-Logs");
    EXPECT_TRUE(fs::is_regular_file(path));
    // The file is created together with the sink, before there is any message to write.
    EXPECT_EQ(read_text(path), "");

    const std::vector<std::string> messages = {
        "[OK] - Installed waybar", "\x1b[31mred\x1b[0m", "$ sudo -v -S  < (stdin input)", "",
        "ünï ✓\tdone",
        // An error text naming a file whose name carries a clipboard-setting sequence.
        "[ERROR] Permission denied: /home/u/.config/x\x1b]52;c;ZXZpbA==\x07y"};
    // Tabs and non-ASCII text survive, and an empty message still counts as a line. In the last
    // message the sequence ends at the \x07 byte, so the "y" after it is kept and joins the "x"
    // before it: "xy".
    const std::vector<std::string> clean = {"[OK] - Installed waybar",
                                            "red",
                                            "$ sudo -v -S  < (stdin input)",
                                            "",
                                            "ünï ✓\tdone",
                                            "[ERROR] Permission denied: /home/u/.config/xy"};
    for (const auto& m : messages) sink.log(m);
    EXPECT_EQ(screen, clean);
    EXPECT_EQ(read_text(path),
              "[OK] - Installed waybar\nred\n"
              "$ sudo -v -S  < (stdin input)\n\nünï ✓\tdone\n"
              "[ERROR] Permission denied: /home/u/.config/xy\n");
    // The screen saw each message before it reached the file.
    EXPECT_EQ(file_when_shown[0], "");
    // While the second message is being shown, the file holds the first one only.
    EXPECT_EQ(file_when_shown[1], "[OK] - Installed waybar\n");
}

TEST(LogSink, ExistingFileKeepsItsContentAndUpdatePrefix) {
    TempTree t;
    InstallerOrchestrator o(default_host(), t / "repo");
    // Pre-create the files of this second and the next ones; the sink must append to one.
    std::time_t now = std::time(nullptr);
    std::vector<fs::path> candidates;
    // With the stamps of now, now + 1 and now + 2 in place, the sink still meets an existing file
    // if the clock ticks before it is created.
    for (int i = 0; i < 3; ++i) {
        fs::path p = t / "repo/Copy-Logs" / ("update-" + stamp_at(now + i) + "_git.log");
        t.write(fs::relative(p, t.root()), "earlier\n");
        candidates.push_back(p);
    }
    LogSink sink = o.create_log_sink("update", nullptr);  // no screen at all is fine too
    // An assertion that ends the test, since the content check below means nothing if the sink
    // opened a file that was not prepared.
    ASSERT_NE(std::find(candidates.begin(), candidates.end(), sink.path), candidates.end())
        << sink.path;
    sink.log("later");
    // "earlier" is still there, so opening the sink appends and does not truncate.
    EXPECT_EQ(read_text(sink.path), "earlier\nlater\n");
}

TEST(LogSink, TwoSinksInTheSameSecondShareTheFile) {
    TempTree t;
    InstallerOrchestrator o(default_host(), t / "repo");
    // Names carry whole seconds, so two sinks share a file only when both are made within one. A
    // pair split by a tick is dropped before anything is logged, which leaves its files empty for
    // the next attempt.
    for (int attempt = 0; attempt < 5; ++attempt) {
        LogSink a = o.create_log_sink("install", nullptr);
        LogSink b = o.create_log_sink("install", nullptr);
        if (a.path != b.path)
            continue;  // the second ticked over between the two
        a.log("one");
        b.log("two");
        // Both sinks write to the end of the file, so the second one adds to the first one's line
        // and does not overwrite it.
        EXPECT_EQ(read_text(a.path), "one\ntwo\n");
        return;
    }
    FAIL() << "never made two sinks within one second";
}

TEST(LogSink, FailingFileWarnsOnceAndScreenGoesOn) {
    TempTree t;
    InstallerOrchestrator o(default_host(), t / "repo");
    std::vector<std::string> screen;
    LogSink sink = o.create_log_sink("install", [&](const std::string& m) { screen.push_back(m); });
    sink.log("first");
    // A handle kept open would go on accepting writes to the deleted file. The error expected
    // below therefore shows that the file is opened by its path again for a later message.
    fs::remove_all(t / "repo/Copy-Logs");  // the directory vanishes mid-run
    EXPECT_NO_THROW(sink.log("second"));
    EXPECT_NO_THROW(sink.log("third"));
    fs::create_directories(t / "repo/Copy-Logs");  // once failed, the file is left alone
    sink.log("fourth");
    // "second" reaches the screen before its write fails, so the warning follows it. "third"
    // brings no further warning because the file has been given up by then.
    EXPECT_EQ(screen,
              (std::vector<std::string>{"first", "second",
                                        "[WARN] Could not write to log file " + sink.path.string() +
                                            ": No such file or directory",
                                        "third", "fourth"}));
    // The directory is back when "fourth" is logged, yet no file appears: the failure is
    // remembered for the life of the sink.
    EXPECT_FALSE(fs::exists(sink.path));
}

TEST(LogSink, UncreatableLogFileThrows) {
    TempTree t;
    t.write("repo/Copy-Logs", "a file where the directory belongs");
    InstallerOrchestrator o(default_host(), t / "repo");
    // A log that cannot be created at the start is an error for the caller, unlike one that fails
    // mid-run and only costs a warning.
    EXPECT_THROW(o.create_log_sink("install", nullptr), OsError);
}

// ---------------------------------------------------------------- sudo (fake)

constexpr const char* kRight = "Right-Pw 42!";
// Neither password contains the other or occurs in an ordinary log line, which the substring
// search in expect_password_confined relies on.
constexpr const char* kWrong = "wrong-pw-7";

// A fake sudo on the fake host: `-n CMD…` succeeds once authenticated (then ends with the
// wrapped command's status), else says a password is required; `-v -S` reads one line from
// its input and authenticates when it is the right password. The host records every call.
class FakeSudo {
  public:
    explicit FakeSudo(bool passwordless = false) : authed_(passwordless) {
        // The responder keeps `this`, so a FakeSudo must stay where it was built; a copy would
        // still answer from the first object's state. It reads the fields at each call, so
        // set_command_status may come later.
        host.respond = [this](const FakeHost::Call& c) -> std::optional<testing::FakeAnswer> {
            if (c.argv.empty() || c.argv[0] != "sudo")
                return std::nullopt;
            const std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
            if (!args.empty() && args[0] == "-n") {
                // The answer repeats the arguments with "-n" included, so `sudo -n true` prints
                // "ran: -n true". The status is the wrapped command's, which lets a test fail the
                // command without failing the authentication.
                if (authed_)
                    return testing::FakeAnswer{"ran: " + join(args) + "\n", command_status_};
                return testing::FakeAnswer{"sudo: a password is required\n", 1};
            }
            if (args.size() == 2 && args[0] == "-v" && args[1] == "-S") {
                const std::string input = c.input.value_or("");
                // Only the first line counts as the password. Without a newline, find gives npos
                // and substr takes the whole input.
                const std::string pw = input.substr(0, input.find('\n'));
                // Noted before it is judged, so that wrong attempts show up in stdin_lines too.
                stdin_lines_.push_back(pw);
                if (pw == kRight) {
                    // Stays set for the life of the object, so that each later `-n` call goes
                    // through, as with sudo's own cached credentials.
                    authed_ = true;
                    return testing::FakeAnswer{"[sudo] password for user: \n", 0};
                }
                return testing::FakeAnswer{
                    "[sudo] password for user: Sorry, try again.\nsudo: 1 incorrect password "
                    "attempt\n",
                    1};
            }
            // Any other form of call ends with 64 and no output, so a changed sudo command line
            // makes the tests fail instead of passing unnoticed.
            return testing::FakeAnswer{"", 64};
        };
    }
    void set_command_status(int status) { command_status_ = status; }
    std::vector<std::string> args() const { return host.calls_of("sudo"); }
    std::vector<std::string> stdin_lines() const { return stdin_lines_; }
    // Every variable the calls set for the child, one "NAME=value" a line.
    std::string env() const {
        std::string out;
        // Goes through the calls of all programs, not just sudo, so a password handed to any child
        // would be found.
        for (const auto& c : host.calls)
            for (const auto& [k, v] : c.env) out += k + "=" + v + "\n";
        return out;
    }
    FakeHost host{"/home/someone"};

  private:
    static std::string join(const std::vector<std::string>& args) {
        std::string out;
        // Arguments are joined without quoting: {"-n", "cp", "a b", "c"} becomes "-n cp a b c".
        for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
        return out;
    }
    bool authed_;
    int command_status_ = 0;
    std::vector<std::string> stdin_lines_;
};

// Every log line, through a real tee so the log file is checked too.
struct Recorder : testing::TeeLog {
    // The lines without command echoes and command output.
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            // rfind with position 0 tests for a prefix. Notes begin with a bracketed tag, but so
            // does sudo's own "[sudo] password for user" prompt, which is command output and has
            // to be left out.
            if (l.rfind("[", 0) == 0 && l.rfind("[sudo]", 0) != 0)
                out.push_back(l);
        }
        return out;
    }
};

// The password shows up only in what sudo read from its standard input.
void expect_password_confined(const FakeSudo& sudo, const Recorder& rec,
                              const std::vector<std::string>& secrets) {
    // Each secret is searched for in the screen lines, the log file, sudo's arguments and the
    // environment of the children. The input sudo read is the one place not searched.
    for (const auto& secret : secrets) {
        for (const auto& line : rec.lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(read_text(rec.sink.path).find(secret), std::string::npos);
        for (const auto& a : sudo.args()) EXPECT_EQ(a.find(secret), std::string::npos) << a;
        EXPECT_EQ(sudo.env().find(secret), std::string::npos);
    }
}

TEST(PreAuthenticateSudo, PasswordlessAsksNothing) {
    FakeSudo sudo(true);
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt;
    EXPECT_TRUE(rec.orch._pre_authenticate_sudo(rec.sink.log, prompt.fn()));
    EXPECT_TRUE(prompt.labels.empty());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"$ sudo -n true", "ran: -n true"}));
    EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n true"}));
    EXPECT_FALSE(rec.orch._sudo_warned);
}

TEST(PreAuthenticateSudo, WithoutCallbackOnlyNotes) {
    FakeSudo sudo;
    Recorder rec;
    rec.orch.host = &sudo.host;
    // With nobody to ask, the failed probe is followed by a single note and a false result; `sudo
    // -v -S` is not tried.
    EXPECT_FALSE(rec.orch._pre_authenticate_sudo(rec.sink.log));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{
                             "$ sudo -n true", "sudo: a password is required",
                             "[NOTE] Sudo authentication required for system changes."}));
    EXPECT_EQ(sudo.args().size(), 1u);
}

TEST(PreAuthenticateSudo, WrongThenRight) {
    FakeSudo sudo;
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt{kWrong, kRight};
    EXPECT_TRUE(rec.orch._pre_authenticate_sudo(rec.sink.log, prompt.fn()));
    EXPECT_EQ(prompt.labels,
              (std::vector<std::string>(2, "Enter sudo password (or Esc to skip):")));
    EXPECT_EQ(rec.notes(), (std::vector<std::string>{
                               "[NOTE] Sudo authentication required. Please enter your password.",
                               "[WARN] Authentication failed. Please try again.",
                               "[OK] Sudo authentication successful."}));
    // The echoed command says that there was input but not what it was.
    EXPECT_EQ(std::count(rec.lines.begin(), rec.lines.end(), "$ sudo -v -S  < (stdin input)"), 2);
    // The probe runs once. After that each answer costs one `-v -S`, and a success is believed
    // without probing again.
    EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n true", "-v -S", "-v -S"}));
    EXPECT_EQ(sudo.stdin_lines(), (std::vector<std::string>{kWrong, kRight}));
    expect_password_confined(sudo, rec, {kWrong, kRight});
    EXPECT_FALSE(rec.orch._sudo_warned);  // never read or set here
}

TEST(PreAuthenticateSudo, CancelOrEmptySkips) {
    // No answer at all (Esc) and an empty answer must act alike. The wrong password before it
    // shows that skipping also works from the second round on.
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        FakeSudo sudo;
        Recorder rec;
        rec.orch.host = &sudo.host;
        ScriptedPrompt prompt{kWrong, answer};
        EXPECT_FALSE(rec.orch._pre_authenticate_sudo(rec.sink.log, prompt.fn()));
        EXPECT_EQ(rec.notes(),
                  (std::vector<std::string>{
                      "[NOTE] Sudo authentication required. Please enter your password.",
                      "[WARN] Authentication failed. Please try again.",
                      "[NOTE] Sudo authentication skipped."}));
        // There is one `-v -S` for the wrong password and none for the skip: an empty answer is
        // not passed on to sudo.
        EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n true", "-v -S"}));
    }
}

TEST(PreAuthenticateSudo, OtherFailureIsSilent) {
    FakeHost host("/home/someone");
    host.install("sudo", {"sudo: unable to resolve host\n", 2});
    Recorder rec;
    rec.orch.host = &host;
    ScriptedPrompt prompt;
    // Status 2 without the password phrase is not an authentication problem, so asking would not
    // help; the result is false and sudo's own output is the only explanation.
    EXPECT_FALSE(rec.orch._pre_authenticate_sudo(rec.sink.log, prompt.fn()));
    EXPECT_TRUE(prompt.labels.empty());
    EXPECT_EQ(rec.lines,
              (std::vector<std::string>{"$ sudo -n true", "sudo: unable to resolve host"}));
}

TEST(PreAuthenticateSudo, AuthenticationFailureTestTable) {
    struct Case {
        std::string output;
        int status;
        bool asks;
    };
    // Status 1 asks whatever the output says, and so does the phrase "a password is required" in
    // any case with any failing status. "password required" lacks the full phrase, so with status
    // 2 it does not ask.
    const Case cases[] = {
        {"sudo: a password is required", 1, true},
        {"sudo: A Password Is Required", 3, true},
        {"whatever", 1, true},
        {"password required", 2, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        FakeHost host("/home/someone");
        host.install("sudo", {c.output + "\n", c.status});
        Recorder rec;
        rec.orch.host = &host;
        // The single answer is a skip, which ends the loop after one question; the number of
        // labels is thus 1 or 0.
        ScriptedPrompt prompt{std::nullopt};
        rec.orch._pre_authenticate_sudo(rec.sink.log, prompt.fn());
        EXPECT_EQ(prompt.labels.size(), c.asks ? 1u : 0u) << c.output << " / " << c.status;
    }
}

TEST(PreAuthenticateSudo, MissingSudoEndsTheRun) {
    FakeHost host("/home/someone");  // no sudo installed
    Recorder rec;
    rec.orch.host = &host;
    // A missing program is thrown to the caller and not returned as false, which would look like a
    // skipped authentication.
    EXPECT_THROW(rec.orch._pre_authenticate_sudo(rec.sink.log), OsError);
}

TEST(RunSudoCmd, PasswordlessRunsOnce) {
    FakeSudo sudo(true);
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt;
    EXPECT_TRUE(rec.orch._run_sudo_cmd({"cp", "a b", "c"}, rec.sink.log, prompt.fn(), "copy"));
    EXPECT_TRUE(prompt.labels.empty());
    EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n cp a b c"}));
    // The echo quotes "a b" for the shell, while the call itself carries it as one unquoted
    // argument.
    EXPECT_EQ(rec.lines.front(), "$ sudo -n cp 'a b' c");
    EXPECT_TRUE(rec.notes().empty());
}

TEST(RunSudoCmd, WrongTwiceThenEscThenAnotherSkippedStep) {
    FakeSudo sudo;
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt{kWrong, kWrong, std::nullopt};
    EXPECT_FALSE(
        rec.orch._run_sudo_cmd({"cp", "x", "y"}, rec.sink.log, prompt.fn(), "SDDM wallpaper"));
    EXPECT_EQ(prompt.labels,
              (std::vector<std::string>(3, "Enter sudo password to proceed (or Esc to skip):")));
    EXPECT_EQ(rec.notes(),
              (std::vector<std::string>{
                  "[NOTE] Sudo authentication required for this step.",
                  "[WARN] Authentication failed. Please try again.",
                  "[WARN] Authentication failed. Please try again.",
                  "[NOTE] Some system changes require passwordless sudo or a password. Skipping "
                  "this step.",
                  "[NOTE] Skipped (auth failed): SDDM wallpaper"}));
    EXPECT_TRUE(rec.orch._sudo_warned);
    // Three questions but only two `-v -S` calls, as Esc sends nothing. The copy is not tried a
    // second time because authentication never succeeded.
    EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n cp x y", "-v -S", "-v -S"}));

    // A second skipped step: neither note again, the description line again.
    rec.lines.clear();
    // One empty answer, which skips the step just as Esc did above.
    ScriptedPrompt second{std::string()};
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"true"}, rec.sink.log, second.fn(), "SDDM theme"));
    EXPECT_EQ(second.labels.size(), 1u);
    // _sudo_warned, set by the first skip, silences both the step note and the skip note. The
    // description still appears, so the log names each step that was left out.
    EXPECT_EQ(rec.notes(), (std::vector<std::string>{"[NOTE] Skipped (auth failed): SDDM theme"}));
    // Clearing rec.lines dropped the first step's lines, but the log file still holds them and is
    // searched as well.
    expect_password_confined(sudo, rec, {kWrong});
}

TEST(RunSudoCmd, NoteOfTheStepRepeatsUntilTheSkipNote) {
    // The step note is not a once-only note by itself: it stays until the give-up note.
    FakeSudo sudo;
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt{kRight};
    sudo.set_command_status(5);  // authenticated, but the wrapped command fails
    // The first try is refused for want of a password. After the right one the command runs again
    // and ends with 5, which is the command's own failure: the result is false, with no skip note.
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"false"}, rec.sink.log, prompt.fn()));
    EXPECT_EQ(rec.notes(),
              (std::vector<std::string>{"[NOTE] Sudo authentication required for this step."}));
    // The flag belongs to the skip note, so the next step that needs a password would show its
    // step note again.
    EXPECT_FALSE(rec.orch._sudo_warned);
}

TEST(RunSudoCmd, WithoutCallbackSkipNoteOnceDescriptionEveryTime) {
    FakeSudo sudo;
    Recorder rec;
    rec.orch.host = &sudo.host;
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"true"}, rec.sink.log, {}, "first step"));
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"true"}, rec.sink.log, {}, "second step"));
    // An empty description adds no "Skipped" line, which is why only two are expected for three
    // calls.
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"true"}, rec.sink.log, {}, ""));
    const std::string skip =
        "[NOTE] Some system changes require passwordless sudo or a password. Skipping this step.";
    EXPECT_EQ(rec.notes(),
              (std::vector<std::string>{skip, "[NOTE] Skipped (auth failed): first step",
                                        "[NOTE] Skipped (auth failed): second step"}));
    std::string file = read_text(rec.sink.path);
    // The first and the last occurrence being the same place means that the text is there only
    // once.
    EXPECT_EQ(file.find(skip), file.rfind(skip));  // once in the log file too
}

TEST(RunSudoCmd, WrongThenRightRunsTheCommandAgain) {
    FakeSudo sudo;
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt{kWrong, kRight};
    EXPECT_TRUE(rec.orch._run_sudo_cmd({"sed", "-i", "s/a/b/", "/etc/x"}, rec.sink.log, prompt.fn(),
                                       "edit"));
    // The right password only authenticates; the command itself is then run a second time through
    // `-n`. Unlike _pre_authenticate_sudo, this path logs no success note.
    EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n sed -i s/a/b/ /etc/x", "-v -S", "-v -S",
                                                     "-n sed -i s/a/b/ /etc/x"}));
    EXPECT_EQ(rec.notes(),
              (std::vector<std::string>{"[NOTE] Sudo authentication required for this step.",
                                        "[WARN] Authentication failed. Please try again."}));
    EXPECT_FALSE(rec.orch._sudo_warned);
    expect_password_confined(sudo, rec, {kWrong, kRight});
}

TEST(RunSudoCmd, CommandEndingWithOneIsRetriedExactlyOnce) {
    FakeSudo sudo(true);
    // Already authenticated, so the 1 comes from the command, as when grep finds no match. Status
    // 1 is still taken for a refused authentication, and the password is asked for.
    sudo.set_command_status(1);
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt{kRight};
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"grep", "-q", "x", "f"}, rec.sink.log, prompt.fn()));
    EXPECT_EQ(prompt.labels.size(), 1u);
    // The second 1 is final. Without that limit, a command that keeps ending with 1 would ask for
    // the password forever.
    EXPECT_EQ(sudo.args(), (std::vector<std::string>{"-n grep -q x f", "-v -S", "-n grep -q x f"}));
    EXPECT_EQ(rec.notes(),
              (std::vector<std::string>{"[NOTE] Sudo authentication required for this step."}));
}

TEST(RunSudoCmd, OtherFailureNeedsNoMessage) {
    FakeSudo sudo(true);
    sudo.set_command_status(2);
    Recorder rec;
    rec.orch.host = &sudo.host;
    ScriptedPrompt prompt;
    // Status 2 and output without the password phrase mean that the command ran and failed. It is
    // reported by the false result alone, and even the description "copy" is not logged, since
    // nothing was skipped.
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"cp", "a", "b"}, rec.sink.log, prompt.fn(), "copy"));
    EXPECT_TRUE(prompt.labels.empty());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"$ sudo -n cp a b", "ran: -n cp a b"}));
    EXPECT_FALSE(rec.orch._sudo_warned);
}

}  // namespace
}  // namespace velmora::orchestrator
