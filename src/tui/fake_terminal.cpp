/*
 * A resize shows in size() at once, while its event waits behind earlier ones until read_events
 * empties the queue; draw replaces the kept frame.
 */
#include "tui/fake_terminal.hpp"

#include "tui/glyphs.hpp"

#include <utility>

namespace velmora::tui {

std::vector<InputEvent> FakeTerminal::read_events() {
    std::vector<InputEvent> out(queued_.begin(), queued_.end());
    queued_.clear();
    return out;
}

void FakeTerminal::draw(Canvas frame) {
    frame_ = ascii_ ? ascii_frame(frame) : std::move(frame);
    ++frames_;
}

void FakeTerminal::resize(Size s) {
    size_ = s;
    InputEvent e;
    e.kind = InputEvent::Kind::resize;
    queued_.push_back(e);
}

}  // namespace velmora::tui
