/*
 * Drives an application from test code by queuing input events on a fake terminal and then running
 * its loop until it is idle. The constructor installs the manual clock, hands over the terminal
 * and settles, so a first frame is drawn before any action. The input methods then share one path:
 * build an event, queue it, settle.
 */
#include "tui/pilot.hpp"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "text/utf8.hpp"

namespace velmora::tui {

Pilot::Pilot(App& app, Size size, bool colors) : app_(app), now_(App::Clock::now()) {
    auto term = std::make_unique<FakeTerminal>(size, colors);
    terminal_ = term.get();
    // Set before start(), so that code which runs while starting already reads the manual clock.
    app_.loop_.set_clock([this]() { return now_; });
    app_.start(std::move(term));
    settle();
}

Pilot::~Pilot() {
    // An exception leaving a destructor would end the whole test program, so it is dropped here.
    try {
        app_.finish();
    } catch (...) {
    }
}

void Pilot::settle() {
    // Bounded, so a task that keeps posting itself cannot hang a test.
    for (int i = 0; i < 10000 && app_.step(false); ++i) {
    }
    if (!app_.closed_) {
        app_.draw_now();
    }
}

void Pilot::press_one(std::string_view key) {
    InputEvent e;
    e.key = key_from_name(key);
    terminal_->queue(e);
    settle();
}

void Pilot::type(std::string_view text) {
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(text))) {
        InputEvent e;
        e.key = key_for_char(cp);
        terminal_->queue(e);
        settle();
    }
}

void Pilot::click(std::string_view id) {
    // Settled first, so that pending work which adds or moves the widget has run before its region
    // is read.
    settle();
    Widget& w = app_.query_one<Widget>(id);
    const Rect r = w.region();
    if (r.empty()) {
        throw std::logic_error("widget '" + std::string(id) + "' is not on screen");
    }
    click_at(r.x + r.width / 2, r.y + r.height / 2);
}

void Pilot::click_at(int x, int y) {
    InputEvent e;
    e.kind = InputEvent::Kind::mouse;
    e.mouse = MouseEvent{MouseEvent::Kind::click, x, y};
    terminal_->queue(e);
    settle();
}

void Pilot::scroll(std::string_view id, int lines) {
    settle();
    const Rect r = app_.query_one<Widget>(id).region();
    InputEvent e;
    e.kind = InputEvent::Kind::mouse;
    e.mouse = MouseEvent{lines > 0 ? MouseEvent::Kind::wheel_down : MouseEvent::Kind::wheel_up,
                         r.x + r.width / 2, r.y + r.height / 2};
    terminal_->queue(e);
    settle();
}

void Pilot::resize(int width, int height) {
    terminal_->resize({width, height});
    settle();
}

bool Pilot::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // Measured on the real clock: now_ stands still during the wait, so a deadline on it would
    // never pass.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        settle();
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd fd{app_.loop_.wake_fd(), POLLIN, 0};
        // Sleeps until the loop is woken, 20 ms at most, so pred is retried even when nothing
        // wakes it.
        poll(&fd, 1, 20);
    }
}

void Pilot::advance(std::chrono::milliseconds by) {
    now_ += by;
    settle();
}

Widget* Pilot::focused() {
    return app_.focused();
}

std::string Pilot::screen_text() {
    settle();
    return terminal_->text();
}

std::string Pilot::focused_id() {
    Widget* w = focused();
    return w != nullptr ? w->id() : std::string();
}

}  // namespace velmora::tui
