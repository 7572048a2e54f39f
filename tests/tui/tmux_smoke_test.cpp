// A toolkit program in a real terminal emulator (tmux): the screen is drawn, keys arrive,
// the window is resized, and the terminal is restored after ctrl+c and after SIGTERM.
// The program is this test binary itself, started with a filter for the Child test.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.hpp"
#include "tui/demo_app.hpp"

namespace velmora::tui {
namespace {

using velmora::testing::TempTree;

// Runs the demo program inside a private tmux server and watches it from outside through files and
// the captured screen. A wrapper script starts this same executable again, filtered to the Child
// test; the demo appends to "report", and once it ends the script writes "status" and "stty" in
// that order and prints a marker. The tests send keys and resizes through tmux, wait for each
// effect before the next check, and finally verify the exit status and the restored terminal.
// TempTree holds the shared files and has to outlive the Tmux object that refers to it.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Resolved here, in the test process; inside the wrapper script the link would name another
// program.
std::string self_exe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs inside tmux: the demo program, reporting to the file named by the environment.
TEST(TmuxSmokeTest, Child) {
    // In an ordinary run of the test binary the variable is unset and this case skips itself.
    const char* report = std::getenv("VELMORA_TUI_DEMO_REPORT");
    if (report == nullptr) {
        GTEST_SKIP() << "only run inside the tmux smoke test";
    }
    const int fd = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Leaves at once with the demo's own status, so no test summary is printed and the script
    // records exactly that number.
    _exit(demo::run_demo(fd));
}

class Tmux {
  public:
    explicit Tmux(const TempTree& dir)
        // A server of its own per case: the previous case's `kill-server` returns before that
        // server is gone, and a new session on the same socket could reach the dying one.
        : dir_(dir),
          socket_("velmora-tui-test-" + std::to_string(getpid()) + "-" +
                  std::to_string(next_server_++)) {
        // The order of the script matters: $? has to be saved straight after the program, and stty
        // then shows the terminal as the program left it. The closing sleep keeps the pane alive
        // so that its screen can still be captured.
        const std::string wrapper =
            dir_.write("run.sh", "VELMORA_TUI_DEMO_REPORT='" + (dir_ / "report").string() + "' '" +
                                     self_exe() + "' --gtest_filter=TmuxSmokeTest.Child 2>'" +
                                     (dir_ / "stderr").string() +
                                     "'\n"
                                     "echo \"status=$?\" > '" +
                                     (dir_ / "status").string() +
                                     "'\n"
                                     "stty -a > '" +
                                     (dir_ / "stty").string() +
                                     "'\n"
                                     "echo shell-after-exit\n"
                                     "sleep 600\n")
                .string();
        // A detached session has no client to take its size from, so -x and -y set it.
        EXPECT_EQ(tmux("new-session -d -s smoke -x 80 -y 24 'TERM=xterm-256color NO_COLOR= sh " +
                       wrapper + "'"),
                  0);
    }
    ~Tmux() { tmux("kill-server"); }

    // The -L socket keeps these commands away from other tmux servers of the same user. Output is
    // discarded and the caller gets the exit status, which is why capture() builds its own
    // command.
    int tmux(const std::string& args) {
        return velmora::testing::sh("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1");
    }
    std::string capture() {
        const auto out = dir_ / "capture";
        velmora::testing::sh("tmux -L " + socket_ + " capture-pane -p -t smoke > '" + out.string() +
                             "'");
        return slurp(out);
    }
    // Bounded waits, a guard against hangs rather than a timing assertion.
    bool wait_report(const std::string& line) {
        // The added newline keeps a partly written line, or a longer one such as "size 100x300",
        // from matching.
        return wait([&] { return slurp(dir_ / "report").find(line + "\n") != std::string::npos; });
    }
    bool wait_screen(const std::string& text) {
        return wait([&] { return capture().find(text) != std::string::npos; });
    }
    bool wait_file(const std::string& name) {
        // The shell creates the file before the command writes to it, so existing is not enough;
        // it must also have content.
        return wait(
            [&] { return std::filesystem::exists(dir_ / name) && !slurp(dir_ / name).empty(); });
    }
    // Gives -1 while no "pid " entry is in the report. The caller waits for "ready" first.
    pid_t child_pid() {
        const std::string r = slurp(dir_ / "report");
        const auto p = r.find("pid ");
        return p == std::string::npos ? -1 : std::stoi(r.substr(p + 4));
    }

  private:
    template <class F>
    bool wait(F&& ok) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // The condition is tried before the first sleep, so something already true costs no
            // delay.
            if (ok()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The process id separates test binaries running side by side; this counter separates the
    // cases within one of them.
    static inline int next_server_ = 0;
    const TempTree& dir_;
    std::string socket_;
};

// The ASSERT lines return from this helper, not from the calling test.
void expect_restored(Tmux& t, const TempTree& dir) {
    ASSERT_TRUE(t.wait_file("stty"));
    const std::string stty = slurp(dir / "stty");
    // The leading space matters: a disabled mode is printed as "-icanon". For echo the trailing
    // space also rules out names such as "echoe".
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    ASSERT_TRUE(t.wait_screen("shell-after-exit"));
    EXPECT_EQ(t.capture().find("Velmora toolkit demo"), std::string::npos)
        << "the program's screen is gone:\n"
        << t.capture();
}

bool have_tmux() {
    return velmora::testing::sh("command -v tmux >/dev/null 2>&1") == 0;
}

TEST(TmuxSmokeTest, DrawsTakesKeysResizesAndRestoresAfterCtrlC) {
    if (!have_tmux()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    TempTree dir;
    Tmux t(dir);
    ASSERT_TRUE(t.wait_report("ready"));
    ASSERT_TRUE(t.wait_screen("Velmora toolkit demo 日本")) << t.capture();
    EXPECT_NE(t.capture().find("[ Quit ]"), std::string::npos);
    t.tmux("send-keys -t smoke j");
    ASSERT_TRUE(t.wait_report("key j"));
    ASSERT_TRUE(t.wait_screen("key j")) << "the log shows the key";
    t.tmux("send-keys -t smoke BTab");
    ASSERT_TRUE(t.wait_report("key shift+tab"));
    t.tmux("send-keys -t smoke q");  // into the focused input: text, not quit
    ASSERT_TRUE(t.wait_screen("q"));
    // Moves the focus out of the input, so that the "s" sent after the resize acts as a command
    // and is not typed as text.
    t.tmux("send-keys -t smoke Tab");
    t.tmux("resize-window -t smoke -x 100 -y 30");
    t.tmux("send-keys -t smoke s");
    ASSERT_TRUE(t.wait_report("size 100x30")) << slurp(dir / "report");
    t.tmux("resize-window -t smoke -x 30 -y 8");
    ASSERT_TRUE(t.wait_screen("Terminal too small")) << t.capture();
    t.tmux("resize-window -t smoke -x 80 -y 24");
    ASSERT_TRUE(t.wait_screen("Velmora toolkit demo")) << t.capture();
    t.tmux("send-keys -t smoke C-c");
    ASSERT_TRUE(t.wait_file("status"));
    EXPECT_EQ(slurp(dir / "status"), "status=0\n");
    expect_restored(t, dir);
}

TEST(TmuxSmokeTest, RestoresAfterSigterm) {
    if (!have_tmux()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    TempTree dir;
    Tmux t(dir);
    ASSERT_TRUE(t.wait_report("ready"));
    ASSERT_TRUE(t.wait_screen("Velmora toolkit demo"));
    const pid_t pid = t.child_pid();
    // Must come before kill(): a pid of -1 would send the signal to every process this user may
    // signal.
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    ASSERT_TRUE(t.wait_file("status"));
    // The shell reports a process killed by a signal as 128 plus its number: 128 + 15 = 143.
    EXPECT_EQ(slurp(dir / "status"), "status=143\n") << "died of SIGTERM";
    expect_restored(t, dir);
}

}  // namespace
}  // namespace velmora::tui
