#pragma once
// A tiny toolkit program run in a real terminal by the terminal tests (pseudo-terminal and
// tmux). It reports what it sees as lines on a descriptor: "ready", "key <name>",
// "size <w>x<h>". Keys: ctrl+c or q exits, x raises an exception out of the loop,
// a raises in a thread of its own (std::terminate), s reports the size, f fills the log.
#include <unistd.h>

#include <string>
#include <thread>

#include "tui/tui.hpp"

namespace velmora::tui::demo {

inline void report(int fd, const std::string& line) {
    if (fd >= 0) {
        const std::string l = line + "\n";
        [[maybe_unused]] ssize_t r = write(fd, l.data(), l.size());
    }
}

class DemoScreen : public Screen {
  public:
    explicit DemoScreen(int fd) : fd_(fd) {
        add<Static>("Velmora toolkit demo 日本", WidgetOptions{.id = "title"});
        add<Input>(InputOptions{.placeholder = "type here"}, WidgetOptions{.id = "in"});
        add<Button>("Quit", ButtonVariant::error, WidgetOptions{.id = "quit"}).on_pressed([this] {
            app().exit();
        });
        add<Log>(WidgetOptions{.id = "log"});
    }
    void on_mount() override { query_one<Button>("quit").focus(); }
    bool on_key(const Key& key) override {
        report(fd_, "key " + key.name);
        query_one<Log>("log").write_line("key " + key.name);
        if (key.name == "f") {
            // Fills the log with long lines, for the incremental-redraw check.
            for (int i = 0; i < 60; ++i) {
                query_one<Log>("log").write_line("filler " + std::to_string(i) + " " +
                                                 std::string(60, 'x'));
            }
        }
        if (key.name == "s") {
            const Size size = app().terminal_size();
            report(fd_, "size " + std::to_string(size.width) + "x" + std::to_string(size.height));
            return true;
        }
        return false;
    }

  private:
    int fd_;
};

class DemoApp : public App {
  public:
    explicit DemoApp(int fd) : fd_(fd) {
        bind("ctrl+c,q", "quit", "Quit", [this] { exit(); });
        bind("x", "fail", "Fail", [] { throw std::runtime_error("boom"); });
        bind("a", "abort", "Abort",
             [] { std::thread([] { throw std::runtime_error("escaped"); }).join(); });
    }
    void on_mount() override {
        push_screen(std::make_unique<DemoScreen>(fd_));
        report(fd_, "pid " + std::to_string(getpid()));
        report(fd_, "ready");
    }

  private:
    int fd_;
};

// Returns the exit status the program would have: 0 after exit(), 3 after an exception.
inline int run_demo(int fd) {
    DemoApp app(fd);
    try {
        app.run();
    } catch (const std::exception& e) {
        report(fd, std::string("exception ") + e.what());
        return 3;
    }
    report(fd, "exited");
    return 0;
}

}  // namespace velmora::tui::demo
