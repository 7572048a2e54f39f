// The ncurses terminal in a pseudo-terminal: keys arrive by name, resizing is seen, and the
// terminal is restored (modes and alternate screen) after a normal exit, an exception,
// SIGTERM/SIGINT, SIGHUP (closing the application in order) and std::terminate.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tui/demo_app.hpp"

namespace velmora::tui {
namespace {

// One child program on a pseudo-terminal, with its report pipe.
class PtyChild {
  public:
    // ignored: a signal the program is started with set to SIG_IGN (0: none); colours: the
    // terminal's colours are used (NO_COLOR unset).
    // locale: LC_ALL for the child (nullptr: as the test runs).
    explicit PtyChild(int ignored = 0, bool colours = false, const char* locale = nullptr) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            close(fds[0]);
            setenv("TERM", "xterm-256color", 1);
            if (locale != nullptr) {
                setenv("LC_ALL", locale, 1);
            }
            if (colours) {
                unsetenv("NO_COLOR");
            } else {
                setenv("NO_COLOR", "1", 1);
            }
            if (ignored != 0) {
                signal(ignored, SIG_IGN);
            }
            _exit(demo::run_demo(fds[1]));
        }
        close(fds[1]);
        report_ = fds[0];
        fcntl(master_, F_SETFL, O_NONBLOCK);
        fcntl(report_, F_SETFL, O_NONBLOCK);
    }
    ~PtyChild() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(report_);
    }

    // Waits (bounded, as a guard against hangs) until the report holds a line.
    bool wait_for(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (reports_.find(line + "\n") != std::string::npos) {
                return true;
            }
            pump(50);
        }
        return false;
    }
    bool wait_output(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output_.find(text) != std::string::npos) {
                return true;
            }
            pump(50);
        }
        return false;
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void resize(int cols, int rows) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the child
    }
    // Waits for the child to end; returns its wait status.
    int wait_exit() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pump(20);
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                pump(0);
                return status;
            }
        }
        ADD_FAILURE() << "child did not end";
        return -1;
    }
    termios modes() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    // Reads until nothing more arrives for a moment (the end of a frame).
    void drain() {
        std::size_t before;
        do {
            before = output_.size();
            pump(300);
        } while (output_.size() != before);
    }
    const std::string& reports() const { return reports_; }

  private:
    void pump(int timeout_ms) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
        poll(fds, 2, timeout_ms);
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) {
            output_.append(buf, static_cast<std::size_t>(n));
        }
        while ((n = read(report_, buf, sizeof buf)) > 0) {
            reports_.append(buf, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int report_ = -1;
    bool reaped_ = false;
    std::string output_;
    std::string reports_;
};

constexpr const char* kEnterAlternate = "\x1b[?1049h";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";

void expect_restored(const PtyChild& child) {
    const termios t = child.modes();
    EXPECT_TRUE(t.c_lflag & ICANON) << "line editing back on";
    EXPECT_TRUE(t.c_lflag & ECHO) << "echo back on";
    EXPECT_TRUE(t.c_lflag & ISIG) << "signal keys back on";
    const auto enter = child.output().find(kEnterAlternate);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_NE(child.output().find(kLeaveAlternate, enter), std::string::npos)
        << "the alternate screen is left";
}

// The application ended by itself with status 0, said so, and gave the terminal back.
void expect_clean_exit(PtyChild& child) {
    const int status = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(child.wait_for("exited"));
    expect_restored(child);
}

TEST(RealTerminalTest, KeysByNameAndResizeThenNormalExit) {
    PtyChild child;
    ASSERT_TRUE(child.wait_for("ready")) << child.output();
    const termios running = child.modes();
    EXPECT_FALSE(running.c_lflag & ICANON);
    EXPECT_FALSE(running.c_lflag & ECHO);
    child.send("j");
    ASSERT_TRUE(child.wait_for("key j"));
    child.send("\xc3\xa9");  // UTF-8 text arrives as one key
    ASSERT_TRUE(child.wait_for("key \xc3\xa9")) << child.reports();
    child.send("\x1b[Z");  // shift+tab as the terminal sends it: the focus moves to the input
    ASSERT_TRUE(child.wait_for("key shift+tab"));
    child.send("q");  // typed into the input: no exit, no report
    child.send("\x1bOA");
    ASSERT_TRUE(child.wait_for("key up"));
    child.send("\x1b[1;5C");  // not in terminfo: decoded by us
    ASSERT_TRUE(child.wait_for("key ctrl+right"));
    child.send("\x1b");  // a lone escape arrives after the short escape delay
    ASSERT_TRUE(child.wait_for("key escape"));
    child.send("\t");  // off the input again
    ASSERT_TRUE(child.wait_for("key tab"));
    child.send("s");
    ASSERT_TRUE(child.wait_for("size 80x24"));
    child.resize(100, 30);
    child.send("s");
    ASSERT_TRUE(child.wait_for("size 100x30")) << child.reports();
    ASSERT_TRUE(child.wait_output("Velmora toolkit demo"));
    child.resize(20, 5);  // too small: the notice, no crash
    ASSERT_TRUE(child.wait_output("Terminal too small"));
    child.resize(90, 25);
    child.send("s");
    ASSERT_TRUE(child.wait_for("size 90x25")) << child.reports();
    child.send("\x03");  // ctrl+c: the application's binding
    expect_clean_exit(child);
}

// Key decoding is set up once the first frame is out; keys typed before then wait in the
// terminal and are decoded like any other.
TEST(RealTerminalTest, KeysTypedBeforeTheFirstFrameAreDecoded) {
    PtyChild child;
    child.send("\x1bOB");  // down, as the keypad mode sends it
    child.send("\x1b[1;5C");
    ASSERT_TRUE(child.wait_for("ready")) << child.output();
    ASSERT_TRUE(child.wait_for("key down")) << child.reports();
    ASSERT_TRUE(child.wait_for("key ctrl+right")) << child.reports();
    ASSERT_TRUE(child.wait_output("\x1b[?1h")) << "the keypad mode is switched on";
    child.send("\x1b[<0;5;3M\x1b[<0;5;3m");  // a click on Quit: the mouse is on too
    expect_clean_exit(child);
}

TEST(RealTerminalTest, AppendingToAFullLogDoesNotRepaintTheScreen) {
    PtyChild child;
    ASSERT_TRUE(child.wait_for("ready"));
    child.send("f");
    ASSERT_TRUE(child.wait_output("filler 59"));
    child.drain();
    const std::size_t before = child.output().size();
    child.send("k");  // appends "key k" to the full log
    ASSERT_TRUE(child.wait_output("key k"));
    child.drain();
    const std::size_t frame = child.output().size() - before;
    // A repaint of the screen would send its 80x24 cells again; ncurses only sends the
    // difference (a scroll of the log rows and the new line).
    EXPECT_LT(frame, 80u * 24u / 2) << frame << " bytes";
    child.send("q");
    EXPECT_TRUE(WIFEXITED(child.wait_exit()));
}

TEST(RealTerminalTest, MouseClickPressesAButtonAndWheelScrolls) {
    PtyChild child;
    ASSERT_TRUE(child.wait_for("ready"));
    ASSERT_TRUE(child.wait_output("[ Quit ]"));
    // The Quit button is on the third row, "[ Quit ]" centred in its 12 columns. SGR mouse
    // reports count from 1: a wheel turn over the log, then a press and release on the button.
    child.send("\x1b[<65;10;10M");
    child.send("\x1b[<0;5;3M\x1b[<0;5;3m");
    expect_clean_exit(child);
}

TEST(RealTerminalTest, RestoredAfterAnExceptionLeavesTheLoop) {
    PtyChild child;
    ASSERT_TRUE(child.wait_for("ready"));
    child.send("x");
    const int status = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(child.reports().find("exception boom"), std::string::npos);
    expect_restored(child);
}

TEST(RealTerminalTest, RestoredOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        PtyChild child;
        ASSERT_TRUE(child.wait_for("ready"));
        kill(child.pid(), sig);
        const int status = child.wait_exit();
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig) << "the program still dies of the signal";
        expect_restored(child);
    }
}

// Starting with colours must not reset the terminal's palette (which wallust or the user may
// have set): curses sends the "original colours" string when it resumes with colours on.
TEST(RealTerminalTest, StartingLeavesTheTerminalsPaletteAlone) {
    PtyChild child(0, true);
    ASSERT_TRUE(child.wait_for("ready"));
    ASSERT_TRUE(child.wait_output("Velmora toolkit demo"));
    EXPECT_EQ(child.output().find("\x1b]104"), std::string::npos) << "the palette was reset";
    EXPECT_NE(child.output().find("\x1b[3"), std::string::npos) << "drawn in colour";
    child.send("\x03");
    expect_clean_exit(child);
}

// A signal the program was started to ignore (nohup, a shell's trap) stays ignored.
TEST(RealTerminalTest, AnIgnoredSignalStaysIgnored) {
    for (int sig : {SIGHUP, SIGTERM}) {
        PtyChild child(sig);
        ASSERT_TRUE(child.wait_for("ready"));
        kill(child.pid(), sig);
        child.send("s");
        ASSERT_TRUE(child.wait_for("size 80x24")) << "still running after signal " << sig;
        child.send("\x03");
        expect_clean_exit(child);
    }
}

// A closed terminal (SIGHUP) does not kill the program in the middle of its work: the
// terminal is restored at once and the loop closes the application the orderly way, as
// when the terminal goes away (screens unmounted, workers joined), then run() returns.
TEST(RealTerminalTest, HangUpClosesTheApplicationInOrder) {
    PtyChild child;
    ASSERT_TRUE(child.wait_for("ready"));
    kill(child.pid(), SIGHUP);
    ASSERT_TRUE(child.wait_for("exited"));
    const int status = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_restored(child);
}

TEST(RealTerminalTest, RestoredOnTerminate) {
    PtyChild child;
    ASSERT_TRUE(child.wait_for("ready"));
    child.send("a");
    const int status = child.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    expect_restored(child);
}

}  // namespace
// Outside a UTF-8 locale not one UTF-8 byte reaches the terminal: the scroll indicator
// comes from the line-drawing set, the wide title characters are stand-ins.
TEST(RealTerminalTest, NoUtf8BytesOutsideAUtf8Locale) {
    PtyChild child(0, false, "C");
    ASSERT_TRUE(child.wait_for("ready")) << child.output();
    child.send("f");  // a log longer than its view: the scroll indicator is drawn
    ASSERT_TRUE(child.wait_for("key f"));
    child.drain();
    const std::string& out = child.output();
    const auto high = std::find_if(out.begin(), out.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    EXPECT_EQ(high, out.end()) << "a byte beyond ASCII at " << (high - out.begin());
    EXPECT_NE(out.find("\x1b(0"), std::string::npos) << "the line-drawing set is switched in";
    child.send("q");
    EXPECT_TRUE(WIFEXITED(child.wait_exit()));
}

}  // namespace velmora::tui
