// Hand-overs between threads: call_from_thread waits for the UI thread and keeps order,
// runs at once on the UI thread, and fails cleanly after the app has closed; workers are
// joined when their screen leaves, while the UI thread keeps serving their hand-overs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

class WorkScreen : public Screen {
  public:
    WorkScreen() { add<Log>(WidgetOptions{.id = "log"}); }
};

TEST(ThreadsTest, CallFromThreadFromAWorkerAppliesUpdatesInOrder) {
    App app;
    Pilot pilot(app);
    auto& screen = app.push_screen(std::make_unique<WorkScreen>());
    auto& log = pilot.query<Log>("log");
    std::atomic<bool> done{false};
    std::atomic<bool> wrong_thread{false};
    screen.run_worker([&] {
        for (int i = 0; i < 200; ++i) {
            const int seen = app.call_from_thread([&, i] {
                if (!app.is_ui_thread()) {
                    wrong_thread = true;
                }
                log.write_line("line " + std::to_string(i));
                return static_cast<int>(log.line_count());
            });
            // The update is on the screen before the worker goes on.
            if (seen != i + 1) {
                wrong_thread = true;
            }
        }
        EXPECT_FALSE(app.is_ui_thread());
        done = true;
    });
    ASSERT_TRUE(pilot.wait_until([&] { return done.load(); }));
    EXPECT_FALSE(wrong_thread.load());
    ASSERT_EQ(log.line_count(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(log.lines()[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    }
}

TEST(ThreadsTest, CallFromThreadOnTheUiThreadRunsAtOnceAndPassesExceptions) {
    App app;
    Pilot pilot(app);
    EXPECT_TRUE(app.is_ui_thread());
    EXPECT_EQ(app.call_from_thread([] { return 7; }), 7);
    std::thread t([&] {
        EXPECT_THROW(app.call_from_thread([]() -> int { throw std::runtime_error("boom"); }),
                     std::runtime_error);
    });
    // The thread blocks until the UI thread has run its call.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        t.join();
        joined = true;
    });
    EXPECT_TRUE(pilot.wait_until([&] { return joined.load(); }));
    joiner.join();
}

TEST(ThreadsTest, CallFromThreadAfterCloseThrowsAppClosed) {
    App app;
    { Pilot pilot(app); }
    std::thread t([&] { EXPECT_THROW(app.call_from_thread([] { return 1; }), AppClosed); });
    t.join();
    EXPECT_FALSE(app.post([] {}));
}

TEST(ThreadsTest, PoppingAScreenJoinsItsWorkerWhileServingItsHandOvers) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<WorkScreen>());  // stays below
    auto& top = app.push_screen(std::make_unique<WorkScreen>());
    std::atomic<bool> release{false};
    std::atomic<int> handed{0};
    top.run_worker([&] {
        while (!release.load()) {
            std::this_thread::yield();
        }
        // Still allowed after the screen has left the stack: the UI thread serves it.
        for (int i = 0; i < 5; ++i) {
            app.call_from_thread([&] { ++handed; });
        }
    });
    app.add_shutdown_hook([] {});
    EXPECT_TRUE(top.workers_running());
    release = true;
    app.pop_screen();
    pilot.settle();  // collects the popped screen: joins after the five hand-overs
    EXPECT_EQ(handed.load(), 5);
    EXPECT_EQ(app.screen_stack().size(), 2u);
}

TEST(ThreadsTest, ShutdownHooksReleaseAWaitingWorkerBeforeTheJoin) {
    App app;
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    std::promise<bool> answer;
    {
        Pilot pilot(app);
        auto& s = app.push_screen(std::make_unique<WorkScreen>());
        auto fut = answer.get_future().share();
        s.run_worker([&, fut] {
            released = fut.get();
            finished = true;
        });
        app.add_shutdown_hook([&] { answer.set_value(true); });
        EXPECT_FALSE(finished.load());
    }
    EXPECT_TRUE(released.load());
    EXPECT_TRUE(finished.load());
}

// A terminal that reports when it is given back.
class WatchedTerminal : public FakeTerminal {
  public:
    explicit WatchedTerminal(std::atomic<bool>& released) : released_(released) {}
    ~WatchedTerminal() override { released_ = true; }

  private:
    std::atomic<bool>& released_;
};

TEST(ThreadsTest, TheTerminalIsGivenBackBeforeWaitingForWorkers) {
    // A worker still inside a slow child process must not keep the user's shell hidden.
    App app;
    std::atomic<bool> released{false};
    std::atomic<bool> released_while_working{false};
    app.push_screen(std::make_unique<WorkScreen>()).run_worker([&] {
        app.post([&] { app.exit(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!released && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        released_while_working = released.load();
    });
    app.run(std::make_unique<WatchedTerminal>(released));
    EXPECT_TRUE(released_while_working.load());
}

TEST(ThreadsTest, TimersRunWhenDueAndCanBeCancelled) {
    App app;
    Pilot pilot(app);
    std::vector<int> fired;
    app.set_timer(std::chrono::milliseconds(100), [&] { fired.push_back(1); });
    const auto id = app.set_timer(std::chrono::milliseconds(50), [&] { fired.push_back(2); });
    app.set_timer(std::chrono::milliseconds(300), [&] { fired.push_back(3); });
    pilot.advance(std::chrono::milliseconds(40));
    app.cancel_timer(id);
    pilot.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(fired, std::vector<int>{1});
    pilot.advance(std::chrono::seconds(1));
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace velmora::tui
