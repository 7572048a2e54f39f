// The real loop (App::run) on a terminal of our own: it sleeps in poll until input, posted
// work or a timer wakes it, wakes for work posted from another thread, and ends when the
// terminal goes away instead of spinning; a wake-up is never lost, however work posted
// from another thread meets the loop going to sleep.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

TEST(LoopTest, EndsWhenATerminalReadsAsGoneWhileStillReadable) {
    // A pseudo-terminal whose other side has closed polls as readable and hung up at once,
    // and every read fails with EIO: the loop closes instead of reading it for ever.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(slave, F_SETFL, O_NONBLOCK);
    close(master);
    std::atomic<int> reads{0};
    App app;
    bool watchdog = false;
    app.set_timer(std::chrono::seconds(5), [&] {
        watchdog = true;
        app.exit();
    });
    app.run(std::make_unique<PipeTerminal>(slave, reads));
    close(slave);
    EXPECT_FALSE(watchdog);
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

// What the frames showed: at each frame, the last value posted work had set.
struct Frames {
    std::mutex m;
    std::condition_variable cv;
    int value = 0;  // set by posted work on the loop thread
    int drawn = 0;  // guarded by m
};

class FrameWitness : public PipeTerminal {
  public:
    FrameWitness(int fd, std::atomic<int>& reads, Frames& frames)
        : PipeTerminal(fd, reads), frames_(frames) {}
    void draw(Canvas) override {
        {
            std::lock_guard lock(frames_.m);
            frames_.drawn = frames_.value;
        }
        frames_.cv.notify_all();
    }

  private:
    Frames& frames_;
};

// Work posted from a worker, at every moment of the loop's round (before its wait, between
// taking the wake-up and the queue, while it sleeps), always wakes it and is always drawn:
// with nothing else to wake the loop but a far-off timer, one lost wake-up or redraw would
// hold a round trip until that timer, far past the bound on the whole test.
TEST(LoopTest, NoWakeUpOrRedrawIsLostHoweverAPostMeetsTheLoopGoingToSleep) {
    constexpr int kRoundTrips = 20000;
    constexpr int kDrawnRoundTrips = 250;  // frames come at most every 16 ms
    constexpr auto kWatchdog = std::chrono::seconds(120);
    Pipe p;
    std::atomic<int> reads{0};
    Frames frames;
    App app;
    std::atomic<bool> watchdog{false};
    app.set_timer(std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog), [&] {
        {
            std::lock_guard lock(frames.m);
            watchdog = true;
        }
        frames.cv.notify_all();
        app.exit();
    });
    const auto started = std::chrono::steady_clock::now();
    std::thread worker([&] {
        // A varying pause before each post moves it across the loop's round.
        unsigned seed = 1;
        std::atomic<unsigned> spin{0};
        const auto pause = [&] {
            seed = seed * 1103515245u + 12345u;
            for (unsigned i = 0; i < (seed >> 16) % 2000; ++i) {
                spin.store(i, std::memory_order_relaxed);
            }
        };
        try {
            for (int i = 0; i < kRoundTrips && !watchdog; ++i) {
                pause();
                app.call_from_thread([] {});
            }
            for (int i = 1; i <= kDrawnRoundTrips && !watchdog; ++i) {
                pause();
                app.post([&frames, i] { frames.value = i; });
                std::unique_lock lock(frames.m);
                frames.cv.wait(lock, [&] { return frames.drawn >= i || watchdog; });
            }
            app.call_from_thread([&] { app.exit(); });
        } catch (const AppClosed&) {
        }
    });
    app.run(std::make_unique<FrameWitness>(p.fds[0], reads, frames));
    worker.join();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(watchdog) << "a round trip waited for the far-off timer";
    EXPECT_LT(took, kWatchdog / 4);
}

}  // namespace
}  // namespace velmora::tui
