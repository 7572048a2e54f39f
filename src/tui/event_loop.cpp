#include "tui/event_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace velmora::tui {

std::array<int, 2> EventLoop::make_pipe() {
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return fds;
}

EventLoop::EventLoop() : EventLoop(make_pipe()) {}

EventLoop::EventLoop(std::array<int, 2> pipe)
    : loop_thread_(std::this_thread::get_id()), wake_read_(pipe[0]), wake_write_(pipe[1]) {}

bool EventLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(post_mutex_);
        if (!accepting_posts_) {
            return false;
        }
        posted_.push_back(std::move(fn));
    }
    wake();
    return true;
}

void EventLoop::wake() {
    const char c = 1;
    // A full pipe already means "wake up"; nothing to do on EAGAIN.
    [[maybe_unused]] const ssize_t r = write(wake_write_.fd, &c, 1);
}

void EventLoop::drain_wake() {
    char buf[256];
    while (read(wake_read_.fd, buf, sizeof buf) > 0) {
    }
}

bool EventLoop::run_posted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(post_mutex_);
        batch.swap(posted_);
    }
    for (auto& fn : batch) {
        fn();
    }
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
    const long ms =
        static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(due - now()).count());
    return std::max(0L, ms);
}

}  // namespace velmora::tui
