#pragma once
// The headless driver for tests: runs an App on a FakeTerminal on the test's own thread.
// Keys are pressed by name; after each action the UI is settled (posted work and due
// timers run until nothing is left) and a frame is drawn. Time is a manual clock that
// only advance() moves, so timers never depend on the machine's speed.
//
//   MyApp app;
//   tui::Pilot pilot(app);          // mounts the app at 80x24
//   pilot.press("tab", "enter");
//   EXPECT_EQ(pilot.focused_id(), "next");
//   EXPECT_THAT(pilot.screen_text(), HasSubstr("Done."));
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "tui/app.hpp"
#include "tui/fake_terminal.hpp"

namespace velmora::tui {

class Pilot {
  public:
    // colors: whether the fake terminal reports colours (as most real ones do).
    explicit Pilot(App& app, Size size = {80, 24}, bool colors = false);
    // Closes the application (shutdown hooks, screens removed, workers joined).
    ~Pilot();
    Pilot(const Pilot&) = delete;
    Pilot& operator=(const Pilot&) = delete;

    App& app() { return app_; }
    FakeTerminal& terminal() { return *terminal_; }

    // Presses keys by name ("j", "space", "shift+tab", "ctrl+c"), settling after each.
    template <class... K>
    void press(K&&... keys) {
        (press_one(std::string_view(keys)), ...);
    }
    void press_one(std::string_view key);
    // Presses the key of each character of text ("a b" → "a", "space", "b").
    void type(std::string_view text);
    // Clicks the middle of a widget's first row / a cell; wheel over a widget.
    void click(std::string_view id);
    void click_at(int x, int y);
    void scroll(std::string_view id, int lines);
    void resize(int width, int height);

    // Runs posted work and due timers until none is left (without waiting), then draws.
    void settle();
    // Settles and waits for posted work (e.g. from a worker) until pred holds; false when
    // it did not within the limit (a safety net against hangs, not a timing assertion).
    bool wait_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Moves the manual clock on and settles (timers that fall due run).
    void advance(std::chrono::milliseconds by);

    Widget* focused();
    std::string focused_id();
    template <class W = Widget>
    W& query(std::string_view id) {
        return app_.query_one<W>(id);
    }
    // The text of the drawn screen, rows joined by '\n', trailing blanks removed.
    std::string screen_text();
    // True while the application has not been asked to exit.
    bool running() const { return !app_.exit_requested_; }

  private:
    App& app_;
    FakeTerminal* terminal_;
    App::Clock::time_point now_;
};

}  // namespace velmora::tui
