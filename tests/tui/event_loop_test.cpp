// The event loop on its own: work posted from other threads runs on the loop thread in
// order, call_from_thread returns results and exceptions, nothing runs after close, the
// wake-up pipe wakes a poll (and no post can slip past a loop going to sleep), and timers
// fall due on a clock the test moves.
#include "tui/event_loop.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Two workers hand work over at every moment of the loop's round, each post meeting the
// other's wherever it falls (before the wait, between the wait and taking the queue, while
// a batch runs). The loop sleeps in poll with a long time-out and nothing else to wake it:
// a single lost wake-up shows as a poll that timed out, far past the bound on the whole run.
TEST(EventLoop, NoPostSlipsPastTheLoopGoingToSleep) {
    constexpr int kWorkers = 2;
    constexpr int kRoundTrips = 10000;  // per worker
    constexpr int kIdleTimeoutMs = 30000;
    EventLoop loop;
    std::atomic<int> finished{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            unsigned seed = 7u + static_cast<unsigned>(w);
            std::atomic<unsigned> spin{0};
            try {
                for (int i = 0; i < kRoundTrips; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    for (unsigned k = 0; k < (seed >> 16) % 1000; ++k) {
                        spin.store(k, std::memory_order_relaxed);
                    }
                    if (i % 2 == 0) {
                        loop.call_from_thread([&] { ++ran; });
                    } else {
                        loop.post([&] { ++ran; });  // not waited for: the next post races it
                    }
                }
            } catch (const AppClosed&) {
            }
            loop.post([&] { ++finished; });
        });
    }
    const auto started = std::chrono::steady_clock::now();
    int timeouts = 0;
    while (finished.load() < kWorkers) {
        pollfd p{loop.wake_fd(), POLLIN, 0};
        if (poll(&p, 1, kIdleTimeoutMs) == 0) {
            ++timeouts;
            break;
        }
        loop.drain_wake();
        loop.run_posted();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (timeouts != 0) {
        loop.close();  // frees a worker waiting on a hand-over
    }
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(timeouts, 0) << "a post waited for the idle time-out";
    EXPECT_LT(took, std::chrono::milliseconds(kIdleTimeoutMs / 2));
    if (timeouts == 0) {
        EXPECT_EQ(ran.load(), kWorkers * kRoundTrips);
    }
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

TEST(EventLoop, ACallerAlreadyWaitingWhenTheLoopClosesIsReleased) {
    EventLoop loop;
    std::atomic<bool> closed{false};
    std::thread worker([&] {
        try {
            loop.call_from_thread([] { return 1; });
        } catch (const AppClosed&) {
            closed = true;
        }
    });
    while (!readable(loop.wake_fd())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop.close();  // its hand-over is dropped unrun
    for (int i = 0; i < 500 && !closed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed) << "still waiting for work that will never run";
    if (closed) {
        worker.join();
    } else {
        worker.detach();
    }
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
