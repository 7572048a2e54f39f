#pragma once
// The event loop's parts that know nothing of screens: the loop thread's identity, work
// posted from any thread (post, call_from_thread) behind a wake-up pipe, and timers on a
// clock a test may replace. The application waits on wake_fd() (and the terminal) with
// poll, then runs what is due.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "base/unique_fd.hpp"

namespace velmora::tui {

// Raised by call_from_thread when the loop has closed and can run nothing more.
class AppClosed : public std::runtime_error {
  public:
    AppClosed() : std::runtime_error("the application has closed") {}
};

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    EventLoop();  // the wake-up pipe; the constructing thread is the loop thread
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // --- the loop thread --------------------------------------------------------------
    void bind_to_current_thread() { loop_thread_ = std::this_thread::get_id(); }
    bool is_loop_thread() const { return std::this_thread::get_id() == loop_thread_.load(); }

    // --- work from any thread ---------------------------------------------------------
    // Queues fn for the loop thread; false (and fn dropped) once closed.
    bool post(std::function<void()> fn);
    // Runs fn on the loop thread and waits for its result (or exception); runs it at once
    // on the loop thread. Throws AppClosed when the loop has closed.
    template <class F>
    auto call_from_thread(F&& fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (is_loop_thread()) {
            return fn();
        }
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        std::future<R> result = task->get_future();
        // The queue holds the only reference: work dropped when the loop closes breaks the
        // promise, so a caller already waiting is released too.
        if (!post([task = std::move(task)]() { (*task)(); })) {
            throw AppClosed();
        }
        try {
            return result.get();
        } catch (const std::future_error&) {
            throw AppClosed();  // dropped unrun when the loop closed
        }
    }
    // Makes wake_fd() readable.
    void wake();
    // Readable when posted work waits or someone woke the loop.
    int wake_fd() const { return wake_.fd; }
    // Clears the wake-up (after poll).
    void drain_wake();
    // Clears the wake-up, then runs the work posted so far; true when there was any.
    bool run_posted();
    // How many posted functions have run so far, wherever they were run from (a caller that
    // serves work in a wait of its own still gets the frame the work asks for).
    std::uint64_t posted_runs() const { return runs_.load(std::memory_order_relaxed); }
    // Stops taking work; queued work is dropped (its callers get AppClosed); timers go.
    void close();

    // --- timers -------------------------------------------------------------------------
    TimerId set_timer(std::chrono::milliseconds delay, std::function<void()> fn);
    void cancel_timer(TimerId id);
    // Runs the timers due now; true when any ran.
    bool run_due_timers();
    // Milliseconds until the earliest timer is due (0 when overdue), -1 without timers.
    long ms_to_next_timer() const;
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
    // Replaces the clock (tests move time by hand).
    void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

  private:
    std::atomic<std::thread::id> loop_thread_;
    UniqueFd wake_;  // an eventfd: a counter, cheaper to make than a pipe
    std::mutex post_mutex_;
    std::deque<std::function<void()>> posted_;
    bool accepting_posts_ = true;
    std::atomic<std::uint64_t> runs_{0};

    struct Timer {
        Clock::time_point due;
        std::function<void()> fn;
    };
    std::map<TimerId, Timer> timers_;
    TimerId next_timer_ = 1;
    std::function<Clock::time_point()> clock_;
};

}  // namespace velmora::tui
