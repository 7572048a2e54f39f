#include "tui/app.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tui/compiled_styles.hpp"
#include "tui/key_help.hpp"
#include "tui/ncurses_terminal.hpp"
#include "tui/startup_trace.hpp"

namespace velmora::tui {

namespace {

// The one rule every screen relies on, always present under the loaded stylesheet.
constexpr char kBaseRules[] = R"css(
.hidden { display: none; }
Toast { border: round blue; padding: 0 1; width: 42; }
Toast.-warning { border: double yellow; }
Toast.-error { border: heavy red; }
Toast .toast-title { text-style: bold; }
)css";
constinit const auto kBaseStyles = compile_styles<kBaseRules>();

// Frames are drawn at most this often while work streams in; keys are never delayed more.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

// Opens the key help for the screen in front, or closes it when it is the one in front.
void toggle_key_help(App& app) {
    if (dynamic_cast<KeyHelpScreen*>(&app.screen()) != nullptr) {
        app.pop_screen();
        return;
    }
    app.push_screen(std::make_unique<KeyHelpScreen>(app.screen().bindings(), app.bindings()));
}

}  // namespace

App::App() {
    stylesheet_.add(kBaseStyles.tables());
}

void App::replace_stylesheet(std::string_view css, std::string_view source) {
    Stylesheet fresh;
    fresh.add(kBaseStyles.tables());
    fresh.parse(css, source);
    stylesheet_ = std::move(fresh);
    dirty_ = true;
}

App::~App() {
    // Screens (and their worker threads) go before the wake-up pipe they may write to.
    try {
        if (!closed_) {
            // Never run (or run() failed twice): screens leave and workers are joined
            // properly, but the hooks are skipped, as a subclass's members are gone by now.
            shutdown_hooks_.clear();
            finish();
        }
    } catch (...) {
    }
    screens_.discard();
}

std::string App::read_stylesheet(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw StyleError(path.string() + ": cannot read the stylesheet");
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void App::load_stylesheet(const std::filesystem::path& path) {
    add_stylesheet(read_stylesheet(path), path.filename().string());
}

void App::add_stylesheet(std::string_view css, std::string_view source) {
    stylesheet_.parse(css, source);
}

void App::add_stylesheet(const StyleTables& compiled) {
    stylesheet_.add(compiled);
}

void App::bind(std::string_view keys, std::string action, std::string description,
               std::function<void()> run) {
    for (auto& k : split_key_list(keys)) {
        bindings_.push_back(Binding{k, action, description, run});
    }
}

void App::add_shutdown_hook(std::function<void()> hook) {
    shutdown_hooks_.push_back(std::move(hook));
}

// --- running ------------------------------------------------------------------------------

void App::run() {
    run(make_ncurses_terminal());
}

void App::run(std::unique_ptr<Terminal> terminal) {
    start(std::move(terminal));
    try {
        while (!exit_requested_) {
            step(true);
        }
    } catch (...) {
        terminal_.reset();  // restore the terminal first: the user must see the error
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
}

void App::start(std::unique_ptr<Terminal> terminal) {
    terminal_ = std::move(terminal);
    loop_.bind_to_current_thread();
    started_ = true;
    dirty_ = true;
    on_mount();
}

int App::poll_timeout_ms(bool block) const {
    if (!block || exit_requested_) {
        return 0;
    }
    long wait = -1;
    const auto consider = [&](std::chrono::nanoseconds d) {
        long ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
        ms = std::max(0L, ms);
        wait = wait < 0 ? ms : std::min(wait, ms);
    };
    if (const long timer = loop_.ms_to_next_timer(); timer >= 0) {
        consider(std::chrono::milliseconds(timer));
    }
    if (dirty_) {
        consider(last_draw_ + kFrameInterval - Clock::now());
    }
    return static_cast<int>(std::min(wait, 60L * 60 * 1000));
}

bool App::step(bool block) {
    if (dirty_ && terminal_ && Clock::now() - last_draw_ >= kFrameInterval) {
        draw_now();
    }
    pollfd fds[2];
    int n = 0;
    fds[n++] = pollfd{loop_.wake_fd(), POLLIN, 0};
    const int term_fd = terminal_ ? terminal_->input_fd() : -1;
    if (term_fd >= 0) {
        fds[n++] = pollfd{term_fd, POLLIN, 0};
    }
    const int timeout = poll_timeout_ms(block);
    if (timeout != 0) {
        // EINTR (e.g. SIGWINCH) only ends the wait early; the events are read below.
        poll(fds, static_cast<nfds_t>(n), timeout);
    } else if (term_fd >= 0) {
        poll(fds, static_cast<nfds_t>(n), 0);
    }
    // A hang-up or error on the terminal, or reading it finding it gone: nobody can answer
    // any more, and polling it would spin. What was typed before still counts.
    bool gone = n > 1 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    loop_.drain_wake();
    bool did = false;
    if (terminal_) {
        for (const InputEvent& e : terminal_->read_events()) {
            handle(e);
            did = true;
        }
        gone = gone || terminal_->gone();
    }
    if (gone && !exit_requested_) {
        log_warning("the terminal has gone away; closing");
        exit();
    }
    const std::uint64_t runs_before = loop_.posted_runs();
    did = loop_.run_posted() || did;
    did = loop_.run_due_timers() || did;
    screens_.collect_retired();
    // Work served while a retired screen's workers finished asks for a frame too.
    did = did || loop_.posted_runs() != runs_before;
    if (!screens_.empty()) {
        screen().ensure_focus_valid();
    }
    if (did) {
        dirty_ = true;
    }
    return did;
}

void App::finish() {
    if (closed_) {
        return;
    }
    closing_ = true;
    for (auto& hook : shutdown_hooks_) {
        try {
            hook();
        } catch (const std::exception& e) {
            log_warning(std::string("shutdown hook failed: ") + e.what());
        }
    }
    // Give the terminal back before waiting for workers: a worker may still be inside a
    // slow child process, and the user's shell must not stay hidden meanwhile.
    terminal_.reset();
    // Screens leave top first and the base screen last, so work handed over meanwhile
    // still finds a screen (screens pushed meanwhile leave too).
    screens_.close();
    loop_.close();  // unrun hand-overs: their callers get AppClosed
    closed_ = true;
}

// --- screens ------------------------------------------------------------------------------

Screen& App::push_screen(std::unique_ptr<Screen> screen) {
    Screen& s = screens_.push(std::move(screen));
    dirty_ = true;
    return s;
}

void App::pop_screen() {
    if (screens_.size() <= 1) {
        exit();
        return;
    }
    screens_.pop();
    if (screens_.size() <= 1) {
        exit();
    }
    dirty_ = true;
}

Screen& App::switch_screen(std::unique_ptr<Screen> screen) {
    Screen& s = screens_.switch_top(std::move(screen));
    dirty_ = true;
    return s;
}

void App::remove_screen(Screen* screen) {
    if (!screens_.remove(screen)) {
        return;
    }
    if (screens_.size() <= 1) {
        exit();
    }
    dirty_ = true;
}

// --- notifications -----------------------------------------------------------------------

void App::notify(std::string message, std::string title, Severity severity,
                 std::chrono::milliseconds timeout) {
    const std::uint64_t serial = next_notification_++;
    toasts_[serial] = std::make_unique<Toast>(message, title, severity);
    notifications_.push_back(Notification{serial, std::move(message), std::move(title), severity});
    set_timer(timeout, [this, serial]() {
        std::erase_if(notifications_,
                      [serial](const Notification& n) { return n.serial == serial; });
        toasts_.erase(serial);
        dirty_ = true;
    });
    dirty_ = true;
}

// --- input ----------------------------------------------------------------------------------

bool App::too_small() const {
    if (!terminal_) {
        return false;
    }
    const Size size = terminal_->size();
    return size.width < kMinimumSize.width || size.height < kMinimumSize.height;
}

void App::handle(const InputEvent& e) {
    // Nothing of the screen is visible below the minimum size: no key may act on it
    // unseen (a blind Enter could start a run). ctrl+c keeps its meaning.
    if (e.kind != InputEvent::Kind::resize && too_small() &&
        !(e.kind == InputEvent::Kind::key && e.key.name == "ctrl+c")) {
        if (e.kind == InputEvent::Kind::key) {
            log_info("key '" + e.key.name + "' ignored: the terminal is below " +
                     std::to_string(kMinimumSize.width) + "x" +
                     std::to_string(kMinimumSize.height));
        }
        return;
    }
    switch (e.kind) {
        case InputEvent::Kind::key:
            dispatch_key(e.key);
            break;
        case InputEvent::Kind::mouse:
            dispatch_mouse(e.mouse);
            break;
        case InputEvent::Kind::resize:
            break;  // the next frame is drawn at the new size
    }
    dirty_ = true;
}

void App::dispatch_key(const Key& key) {
    if (screens_.empty()) {
        return;
    }
    // Only the top screen (a modal, when one is open) receives keys.
    Screen& s = screen();
    Widget* f = s.focused();
    // 1: the focused widget's own handling.
    if (f != nullptr && f->handle_key(key)) {
        return;
    }
    // 2: the screen's key handler.
    if (s.on_key(key)) {
        return;
    }
    // 3: bindings from the focused widget outward, then the application's.
    for (Widget* w = f != nullptr ? f : &s; w != nullptr; w = w->parent()) {
        if (w->run_binding(key)) {
            return;
        }
    }
    for (const Binding& b : bindings_) {
        if (b.key == key.name) {
            auto run = b.run;
            if (run) {
                run();
            }
            return;
        }
    }
    // The framework's own keys, when nothing else took them.
    if (key.name == "tab") {
        s.focus_next();
    } else if (key.name == "shift+tab") {
        s.focus_previous();
    } else if (key.name == "?" || key.name == "f1") {
        toggle_key_help(*this);  // the keys of the screen in front
    } else if (key.name == "ctrl+z" && terminal_) {
        terminal_->suspend();
        dirty_ = true;
    }
}

void App::dispatch_mouse(const MouseEvent& m) {
    if (screens_.empty()) {
        return;
    }
    Screen& s = screen();
    Widget* hit = s.widget_at(m.x, m.y);
    if (hit == nullptr) {
        return;
    }
    if (m.kind == MouseEvent::Kind::click) {
        for (Widget* w = hit; w != nullptr; w = w->parent()) {
            if (w->is_focus_stop()) {
                s.set_focus(w);
                break;
            }
        }
        for (Widget* w = hit; w != nullptr; w = w->parent()) {
            if (!w->is_disabled() && w->on_click(m.x, m.y)) {
                break;
            }
        }
        return;
    }
    const int lines = m.kind == MouseEvent::Kind::wheel_down ? 3 : -3;
    for (Widget* w = hit; w != nullptr; w = w->parent()) {
        if (w->on_scroll(lines)) {
            break;
        }
    }
}

// --- drawing -------------------------------------------------------------------------------

void App::draw_now() {
    if (!terminal_) {
        return;
    }
    if (!first_frame_drawn_) {
        startup_trace::mark(startup_trace::Mark::setup_done);
    }
    terminal_->draw(render_frame(terminal_->size()));
    dirty_ = false;
    last_draw_ = Clock::now();
    if (!first_frame_drawn_) {
        first_frame_drawn_ = true;
        startup_trace::mark(startup_trace::Mark::first_frame);
        startup_trace::write_if_asked();
        terminal_->first_frame_shown();
        on_first_frame();
    }
}

Canvas App::render_frame(Size size) {
    Canvas canvas(size.width, size.height);
    if (size.width < kMinimumSize.width || size.height < kMinimumSize.height) {
        canvas.put(0, 0, kTooSmallNotice, CellStyle{});
        // What it needs and what it has, on the next row.
        canvas.put(0, 1,
                   "needs " + std::to_string(kMinimumSize.width) + "x" +
                       std::to_string(kMinimumSize.height) + ", has " + std::to_string(size.width) +
                       "x" + std::to_string(size.height),
                   CellStyle{});
        return canvas;
    }
    if (screens_.empty()) {
        return canvas;
    }
    // Modal screens are drawn over the screens below them.
    std::size_t first = screens_.size() - 1;
    while (first > 0 && screens_.at(first).is_modal()) {
        --first;
    }
    const Rect full{0, 0, size.width, size.height};
    const bool colors = terminal_ && terminal_->has_colors();
    const bool compact = size.height < kCompactHeight;
    for (std::size_t i = first; i < screens_.size(); ++i) {
        Screen& s = screens_.at(i);
        // Only the top screen (the one taking keys) is active and shows its focus; the
        // stack keeps that so.
        const bool top = i + 1 == screens_.size();
        if (s.has_class(kCompactClass) != compact) {
            s.set_class(compact, kCompactClass);
        }
        s.update_styles(stylesheet_, nullptr);
        if (auto* modal = dynamic_cast<ModalBase*>(&s); modal != nullptr && i > 0) {
            modal->layout_centered(full);
            modal->render_modal(canvas);
        } else {
            s.layout(full);
            s.render(canvas);
        }
        if (!top && colors) {
            canvas.dim(full);  // what lies beneath a dialog recedes
        }
    }
    draw_notifications(canvas);
    return canvas;
}

void App::draw_notifications(Canvas& canvas) {
    // Inside the frame of a full-screen box: one column and one row in from the edges.
    const int right = canvas.width() - 2;
    int bottom = canvas.height() - 1;
    const int max_width = std::max(0, canvas.width() - 4);
    for (auto it = notifications_.rbegin(); it != notifications_.rend() && bottom > 2; ++it) {
        auto t = toasts_.find(it->serial);
        if (t == toasts_.end()) {
            continue;
        }
        Toast& toast = *t->second;
        toast.update_styles(stylesheet_, nullptr);
        const Size size = toast.measure(max_width);
        const int h = std::min(size.height, bottom - 1);
        const Rect slot{std::max(0, right - size.width), bottom - h, size.width, h};
        // Nothing of the screen beneath shows through the toast.
        canvas.fill(slot, CellStyle{});
        toast.layout(slot);
        toast.render(canvas);
        bottom = slot.y;
    }
}

}  // namespace velmora::tui
