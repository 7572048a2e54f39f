// The real loop (App::run) on a terminal of our own: it sleeps in poll until input, posted
// work or a timer wakes it, wakes for work posted from another thread, and ends when the
// terminal goes away instead of spinning.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// Input from a pipe (nothing arrives unless the test writes), frames counted.
class PipeTerminal : public Terminal {
  public:
    PipeTerminal(int fd, std::atomic<int>& reads) : fd_(fd), reads_(reads) {}
    Size size() override { return {80, 24}; }
    int input_fd() const override { return fd_; }
    std::vector<InputEvent> read_events() override {
        ++reads_;
        std::vector<InputEvent> out;
        char c;
        while (read(fd_, &c, 1) == 1) {
            InputEvent e;
            e.key = key_for_char(static_cast<unsigned char>(c));
            out.push_back(e);
        }
        return out;
    }
    void draw(Canvas) override {}
    bool has_colors() const override { return false; }

  private:
    int fd_;
    std::atomic<int>& reads_;
};

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        close(fds[0]);
        if (fds[1] >= 0) {
            close(fds[1]);
        }
    }
    int fds[2] = {-1, -1};
};

TEST(LoopTest, SleepsUntilATimerInsteadOfPolling) {
    Pipe p;
    std::atomic<int> reads{0};
    App app;
    app.set_timer(std::chrono::milliseconds(300), [&] { app.exit(); });
    app.run(std::make_unique<PipeTerminal>(p.fds[0], reads));
    // A handful of loop turns (start, frame, timer), not thousands of idle polls.
    EXPECT_LT(reads.load(), 20);
}

TEST(LoopTest, WorkPostedFromAnotherThreadWakesTheLoop) {
    Pipe p;
    std::atomic<int> reads{0};
    App app;
    std::vector<int> order;
    std::thread t([&] {
        for (int i = 0; i < 50; ++i) {
            app.call_from_thread([&, i] { order.push_back(i); });
        }
        app.call_from_thread([&] { app.exit(); });
    });
    app.run(std::make_unique<PipeTerminal>(p.fds[0], reads));
    t.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(LoopTest, KeysFromTheTerminalReachBindings) {
    Pipe p;
    std::atomic<int> reads{0};
    App app;
    std::string keys;
    app.bind("a,b", "note", "Note", [&] { keys += "x"; });
    app.bind("q", "quit", "Quit", [&] { app.exit(); });
    ASSERT_EQ(write(p.fds[1], "abq", 3), 3);
    app.run(std::make_unique<PipeTerminal>(p.fds[0], reads));
    EXPECT_EQ(keys, "xx");
}

TEST(LoopTest, EndsWhenTheTerminalGoesAway) {
    Pipe p;
    std::atomic<int> reads{0};
    close(p.fds[1]);  // nobody will ever type again: poll reports a hang-up
    p.fds[1] = -1;
    App app;
    app.run(std::make_unique<PipeTerminal>(p.fds[0], reads));
    EXPECT_LT(reads.load(), 20);
}

// Counts frames; input never arrives.
class CountingTerminal : public PipeTerminal {
  public:
    using PipeTerminal::PipeTerminal;
    void draw(Canvas) override { ++frames; }
    int frames = 0;
};

// Notes how many frames were out when each start-up hook ran, then keeps the loop busy
// (posted work marks the screen for drawing) until three frames are out.
class HookedApp : public App {
  public:
    explicit HookedApp(CountingTerminal& t) : term_(t) {}
    void on_mount() override { frames_at_mount = term_.frames; }
    void on_first_frame() override {
        frames_at_first_frame.push_back(term_.frames);
        drawn_at_first_frame = first_frame_drawn();
        keep_busy();
    }
    void keep_busy() {
        post([this] {
            if (term_.frames >= 3) {
                exit();
            } else {
                keep_busy();
            }
        });
    }
    int frames_at_mount = -1;
    std::vector<int> frames_at_first_frame;
    bool drawn_at_first_frame = false;

  private:
    CountingTerminal& term_;
};

TEST(LoopTest, TheFirstFrameHookRunsOnceRightAfterTheFirstFrameIsOut) {
    Pipe p;
    std::atomic<int> reads{0};
    auto term = std::make_unique<CountingTerminal>(p.fds[0], reads);
    CountingTerminal& t = *term;
    HookedApp app(t);
    EXPECT_FALSE(app.first_frame_drawn());
    app.run(std::move(term));
    EXPECT_EQ(app.frames_at_mount, 0);
    EXPECT_EQ(app.frames_at_first_frame, std::vector<int>{1}) << "once, after the first frame";
    EXPECT_TRUE(app.drawn_at_first_frame);
}

}  // namespace
}  // namespace velmora::tui
