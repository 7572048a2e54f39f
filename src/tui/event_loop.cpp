#include "tui/event_loop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace velmora::tui {

EventLoop::EventLoop()
    : loop_thread_(std::this_thread::get_id()), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_.fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

// The wake-up discipline: a post that finds the queue empty makes wake_fd() readable, and
// the loop resets wake_fd() under the queue's mutex just before it takes the whole queue.
// Whatever a post meets (the loop about to sleep, between its wait and taking the queue,
// running a batch), either its work is in the batch taken or wake_fd() is readable after
// it: no post can be left waiting in the queue while the loop sleeps.
bool EventLoop::post(std::function<void()> fn) {
    bool was_empty = false;
    {
        std::lock_guard lock(post_mutex_);
        if (!accepting_posts_) {
            return false;
        }
        was_empty = posted_.empty();
        posted_.push_back(std::move(fn));
    }
    if (was_empty) {
        wake();
    }
    return true;
}

void EventLoop::wake() {
    const std::uint64_t one = 1;
    // A counter at its limit already means "wake up"; nothing to do on EAGAIN.
    [[maybe_unused]] const ssize_t r = write(wake_.fd, &one, sizeof one);
}

void EventLoop::drain_wake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = read(wake_.fd, &count, sizeof count);  // resets it
}

bool EventLoop::run_posted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(post_mutex_);
        drain_wake();  // before taking the queue: a later post finds it empty and wakes again
        batch.swap(posted_);
    }
    for (auto& fn : batch) {
        fn();
    }
    runs_.fetch_add(batch.size(), std::memory_order_relaxed);
    return !batch.empty();
}

void EventLoop::close() {
    {
        std::lock_guard lock(post_mutex_);
        accepting_posts_ = false;
        posted_.clear();
    }
    timers_.clear();
}

EventLoop::TimerId EventLoop::set_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
    const TimerId id = next_timer_++;
    timers_[id] = Timer{now() + delay, std::move(fn)};
    return id;
}

void EventLoop::cancel_timer(TimerId id) {
    timers_.erase(id);
}

bool EventLoop::run_due_timers() {
    const auto t = now();
    // Ids are collected first because a callback may add or cancel timers while the map is being
    // walked. Those due run in order of creation, not of due time.
    std::vector<TimerId> due;
    for (const auto& [id, timer] : timers_) {
        if (timer.due <= t) {
            due.push_back(id);
        }
    }
    for (TimerId id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) {
            continue;  // cancelled by an earlier timer
        }
        auto fn = std::move(it->second.fn);
        // Erased before the call, so the callback can set timers freely and this one cannot run
        // twice.
        timers_.erase(it);
        fn();
    }
    return !due.empty();
}

long EventLoop::ms_to_next_timer() const {
    if (timers_.empty()) {
        return -1;
    }
    auto due = timers_.begin()->second.due;
    for (const auto& [id, t] : timers_) {
        due = std::min(due, t.due);
    }
    // Rounded up: 2.3 ms left gives 3, whereas 2 would wake the loop before the timer is due.
    const long ms =
        static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(due - now()).count());
    return std::max(0L, ms);
}

}  // namespace velmora::tui
