#pragma once
// Containers: Vertical (children stacked, the default), Horizontal (side by side) and
// VerticalScroll (stacked, scrolled to keep the focused widget in view).
#include "tui/widget.hpp"

namespace velmora::tui {

class Vertical : public Widget {
  public:
    explicit Vertical(WidgetOptions opts = {});

  protected:
    void layout_children(const Rect& content) override;
};

// Some screens call their plain containers Container.
using Container = Vertical;

class Horizontal : public Widget {
  public:
    explicit Horizontal(WidgetOptions opts = {});

  protected:
    Size content_size(int max_width) override;
    void layout_children(const Rect& content) override;
};

class VerticalScroll : public Widget {
  public:
    explicit VerticalScroll(WidgetOptions opts = {});
    Length default_height() const override { return {Length::Unit::fr, 1}; }
    bool on_scroll(int lines) override;

    int scroll_y() const { return scroll_y_; }
    void scroll_to(int y) { scroll_y_ = std::max(0, y); }
    int content_height() const { return content_height_; }

    // Whether the scroll indicator is drawn (the content is taller than the view).
    bool shows_scrollbar() const { return show_bar_; }

  protected:
    void layout_children(const Rect& content) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    int place(const Rect& content);
    bool show_bar_ = false;
    int scroll_y_ = 0;
    int content_height_ = 0;
    bool follow_focus_ = true;
    const Widget* last_focus_ = nullptr;
};

}  // namespace velmora::tui
