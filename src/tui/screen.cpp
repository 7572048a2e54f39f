/*
 * Keeps the focus of one widget tree valid, finds the widget under a point, runs a screen's
 * background threads and places modal dialogs. Focus moves list the tree in build order and go
 * through set_focus(), the one place here that calls on_focus(). Each worker thread shares a done
 * flag with its screen, so workers_running() can be polled without blocking before join_workers()
 * waits.
 */
#include "tui/screen.hpp"

#include <stdexcept>

namespace velmora::tui {

Screen::Screen(WidgetOptions opts) : Vertical(std::move(opts)) {
    add_css_type("Screen");
    root_ = this;
}

Screen::~Screen() {
    // Normally joined by the application already; a screen never pushed may still own threads.
    stop_ = true;
    // A std::thread destroyed while still joinable ends the process through std::terminate, so the
    // join must come before workers_ is destroyed.
    join_workers();
}

void Screen::join_workers() {
    for (auto& w : workers_) {
        // Entries stay in workers_ after a join; joinable() is false for them, so a second call,
        // such as the destructor's, passes over them.
        if (w.thread.joinable()) {
            w.thread.join();
        }
    }
}

App& Screen::app() const {
    if (host_ == nullptr) {
        throw std::logic_error("screen is not on an application's stack");
    }
    return host_->application();
}

bool Screen::set_focus(Widget* w) {
    if (w == focused_) {
        return true;
    }
    if (w != nullptr && (w->screen() != this || !w->is_focus_stop())) {
        return false;
    }
    Widget* old = focused_;
    // Changed before the callbacks run, so an on_blur() that asks for focused() already sees the
    // new widget.
    focused_ = w;
    if (old != nullptr) {
        old->on_blur();
    }
    if (w != nullptr) {
        w->on_focus();
    }
    return true;
}

// Hidden and disabled widgets are listed too: a focused widget that has just stopped being a stop
// still needs its place in the order, so that its neighbours can be found.
void Screen::find_all_focusable(Widget& w, std::vector<Widget*>& out) {
    if (w.can_focus()) {
        out.push_back(&w);
    }
    for (auto& c : w.children()) {
        find_all_focusable(*c, out);
    }
}

void Screen::collect_stops(Widget& w, std::vector<Widget*>& out) {
    if (&w != this && (!w.is_displayed() || w.is_disabled())) {
        return;  // nothing inside a hidden or disabled container is a stop
    }
    if (w.can_focus()) {
        out.push_back(&w);
    }
    for (auto& c : w.children()) {
        collect_stops(*c, out);
    }
}

std::vector<Widget*> Screen::focus_chain() {
    std::vector<Widget*> out;
    collect_stops(*this, out);
    return out;
}

namespace {

// Walks all focusable widgets from the focused one (or from the start) in a direction
// and returns the first focus stop, wrapping around.
Widget* step_focus(const std::vector<Widget*>& all, Widget* from, int dir) {
    const int n = static_cast<int>(all.size());
    if (n == 0) {
        return nullptr;
    }
    int start = -1;
    for (int i = 0; i < n; ++i) {
        if (all[static_cast<std::size_t>(i)] == from) {
            start = i;
        }
    }
    if (start < 0) {
        // With no starting widget, the first step must land on an end of the list: -1 + 1 = 0
        // going forward, n - 1 going back.
        start = dir > 0 ? -1 : n;
    }
    // k runs up to n, so the starting widget itself is tried last and is returned when it is the
    // only stop.
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, hence the added n: with n = 3,
        // start = 0 and dir = -1, -1 % 3 + 3 gives index 2.
        const int i = ((start + dir * k) % n + n) % n;
        Widget* w = all[static_cast<std::size_t>(i)];
        if (w->is_focus_stop()) {
            return w;
        }
    }
    return nullptr;
}

}  // namespace

bool Screen::focus_next() {
    std::vector<Widget*> all;
    find_all_focusable(*this, all);
    Widget* w = step_focus(all, focused_, +1);
    return w != nullptr && set_focus(w);
}

bool Screen::focus_previous() {
    std::vector<Widget*> all;
    find_all_focusable(*this, all);
    Widget* w = step_focus(all, focused_, -1);
    return w != nullptr && set_focus(w);
}

void Screen::ensure_focus_valid() {
    if (focused_ == nullptr || focused_->is_focus_stop()) {
        return;
    }
    std::vector<Widget*> all;
    find_all_focusable(*this, all);
    // The next stop after the lost one, else the one before it, else none.
    Widget* lost = focused_;
    Widget* next = nullptr;
    bool after = false;
    for (Widget* w : all) {
        if (w == lost) {
            after = true;
        } else if (after && w->is_focus_stop()) {
            next = w;
            break;
        }
    }
    if (next == nullptr) {
        // Runs on without stopping at the first hit, so next ends as the nearest stop before the
        // lost widget.
        for (Widget* w : all) {
            if (w == lost) {
                break;
            }
            if (w->is_focus_stop()) {
                next = w;
            }
        }
    }
    // Cleared before set_focus(), which then finds no old widget and does not call on_blur() on
    // the lost one a second time.
    focused_ = nullptr;
    lost->on_blur();
    if (next != nullptr) {
        set_focus(next);
    }
}

namespace {

Widget* deepest_at(Widget& w, int x, int y) {
    if (!w.shown() || !w.region().contains(x, y)) {
        return nullptr;
    }
    const auto& kids = w.children();
    // Later children are tried first, so the later one wins where siblings overlap. A child
    // reaching outside its parent is not found there, as the parent's region is tested first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        if (Widget* hit = deepest_at(**it, x, y)) {
            return hit;
        }
    }
    return &w;
}

}  // namespace

Widget* Screen::widget_at(int x, int y) {
    return deepest_at(*this, x, y);
}

void Screen::run_worker(std::function<void()> fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Copied when the worker starts: one started before the screen is attached has no host, so its
    // failures are not logged and its end wakes nobody.
    ScreenHost* a = host_;
    std::thread t([fn = std::move(fn), done, a]() {
        try {
            fn();
        } catch (const std::exception& e) {
            if (a != nullptr) {
                a->log_warning(std::string("worker failed: ") + e.what());
            }
        } catch (...) {
            if (a != nullptr) {
                a->log_warning("worker failed with an unknown error");
            }
        }
        // Set before wake(), so a loop woken by it already sees this worker as finished.
        done->store(true);
        if (a != nullptr) {
            a->wake();
        }
    });
    workers_.push_back(Worker{std::move(t), done});
}

bool Screen::workers_running() const {
    for (const auto& w : workers_) {
        if (!w.done->load()) {
            return true;
        }
    }
    return false;
}

ModalBase::ModalBase(WidgetOptions opts) : Screen(std::move(opts)) {
    add_css_type("ModalScreen");
}

void ModalBase::close_self() {
    if (ScreenHost* h = host()) {
        h->remove_screen(this);
    }
}

void ModalBase::layout_centered(const Rect& area) {
    // The dialog takes its natural size (at least 40 columns when there is room),
    // centred over the screen below.
    const int max_w = std::max(0, area.width - 2);
    Size natural = measure(max_w);
    // At least 40 columns, but never more than max_w: in an area 100 wide, a natural width of 20
    // becomes 40 and x is offset by 30; in one 30 wide, w is 28.
    int w = std::min(max_w, std::max(natural.width, std::min(40, max_w)));
    // Measured again because the height can depend on the width finally chosen.
    natural = measure(w);
    int h = std::min(area.height, natural.height);
    if (effective_width().unit == Length::Unit::percent ||
        effective_width().unit == Length::Unit::fr) {
        w = max_w;
    }
    const Rect slot{area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
    layout(slot);
}

void ModalBase::render_modal(Canvas& canvas) {
    // Nothing of the screen below shows through the dialog's own area.
    CellStyle blank;
    blank.bg = style().bg;
    canvas.fill(region(), blank);
    render(canvas);
}

}  // namespace velmora::tui
