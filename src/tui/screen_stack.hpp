#pragma once
// The stack of screens, bottom to top, above an empty base screen that never leaves until
// close(). A screen that leaves is retired at once (its unanswered question released, its
// stop flag set, on_unmount called) and collected later, outside the caller's frame:
// collect_retired() joins its workers while it keeps serving the event loop's hand-overs,
// so a worker blocked in call_from_thread can reach its end. Only the top screen is
// active (shows its focus). Deciding when the application ends is the owner's business.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tui/event_loop.hpp"
#include "tui/screen.hpp"

namespace velmora::tui {

class ScreenStack {
  public:
    using Warn = std::function<void(std::string_view)>;

    // host: the application the screens reach through Screen::app() (may be null when the
    // stack is used on its own); loop: served while retired screens' workers finish; warn:
    // where failures of on_resume and on_unmount are reported.
    ScreenStack(ScreenHost* host, EventLoop& loop, Warn warn);
    ~ScreenStack();
    ScreenStack(const ScreenStack&) = delete;
    ScreenStack& operator=(const ScreenStack&) = delete;

    // Puts a screen on top and mounts it (on_mount, then the first focus stop when it
    // focused nothing itself).
    Screen& push(std::unique_ptr<Screen> screen);
    // Retires the top screen; the base screen never leaves this way. The screen below is
    // resumed unless only the base is left.
    void pop();
    // Retires the top screen (never the base) and pushes another in its place.
    Screen& switch_top(std::unique_ptr<Screen> screen);
    // Retires a screen above the base wherever it is; false when it is not on the stack.
    bool remove(Screen* screen);
    // Retires every screen, top first and the base last, each collected before the next
    // leaves (screens pushed meanwhile leave too). The stack is empty afterwards.
    void close();
    // Joins the workers of the screens retired so far and destroys them.
    void collect_retired();
    // Last resort when close() could not run: destroys every screen without retiring it
    // (a screen's destructor still joins its workers).
    void discard();

    bool empty() const { return stack_.empty(); }
    std::size_t size() const { return stack_.size(); }
    Screen& top() const { return *stack_.back(); }
    Screen& at(std::size_t i) const { return *stack_[i]; }
    // Bottom (the base screen) to top.
    std::vector<Screen*> screens() const;

  private:
    void retire(std::unique_ptr<Screen> screen);
    void resume_top();
    void warn(std::string_view what, const std::exception& e) const;

    ScreenHost* host_;
    EventLoop& loop_;
    Warn warn_;
    std::vector<std::unique_ptr<Screen>> stack_;
    std::vector<std::unique_ptr<Screen>> retired_;
};

}  // namespace velmora::tui
