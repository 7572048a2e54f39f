// The real loop (App::run) on a terminal of our own: it sleeps in poll until input, posted
// work or a timer wakes it, wakes for work posted from another thread, and ends when the
// terminal goes away instead of spinning.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    void draw(const Canvas&) override {}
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

}  // namespace
}  // namespace velmora::tui
