#pragma once
// The seam between the toolkit and a terminal: the real one (ncursesw) or the fake one
// of the tests. The application polls input_fd() and reads events without blocking.
#include <vector>

#include "tui/canvas.hpp"
#include "tui/geometry.hpp"
#include "tui/key.hpp"

namespace velmora::tui {

struct MouseEvent {
    enum class Kind { click, wheel_up, wheel_down };
    Kind kind = Kind::click;
    int x = 0;
    int y = 0;
};

struct InputEvent {
    enum class Kind { key, resize, mouse };
    Kind kind = Kind::key;
    Key key;
    MouseEvent mouse;
};

class Terminal {
  public:
    virtual ~Terminal() = default;
    virtual Size size() = 0;
    // A descriptor that becomes readable when input waits; -1 when there is none.
    virtual int input_fd() const = 0;
    // Every event available now, without blocking.
    virtual std::vector<InputEvent> read_events() = 0;
    // True once reading found the terminal gone (end of input, a read error): nothing can
    // reach the program through it any more.
    virtual bool gone() const { return false; }
    // Shows a frame (the terminal keeps what it showed before and changes only the difference).
    // The frame is handed over: kept as what is shown, it is never copied.
    virtual void draw(Canvas frame) = 0;
    virtual bool has_colors() const = 0;
    // Whether faint text shows as such (vt100 has no dim): else a disabled entry needs a
    // mark of its own.
    virtual bool has_dim() const { return true; }
    // Called once, when the first frame is out: set-up that reading input needs and the first
    // frame does not can wait until then (nothing is read before it).
    virtual void first_frame_shown() {}
    // Gives the terminal back and stops the program until it is continued (ctrl+z); the
    // next events then include a resize so that the whole screen is drawn again.
    virtual void suspend() {}
};

}  // namespace velmora::tui
