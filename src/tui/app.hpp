#pragma once
// The application: one UI thread running a loop over terminal input and the event loop's
// wake-up pipe and timers (EventLoop), the screens (ScreenStack), application-wide
// bindings, the stylesheet, notifications and the developer console.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tui/console.hpp"
#include "tui/event_loop.hpp"
#include "tui/screen.hpp"
#include "tui/screen_host.hpp"
#include "tui/screen_stack.hpp"
#include "tui/style.hpp"
#include "tui/terminal.hpp"
#include "tui/toast.hpp"

namespace velmora::tui {

class Pilot;

// Below this size a screen is not drawn: a one-line notice takes its place.
inline constexpr Size kMinimumSize{40, 12};
inline constexpr const char* kTooSmallNotice = "Terminal too small";
// Below this height every screen carries the class "-short", so a stylesheet can tighten
// margins and padding until everything fits at the minimum size.
inline constexpr int kCompactHeight = 20;
inline constexpr const char* kCompactClass = "-short";

class App : public ScreenHost {
  public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    App();
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- settings -------------------------------------------------------------------
    void set_title(std::string title) { title_ = std::move(title); }
    const std::string& title() const { return title_; }
    // Adds the rules of a stylesheet file; StyleError names the file and line of a bad
    // rule, or says the file cannot be read.
    void load_stylesheet(const std::filesystem::path& path);
    // The text of a stylesheet file; StyleError says the file cannot be read.
    static std::string read_stylesheet(const std::filesystem::path& path);
    void add_stylesheet(std::string_view css, std::string_view source = "stylesheet");
    // Adds a stylesheet compiled into the program (compiled_styles.hpp).
    void add_stylesheet(const StyleTables& compiled);
    // Replaces every rule added so far by those of css (the toolkit's own base rules stay);
    // on StyleError nothing changes. The next frame is drawn with the new rules.
    void replace_stylesheet(std::string_view css, std::string_view source = "stylesheet");
    const Stylesheet& stylesheet() const override { return stylesheet_; }
    // Application-wide bindings: the last stage of key handling.
    void bind(std::string_view keys, std::string action, std::string description,
              std::function<void()> run);
    const std::vector<Binding>& bindings() const { return bindings_; }

    // Called once when the loop starts (the stack then holds only the empty base screen).
    virtual void on_mount() {}
    // Called once, right after the first frame has reached the terminal: start-up work
    // that need not delay the first sight of the program goes here.
    virtual void on_first_frame() {}

    // --- running ----------------------------------------------------------------------
    // Runs on the real terminal (ncursesw) until exit(); the terminal is restored on
    // every way out (return, exception, SIGTERM/SIGHUP/SIGINT).
    void run();
    void run(std::unique_ptr<Terminal> terminal);
    // Ends the loop after the current event.
    void exit() { exit_requested_ = true; }
    bool is_running() const { return started_ && !closed_; }
    // True once the first frame has been drawn (on_first_frame has run or is running).
    bool first_frame_drawn() const { return first_frame_drawn_; }
    // True from exit until the application has closed (shutdown hooks run then).
    bool is_closing() const { return closing_; }
    // Run when the application closes, before screens are removed and workers joined:
    // release anything a worker may wait for.
    void add_shutdown_hook(std::function<void()> hook);

    // --- screens -------------------------------------------------------------------------
    Screen& push_screen(std::unique_ptr<Screen> screen);
    // Pushes a modal screen; on_result receives its result once when it is dismissed.
    template <class S, class F>
    S& push_screen(std::unique_ptr<S> screen, F&& on_result) requires requires {
        typename S::result_type;
    }
    {
        using T = typename S::result_type;
        screen->set_completion(std::function<void(T)>(std::forward<F>(on_result)));
        S& ref = *screen;
        push_screen(std::unique_ptr<Screen>(std::move(screen)));
        return ref;
    }
    // Removes the top screen; when only the base screen is left, the application exits.
    void pop_screen();
    // Replaces the top screen.
    Screen& switch_screen(std::unique_ptr<Screen> screen);
    // Removes a given screen wherever it is on the stack.
    void remove_screen(Screen* screen) override;
    // Bottom (the empty base screen) to top.
    std::vector<Screen*> screen_stack() const { return screens_.screens(); }
    Screen& screen() const { return screens_.top(); }
    // The terminal's current size ({0, 0} before the loop has started).
    Size terminal_size() const { return terminal_ ? terminal_->size() : Size{}; }
    // Whether faint text shows as such on this terminal (see Terminal::has_dim).
    bool terminal_has_dim() const { return !terminal_ || terminal_->has_dim(); }
    // True while the terminal is below kMinimumSize (only a notice is drawn then).
    bool too_small() const;
    Widget* focused() const { return screen().focused(); }
    template <class W = Widget>
    W& query_one(std::string_view id) {
        return screen().query_one<W>(id);
    }

    // --- threads and time ---------------------------------------------------------------
    bool is_ui_thread() const { return loop_.is_loop_thread(); }
    // Queues fn to run on the UI thread; callable from any thread. False (and fn dropped)
    // once the application has closed.
    bool post(std::function<void()> fn) { return loop_.post(std::move(fn)); }
    // Runs fn on the UI thread and waits for its result (or exception). Runs fn at once
    // when called on the UI thread. Throws AppClosed when the application has closed.
    template <class F>
    auto call_from_thread(F&& fn) -> std::invoke_result_t<F&> {
        return loop_.call_from_thread(std::forward<F>(fn));
    }
    // Wakes the loop (e.g. after a worker has finished).
    void wake() override { loop_.wake(); }
    // Runs fn on the UI thread after a delay; cancel_timer before that stops it.
    TimerId set_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
        return loop_.set_timer(delay, std::move(fn));
    }
    void cancel_timer(TimerId id) { loop_.cancel_timer(id); }
    Clock::time_point now() const { return loop_.now(); }

    // --- notifications and the developer console ------------------------------------------
    // A transient message in the bottom-right corner, removed after timeout.
    void notify(std::string message, std::string title = {},
                Severity severity = Severity::information,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    struct Notification {
        std::uint64_t serial;
        std::string message;
        std::string title;
        Severity severity;
    };
    const std::vector<Notification>& notifications() const { return notifications_; }

    void log_info(std::string_view message) { console_.info(message); }
    void log_warning(std::string_view message) override { console_.warning(message); }
    App& application() override { return *this; }
    const DevConsole& console() const { return console_; }

  private:
    friend class Pilot;

    // The loop in steps, shared by run() and the test driver.
    void start(std::unique_ptr<Terminal> terminal);
    // One round: draw if needed, wait (when block) for input, posted work or a timer,
    // then handle all of them. Returns true when anything was handled.
    bool step(bool block);
    void finish();
    void handle(const InputEvent& e);
    void dispatch_key(const Key& key);
    void dispatch_mouse(const MouseEvent& m);
    Canvas render_frame(Size size);
    void draw_now();
    // The overlay layer: the notifications' toasts, newest at the bottom-right.
    void draw_notifications(Canvas& canvas);
    int poll_timeout_ms(bool block) const;

    std::string title_;
    Stylesheet stylesheet_;
    std::vector<Binding> bindings_;
    std::unique_ptr<Terminal> terminal_;
    EventLoop loop_;  // its thread is set again when the loop starts
    ScreenStack screens_{this, loop_, [this](std::string_view w) { log_warning(w); }};
    bool started_ = false;
    std::atomic<bool> closing_{false};  // read by workers
    std::atomic<bool> closed_{false};
    std::atomic<bool> exit_requested_{false};
    bool dirty_ = true;
    bool first_frame_drawn_ = false;
    Clock::time_point last_draw_{};
    std::vector<std::function<void()>> shutdown_hooks_;

    std::vector<Notification> notifications_;
    std::map<std::uint64_t, std::unique_ptr<Toast>> toasts_;  // by serial
    std::uint64_t next_notification_ = 1;
    DevConsole console_;
};

}  // namespace velmora::tui
