// The application shell: first screen per start mode, the one shared probe (run once,
// same answer for every caller, delivered on the UI thread), the developer-console lines,
// the ctrl+c binding and the stylesheet's lookup order.
#include "app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "builtin_stylesheet.hpp"
#include "screens/config.hpp"
#include "screens/menu.hpp"
#include "screens/progress.hpp"
#include "support/installer_fixture.hpp"
#include "support/test_env.hpp"
#include "tui/fake_terminal.hpp"
#include "tui/static.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using screens::ConfigScreen;
using screens::MenuScreen;
using screens::ProgressScreen;
using screens::ProgressTask;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velmora::testing::FakeBin;
using velmora::testing::InstallerHarness;
using velmora::testing::ScopedEnv;
using velmora::testing::TempTree;

std::vector<std::string> lines_of(const std::string& text, std::string_view prefix = "") {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(InstallerApp, SettingsTitleAndCtrlC) {
    InstallerHarness h;
    EXPECT_EQ(h.app().title(), "Velmora Installer");
    ASSERT_EQ(h.app().bindings().size(), 1u);
    const tui::Binding& b = h.app().bindings().front();
    EXPECT_EQ(b.key, "ctrl+c");
    EXPECT_EQ(b.action, "quit");
    EXPECT_EQ(b.description, "Quit");
    h.pilot().press("enter");  // the form
    h.pilot().press("ctrl+c");
    EXPECT_FALSE(h.running());
}

TEST(InstallerApp, FirstScreenByStartMode) {
    struct Case {
        std::optional<StartMode> start;
        bool dry_run;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                           {std::nullopt, true},
                                           {RunMode::install, true},
                                           {RunMode::upgrade, false},
                                           {RunMode::express, true},
                                           {RunMode::update, true}}) {
        InstallerHarness h(c.dry_run, c.start);
        const std::string label = c.start ? std::string(to_string(*c.start)) : "none";
        ASSERT_EQ(h.stack().size(), 1u) << label;  // the base screen, then exactly one
        if (!c.start) {
            auto* menu = h.top_as<MenuScreen>();
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->dry_run(), c.dry_run);
        } else if (*c.start == RunMode::update) {
            // A repository update always runs for real: no configuration, no dry-run flag.
            auto* progress = h.top_as<ProgressScreen>();
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(progress->progress_task(), (ProgressTask{.kind = TaskKind::update}));
        } else {
            auto* form = h.top_as<ConfigScreen>();
            ASSERT_NE(form, nullptr) << label;
            EXPECT_EQ(form->run_mode(), *c.start);
            EXPECT_EQ(form->dry_run(), c.dry_run);
        }
        // The probe starts for every start mode, on its own thread: wait until it runs.
        EXPECT_TRUE(h.pilot().wait_until([&]() { return h.held().runs() == 1; })) << label;
        h.answer({});
        EXPECT_EQ(h.held().runs(), 1) << label;
    }
}

TEST(InstallerApp, ExpressStartIgnoresTheProbesVerdict) {
    InstallerHarness h(false, RunMode::express);
    h.answer({});  // express not supported
    auto* form = h.top_as<ConfigScreen>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->run_mode(), RunMode::express);
}

TEST(InstallerApp, UpdateStartEndsTheApplicationOnBack) {
    InstallerHarness h(/*dry_run=*/true, RunMode::update);
    auto* progress = h.top_as<ProgressScreen>();
    ASSERT_NE(progress, nullptr);
    // No checkout in the working directory: the update fails and offers the way back.
    ASSERT_TRUE(h.pilot().wait_until([&]() { return progress->is_finished(); }));
    EXPECT_THAT(h.pilot().screen_text(), HasSubstr("Back to Menu"));
    h.pilot().press("q");
    EXPECT_FALSE(h.running());
}

// Counts its runs and blocks on a FIFO until the test lets it answer.
struct BlockingLocalectl {
    BlockingLocalectl() {
        fifo = tree / "release";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        calls = tree / "calls";
        bin.add("localectl", "echo \"$*\" >> '" + calls.string() + "'\ncat '" + fifo.string() +
                                 "' >/dev/null\nprintf 'System Locale: LANG=C\\n"
                                 "       X11 Layout: de\\n'");
        bin.add("setxkbmap", "echo \"setxkbmap\" >> '" + calls.string() + "'");
    }
    // Lets the waiting fake finish; false when it never started.
    bool release(tui::Pilot& pilot) {
        int fd = -1;
        pilot.wait_until([&]() {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        });
        if (fd < 0) {
            return false;
        }
        close(fd);
        return true;
    }
    TempTree tree;
    FakeBin bin;
    fs::path fifo;
    fs::path calls;
};

TEST(InstallerApp, MenuAndFormShareOneRealProbe) {
    TempTree config;
    config.write("hypr/v2.3.18", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", config.root().string());
    BlockingLocalectl localectl;
    InstallerHarness h(false, std::nullopt, false, [](const env_probe::WarnFn& warn) {
        return env_probe::probe_environment(warn);
    });
    // Both screens ask while the probe is still running.
    h.pilot().press("enter");
    auto* form = h.top_as<ConfigScreen>();
    ASSERT_NE(form, nullptr);
    auto* menu = dynamic_cast<MenuScreen*>(h.stack().front());
    ASSERT_NE(menu, nullptr);
    std::vector<env_probe::ProbeResult> received;
    h.app().get_probe([&](const env_probe::ProbeResult& r) { received.push_back(r); });
    EXPECT_FALSE(h.app().probe_answered());
    EXPECT_EQ(h.query<tui::Input>("kb_layout_custom").value(), "");  // usable meanwhile

    ASSERT_TRUE(localectl.release(h.pilot()));
    ASSERT_TRUE(h.pilot().wait_until([&]() { return h.app().probe_answered(); }));
    h.app().get_probe([&](const env_probe::ProbeResult& r) { received.push_back(r); });
    EXPECT_TRUE(received.size() == 1u);  // a late caller is answered on the next loop turn
    h.pilot().settle();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], received[1]);
    EXPECT_EQ(received[0].keyboard_layout, "de");
    EXPECT_TRUE(received[0].express_supported);
    // Both screens applied that same answer; localectl ran once, setxkbmap never.
    EXPECT_EQ(form->detected_keyboard_layout(), "de");
    EXPECT_EQ(h.query<tui::Input>("kb_layout_custom").value(), "de");
    EXPECT_TRUE(menu->express_supported());
    EXPECT_THAT(lines_of(velmora::testing::read_text(localectl.calls)),
                ElementsAre("status --no-pager"));
    h.pilot().press("escape");
    EXPECT_EQ(h.query<tui::Button>("express").label(), "Express");
}

// A terminal in memory that lets the test look at every frame as it is drawn.
class WatchingTerminal : public tui::FakeTerminal {
  public:
    using tui::FakeTerminal::FakeTerminal;
    void draw(tui::Canvas frame) override {
        tui::FakeTerminal::draw(std::move(frame));
        if (on_draw) {
            on_draw(text());
        }
    }
    std::function<void(const std::string&)> on_draw;
};

TEST(InstallerApp, TheProbeStartsOnlyOnceTheFirstFrameIsOut) {
    // Its detection programs would compete with the first frame for the processor. The
    // menu asks for the probe at mount, before that frame: it is only queued then.
    velmora::testing::HeldProbe held;
    env_probe::ProbeResult recent;
    recent.express_supported = true;
    held.answer(recent);  // answers at once when it runs
    InstallerApp app(false, std::nullopt, false, held.fn());
    auto terminal = std::make_unique<WatchingTerminal>(tui::Size{100, 40});
    struct Frame {
        bool probe_started;
        std::string text;
    };
    std::vector<Frame> frames;
    terminal->on_draw = [&](const std::string& text) {
        frames.push_back({app.probe_started(), text});
        if (app.probe_answered()) {
            app.exit();
        }
    };
    app.run(std::move(terminal));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_FALSE(frames.front().probe_started) << "started before the first frame";
    EXPECT_THAT(frames.front().text, HasSubstr("Express (checking...)"));
    EXPECT_TRUE(frames.back().probe_started);
    EXPECT_THAT(frames.back().text, HasSubstr("Express"));
    EXPECT_THAT(frames.back().text, ::testing::Not(HasSubstr("checking")));
    EXPECT_EQ(held.runs(), 1);
}

TEST(InstallerApp, QuittingDoesNotWaitForAHangingProbe) {
    velmora::testing::HeldProbe held;
    {
        InstallerApp app(false, std::nullopt, false, held.fn());
        tui::Pilot pilot(app);
        ASSERT_TRUE(pilot.wait_until([&]() { return held.runs() == 1; }));
        pilot.press("q");
        EXPECT_FALSE(pilot.running());
    }                 // closed and destroyed while the probe still waits
    held.answer({});  // its late answer goes nowhere
}

TEST(InstallerApp, ClosingStopsTheProbesRunningProgramAndEndsItsThread) {
    // A detection program that would outlast the application: closing stops it, so the
    // probe thread ends before the application is gone instead of running on past main.
    TempTree t;
    const fs::path pid_file = t / "pid";
    t.write("bin/localectl", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
    fs::permissions(t / "bin/localectl", fs::perms::owner_all);
    ScopedEnv path("PATH", (t / "bin").string() + ":" + std::string(std::getenv("PATH")));
    pid_t program = 0;
    {
        InstallerApp app(false, std::nullopt, false);
        tui::Pilot pilot(app);
        ASSERT_TRUE(pilot.wait_until([&]() { return !testing::read_text(pid_file).empty(); }));
        program = std::stoi(testing::read_text(pid_file));
        pilot.press("q");
        EXPECT_FALSE(pilot.running());
        EXPECT_FALSE(app.probe_answered());
    }
    EXPECT_NE(::kill(program, 0), 0) << "the detection program still runs";
}

TEST(InstallerApp, ProbeWarningsAndFailuresGoToTheConsole) {
    TempTree t;
    const fs::path console = t / "console.log";
    ScopedEnv features("VELMORA_TUI_FEATURES", "devtools");
    ScopedEnv path("VELMORA_TUI_CONSOLE", console.string());
    {
        InstallerHarness h(false, std::nullopt, false, [](const env_probe::WarnFn& warn) {
            warn("[WARN] something odd");
            return env_probe::ProbeResult{};
        });
        ASSERT_TRUE(h.pilot().wait_until([&]() { return h.app().probe_answered(); }));
    }
    EXPECT_THAT(lines_of(velmora::testing::read_text(console), "WARNING: [WARN]"),
                ElementsAre("WARNING: [WARN] something odd"));
    {
        // A probe that fails still answers: nothing detected, Express disabled.
        InstallerHarness h(false, std::nullopt, false,
                           [](const env_probe::WarnFn&) -> env_probe::ProbeResult {
                               throw std::runtime_error("boom");
                           });
        ASSERT_TRUE(h.pilot().wait_until([&]() { return h.app().probe_answered(); }));
        EXPECT_EQ(h.query<tui::Button>("express").label(), "Express (disabled)");
    }
    EXPECT_THAT(lines_of(velmora::testing::read_text(console), "WARNING: The environment"),
                ElementsAre("WARNING: The environment probe failed: boom"));
}

TEST(InstallerApp, VerboseWritesFourStartLines) {
    struct Case {
        bool verbose;
        bool dry_run;
        std::optional<StartMode> start;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {true,
         false,
         std::nullopt,
         {"INFO: Starting Velmora Installer", "INFO:   dry_run: False", "INFO:   start: None",
          "INFO:   verbose: True"}},
        {true,
         true,
         RunMode::upgrade,
         {"INFO: Starting Velmora Installer", "INFO:   dry_run: True", "INFO:   start: upgrade",
          "INFO:   verbose: True"}},
        {false, true, RunMode::upgrade, {}},
    };
    for (const Case& c : cases) {
        TempTree t;
        const fs::path console = t / "console.log";
        ScopedEnv features("VELMORA_TUI_FEATURES", "devtools");
        ScopedEnv path("VELMORA_TUI_CONSOLE", console.string());
        {
            InstallerHarness h(c.dry_run, c.start, c.verbose);
            h.answer({});
        }
        const std::string text = fs::exists(console) ? velmora::testing::read_text(console) : "";
        EXPECT_EQ(lines_of(text, "INFO:"), c.lines) << c.verbose;
    }
}

TEST(InstallerApp, StylesheetLookupOrder) {
    // Beside the program first, then ../share/velmora_tui/, else none (the built-in copy).
    struct Case {
        bool beside;
        bool shared;
        std::optional<fs::path> expected;  // relative to the tree
    };
    const std::vector<Case> cases = {
        {true, true, fs::path("bin/installer")},
        {true, false, fs::path("bin/installer")},
        {false, true, fs::path("bin/../share/velmora_tui/installer")},
        {false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.mkdir("bin");
        if (c.beside) {
            t.write("bin/installer", ".hidden { display: none; }\n");
        }
        if (c.shared) {
            t.write("share/velmora_tui/installer", ".hidden { display: none; }\n");
        }
        const std::optional<fs::path> found = InstallerApp::find_stylesheet(t / "bin");
        const std::optional<fs::path> expected =
            c.expected ? std::optional<fs::path>(t / *c.expected) : std::nullopt;
        EXPECT_EQ(found, expected) << c.beside << c.shared;
    }
    EXPECT_EQ(InstallerApp::program_dir(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(InstallerApp, BuiltInStylesheetIsTheInstalledFile) {
    // The copy compiled in is the file src/installer, so a lone binary looks the same.
    EXPECT_EQ(std::string(kBuiltinStylesheet),
              velmora::testing::read_text(VELMORA_SOURCE_DIR "/src/installer"));
    tui::App plain;
    EXPECT_NO_THROW(plain.add_stylesheet(kBuiltinStylesheet, "built-in installer"));
    // The one rule the screens rely on.
    tui::Static hidden("x", {.id = "w", .classes = "hidden"});
    EXPECT_FALSE(plain.stylesheet().compute(hidden).display);
    // No stylesheet file beside the test program: the application runs on the built-in one.
    ASSERT_FALSE(InstallerApp::find_stylesheet(InstallerApp::program_dir()).has_value());
    InstallerHarness h;
    EXPECT_FALSE(h.app().stylesheet().compute(hidden).display);
}

}  // namespace
}  // namespace velmora::app
