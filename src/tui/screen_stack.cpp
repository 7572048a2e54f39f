/*
 * Moves screens between two lists: stack_ holds the live ones, retired_ those that have left but
 * may still have threads running. Apart from discard(), each way off the stack goes through
 * retire(), which runs the leaving hooks but joins nothing. Joining and destroying happen in
 * collect_retired(), so a screen can be removed from inside its own callback and still exist when
 * the call returns. Here only close() collects by itself; after pop(), switch_top() or remove()
 * the owner has to call it.
 */
#include "tui/screen_stack.hpp"

#include <poll.h>

#include <string>

namespace velmora::tui {

ScreenStack::ScreenStack(ScreenHost* host, EventLoop& loop, Warn warn)
    : host_(host), loop_(loop), warn_(std::move(warn)) {
    auto base = std::make_unique<Screen>();
    base->attach(StackAccess{}, host_);
    stack_.push_back(std::move(base));
}

ScreenStack::~ScreenStack() {
    discard();
}

void ScreenStack::discard() {
    stack_.clear();
    retired_.clear();
}

Screen& ScreenStack::push(std::unique_ptr<Screen> screen) {
    Screen& s = *screen;
    // The stack is empty after close() or discard(), and top() must not be called then.
    if (!stack_.empty()) {
        top().set_active(StackAccess{}, false);
    }
    stack_.push_back(std::move(screen));
    // Must precede on_mount(), which may call app(); that throws while no host is set.
    s.attach(StackAccess{}, host_);
    s.set_active(StackAccess{}, true);
    s.on_mount();
    if (s.focused() == nullptr) {
        s.focus_next();
    }
    return s;
}

void ScreenStack::pop() {
    if (stack_.size() <= 1) {
        return;
    }
    // Taken off the stack before retire(), so hooks that look at the stack no longer find this
    // screen.
    std::unique_ptr<Screen> s = std::move(stack_.back());
    stack_.pop_back();
    retire(std::move(s));
    if (stack_.size() > 1) {
        resume_top();
    }
}

Screen& ScreenStack::switch_top(std::unique_ptr<Screen> screen) {
    if (stack_.size() > 1) {
        std::unique_ptr<Screen> s = std::move(stack_.back());
        stack_.pop_back();
        retire(std::move(s));
    }
    return push(std::move(screen));
}

bool ScreenStack::remove(Screen* screen) {
    // Starts above the base screen, which is therefore reported as not found.
    for (std::size_t i = 1; i < stack_.size(); ++i) {
        if (stack_[i].get() != screen) {
            continue;
        }
        // Worked out before the erase changes the size: with three screens, index 2 is the top.
        // Removing a lower screen leaves the active one alone, so nothing is resumed.
        const bool was_top = i + 1 == stack_.size();
        std::unique_ptr<Screen> s = std::move(stack_[i]);
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
        retire(std::move(s));
        if (was_top && stack_.size() > 1) {
            resume_top();
        }
        return true;
    }
    return false;
}

void ScreenStack::close() {
    // The base screen leaves last, so work handed over meanwhile still finds a screen.
    while (stack_.size() > 1) {
        std::unique_ptr<Screen> s = std::move(stack_.back());
        stack_.pop_back();
        retire(std::move(s));
        collect_retired();
    }
    if (!stack_.empty()) {
        std::unique_ptr<Screen> base = std::move(stack_.front());
        stack_.clear();
        retire(std::move(base));
        collect_retired();
    }
}

std::vector<Screen*> ScreenStack::screens() const {
    std::vector<Screen*> out;
    out.reserve(stack_.size());
    for (const auto& s : stack_) {
        out.push_back(s.get());
    }
    return out;
}

void ScreenStack::retire(std::unique_ptr<Screen> screen) {
    screen->release_unanswered();
    // Set before on_unmount(), so a worker released by that hook already finds the stop flag
    // raised.
    screen->request_stop(StackAccess{});
    try {
        screen->on_unmount();
    } catch (const std::exception& e) {
        warn("on_unmount", e);
    }
    retired_.push_back(std::move(screen));
}

void ScreenStack::resume_top() {
    Screen& s = top();
    s.set_active(StackAccess{}, true);
    try {
        s.on_resume();
    } catch (const std::exception& e) {
        warn("on_resume", e);
    }
}

void ScreenStack::collect_retired() {
    // Posted work run below may retire further screens; they are picked up by the same loop.
    while (!retired_.empty()) {
        std::unique_ptr<Screen> s = std::move(retired_.back());
        retired_.pop_back();
        // Keep serving hand-overs while the screen's workers finish, so a worker blocked
        // in call_from_thread can reach its end.
        while (s->workers_running()) {
            pollfd fd{loop_.wake_fd(), POLLIN, 0};
            // The 100 ms limit makes the done flags be checked again even when no wake arrives, as
            // with workers that have no host.
            poll(&fd, 1, 100);
            loop_.drain_wake();
            loop_.run_posted();
        }
        s->join_workers(StackAccess{});
        s.reset();
    }
}

void ScreenStack::warn(std::string_view what, const std::exception& e) const {
    if (warn_) {
        warn_(std::string(what) + " failed: " + e.what());
    }
}

}  // namespace velmora::tui
