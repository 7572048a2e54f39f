#pragma once
// What screens ask of the application that holds them. The application implements it, so
// screens (and the widgets on them) need not include the application, which includes them.
#include <string_view>

namespace velmora::tui {

class App;
class Screen;
class Stylesheet;

class ScreenHost {
  public:
    virtual ~ScreenHost() = default;
    // The application itself, for the code of screens built on the toolkit.
    virtual App& application() = 0;
    virtual const Stylesheet& stylesheet() const = 0;
    virtual void log_warning(std::string_view message) = 0;
    // Wakes the loop (e.g. after a worker has finished).
    virtual void wake() = 0;
    // Removes a given screen wherever it is on the stack.
    virtual void remove_screen(Screen* screen) = 0;
};

}  // namespace velmora::tui
