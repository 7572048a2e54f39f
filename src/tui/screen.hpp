#pragma once
// Screens: the roots of widget trees on the application's stack. A screen owns its
// focus, its key handler (stage 2 of key handling) and its worker threads.
// ModalScreen<T> is drawn over the screen below and ends with a typed result.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tui/containers.hpp"
#include "tui/screen_host.hpp"
#include "tui/widget_root.hpp"

namespace velmora::tui {

class ScreenStack;

// The key to a screen's stack-only members: only the screen stack can make one.
class StackAccess {
    friend class ScreenStack;
    StackAccess() = default;
};

class Screen : public Vertical, public WidgetRoot {
  public:
    explicit Screen(WidgetOptions opts = {});
    ~Screen() override;

    // Called once when the screen is pushed (the application is reachable then).
    virtual void on_mount() {}
    // Called once when the screen leaves the stack, before its workers are joined:
    // release anything a worker may be waiting for.
    virtual void on_unmount() {}
    // Stage 2 of key handling; return true to consume the key.
    virtual bool on_key(const Key&) { return false; }
    virtual bool is_modal() const { return false; }
    // Used by the application when a screen leaves the stack: a modal that was never
    // answered gives its safe answer here (see ModalScreen::result_on_close).
    virtual void release_unanswered() {}

    // Called when the screen is the top screen again after the screens above it left.
    virtual void on_resume() {}
    // Whether the screen takes keys (the top of the stack): only then is its focus drawn.
    bool is_active() const override { return active_; }
    // On screens that ask for it, space presses the focused button as Enter does; elsewhere
    // a button's own key is Enter alone and space is left to the screen.
    void set_space_presses_buttons(bool on) { space_presses_buttons_ = on; }
    bool space_presses_buttons() const { return space_presses_buttons_; }

    // The application (throws std::logic_error before the screen is pushed).
    App& app() const;
    App* app_ptr() const { return host_ != nullptr ? &host_->application() : nullptr; }
    bool is_mounted() const { return host_ != nullptr; }
    ScreenHost* host() const override { return host_; }
    Screen& root_screen() override { return *this; }

    // --- focus --------------------------------------------------------------------
    Widget* focused() const override { return focused_; }
    // Focuses w (nullptr clears the focus); false when w is not a focus stop.
    bool set_focus(Widget* w) override;
    // Next / previous focus stop in build order, wrapping; false when there is none.
    bool focus_next();
    bool focus_previous();
    // The current focus stops in build order (hidden and disabled widgets skipped,
    // also inside hidden or disabled containers).
    std::vector<Widget*> focus_chain();
    // Moves the focus off a widget that has become hidden or disabled.
    void ensure_focus_valid() override;
    // The deepest shown widget at screen coordinates (nullptr outside).
    Widget* widget_at(int x, int y);

    // --- workers --------------------------------------------------------------------
    // Runs fn on a thread of its own. The thread is joined when the screen leaves the
    // stack (after on_unmount) or the application closes; meanwhile the UI thread keeps
    // running call_from_thread work, so a worker may finish its hand-overs.
    // An exception escaping fn is written to the developer console as a warning.
    void run_worker(std::function<void()> fn);
    // Set when the screen is leaving: long-running workers may check it and stop early.
    bool stop_requested() const { return stop_.load(); }
    bool workers_running() const;

    // --- held by the screen stack ---------------------------------------------------------
    // Puts the screen on an application's stack (again): reachable, not stopping.
    void attach(StackAccess, ScreenHost* host) {
        host_ = host;
        stop_ = false;
    }
    void set_active(StackAccess, bool active) { active_ = active; }
    void request_stop(StackAccess) { stop_ = true; }
    // Joins the worker threads (after they have finished, or waits for them).
    void join_workers(StackAccess) { join_workers(); }

  private:
    void join_workers();
    void find_all_focusable(Widget& w, std::vector<Widget*>& out);
    void collect_stops(Widget& w, std::vector<Widget*>& out);

    ScreenHost* host_ = nullptr;
    Widget* focused_ = nullptr;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    std::atomic<bool> stop_{false};
    bool active_ = true;
    bool space_presses_buttons_ = false;
};

// Type-erased part of modal screens: centred over the screen below.
class ModalBase : public Screen {
  public:
    explicit ModalBase(WidgetOptions opts = {});
    bool is_modal() const override { return true; }
    void layout_centered(const Rect& area);
    void render_modal(Canvas& canvas);

  protected:
    // Removes this modal from the stack (the completion callback runs after).
    void close_self();
    bool answered_ = false;
};

template <class T>
class ModalScreen : public ModalBase {
  public:
    using result_type = T;
    using ModalBase::ModalBase;

    // Ends the dialog: pops it and hands the result to the completion callback, once.
    // Later calls are ignored.
    void dismiss(T result) {
        if (answered_) {
            return;
        }
        answered_ = true;
        auto done = std::move(done_);
        close_self();
        if (done) {
            done(std::move(result));
        }
    }

    // The answer given when the dialog leaves the stack unanswered (closed by the
    // application or popped by someone else). nullopt: no answer, the callback is not called.
    virtual std::optional<T> result_on_close() { return std::nullopt; }

    void set_completion(std::function<void(T)> done) { done_ = std::move(done); }

    void release_unanswered() override {
        if (!answered_) {
            answered_ = true;
            if (auto r = result_on_close(); r && done_) {
                auto done = std::move(done_);
                done(std::move(*r));
            }
        }
    }

  private:
    std::function<void(T)> done_;
};

}  // namespace velmora::tui
