#pragma once
// A terminal in memory for tests: fixed size (changed by resize), events queued by the
// test, the last frame kept as a canvas.
#include <deque>
#include <optional>
#include <string>

#include "tui/terminal.hpp"

namespace velmora::tui {

class FakeTerminal : public Terminal {
  public:
    explicit FakeTerminal(Size size = {80, 24}, bool colors = false)
        : size_(size), colors_(colors) {}

    Size size() override { return size_; }
    int input_fd() const override { return -1; }
    std::vector<InputEvent> read_events() override;
    void draw(Canvas frame) override;
    bool has_colors() const override { return colors_; }
    bool has_dim() const override { return dim_; }
    void suspend() override { ++suspensions_; }
    int suspensions() const { return suspensions_; }

    // Test side.
    void queue(InputEvent e) { queued_.push_back(std::move(e)); }
    void resize(Size s);
    const std::optional<Canvas>& last_frame() const { return frame_; }
    std::string text() const { return frame_ ? frame_->text() : std::string(); }
    int frames_drawn() const { return frames_; }
    // A terminal without dim; one outside a UTF-8 locale without line drawing (frames are
    // kept as it shows them: in ASCII).
    void set_dim(bool on) { dim_ = on; }
    void set_ascii(bool on) { ascii_ = on; }

  private:
    Size size_;
    bool colors_;
    bool dim_ = true;
    bool ascii_ = false;
    std::deque<InputEvent> queued_;
    std::optional<Canvas> frame_;
    int frames_ = 0;
    int suspensions_ = 0;
};

}  // namespace velmora::tui
