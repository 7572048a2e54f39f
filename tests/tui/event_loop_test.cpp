// The event loop on its own: work posted from other threads runs on the loop thread in
// order, call_from_thread returns results and exceptions, nothing runs after close, the
// wake-up pipe wakes a poll, and timers fall due on a clock the test moves.
#include "tui/event_loop.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::tui {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a check without waiting. The event bits are tested as well,
    // because poll also counts a descriptor that only reports an error or hang-up.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Serves posted work on this (the loop) thread until done holds.
template <class F>
void serve_until(EventLoop& loop, F done) {
    while (!done()) {
        pollfd p{loop.wake_fd(), POLLIN, 0};
        // The timeout lets done be tested again even when no wake-up arrives.
        poll(&p, 1, 50);
        // Drained before the work runs: a post that comes in between makes the pipe readable
        // again, while draining afterwards could swallow the wake-up for work still queued.
        loop.drain_wake();
        loop.run_posted();
    }
}

TEST(EventLoop, PostedWorkRunsOnTheLoopThreadInOrderAndWakesIt) {
    EventLoop loop;
    EXPECT_FALSE(readable(loop.wake_fd()));
    std::vector<int> ran;
    std::vector<bool> on_loop;
    std::thread other([&] {
        EXPECT_FALSE(loop.is_loop_thread());
        for (int i = 0; i < 3; ++i) {
            // The index is copied because the work runs only after this loop has ended.
            loop.post([&, i] {
                ran.push_back(i);
                on_loop.push_back(loop.is_loop_thread());
            });
        }
    });
    other.join();
    EXPECT_TRUE(readable(loop.wake_fd()));
    // One drain clears the wake-ups of all three posts, yet the work itself stays queued until
    // run_posted.
    loop.drain_wake();
    EXPECT_FALSE(readable(loop.wake_fd()));
    EXPECT_TRUE(loop.run_posted());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(on_loop, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(loop.run_posted()) << "nothing left";
}

TEST(EventLoop, CallFromThreadReturnsResultsAndExceptionsAndRunsAtOnceOnTheLoop) {
    EventLoop loop;
    // Waiting here would hang, as this is the thread that would have to serve the call.
    EXPECT_EQ(loop.call_from_thread([] { return 7; }), 7) << "on the loop thread: at once";
    int result = 0;
    std::string error;
    bool finished = false;
    std::thread worker([&] {
        result = loop.call_from_thread([&] { return loop.is_loop_thread() ? 42 : -1; });
        try {
            // The explicit return type makes this a call with a result; a lambda that only throws
            // would return void.
            loop.call_from_thread([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // Posted instead of set directly, so the flag is written and read on the loop thread
        // alone, after both calls are done.
        loop.post([&] { finished = true; });
    });
    // Serving must come before the join: the worker blocks in its calls until this thread runs
    // them.
    serve_until(loop, [&] { return finished; });
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(error, "boom");
}

TEST(EventLoop, AfterCloseNothingRunsAndWaitingCallersAreReleased) {
    EventLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    // A zero delay makes the timer due at once, so only the close can keep it from firing.
    loop.set_timer(std::chrono::milliseconds(0), [&] { ran = true; });
    loop.close();
    EXPECT_FALSE(loop.run_posted());
    EXPECT_FALSE(loop.run_due_timers());
    EXPECT_FALSE(ran) << "queued work and timers are dropped";
    EXPECT_FALSE(loop.post([] {}));
    bool closed = false;
    std::thread worker([&] {
        try {
            // Called from another thread once the loop is closed, this throws AppClosed and does
            // not wait for a result that cannot come.
            loop.call_from_thread([] { return 1; });
        } catch (const AppClosed&) {
            closed = true;
        }
    });
    worker.join();
    EXPECT_TRUE(closed);
}

TEST(EventLoop, TimersFallDueOnTheClockAndCanBeCancelled) {
    EventLoop loop;
    auto now = EventLoop::Clock::now();
    // The clock reads the local variable by reference, so adding to it moves time without
    // sleeping. It is set before the timers, whose due times count from it.
    loop.set_clock([&] { return now; });
    EXPECT_EQ(loop.ms_to_next_timer(), -1);
    std::vector<std::string> fired;
    // Set out of due order on purpose: the order of firing must follow the due time, not the order
    // of creation.
    loop.set_timer(std::chrono::milliseconds(300), [&] { fired.push_back("late"); });
    const auto early =
        loop.set_timer(std::chrono::milliseconds(100), [&] { fired.push_back("early"); });
    loop.set_timer(std::chrono::milliseconds(200), [&] { fired.push_back("middle"); });
    EXPECT_EQ(loop.ms_to_next_timer(), 100);
    EXPECT_FALSE(loop.run_due_timers());
    loop.cancel_timer(early);
    EXPECT_EQ(loop.ms_to_next_timer(), 200);
    // At 250 ms the timer for 200 is overdue, the one for 300 is not, and the cancelled one stays
    // silent.
    now += std::chrono::milliseconds(250);
    // An overdue timer gives 0, not a negative number, since -1 means that there is no timer.
    EXPECT_EQ(loop.ms_to_next_timer(), 0) << "overdue";
    EXPECT_TRUE(loop.run_due_timers());
    EXPECT_EQ(fired, (std::vector<std::string>{"middle"}));
    now += std::chrono::milliseconds(100);
    EXPECT_TRUE(loop.run_due_timers());
    EXPECT_EQ(fired, (std::vector<std::string>{"middle", "late"}));
    EXPECT_EQ(loop.ms_to_next_timer(), -1);
}

}  // namespace
}  // namespace velmora::tui
