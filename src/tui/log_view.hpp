#pragma once
// Log: a scrolling view of plain text lines with an optional line cap (the oldest lines
// are dropped). It follows the newest line while its view is at the end; once scrolled
// up it stays put, and scrolling back to the end makes it follow again.
#include <deque>
#include <optional>

#include "tui/widget.hpp"

namespace velmora::tui {

class Log : public Widget {
  public:
    explicit Log(WidgetOptions opts = {});

    // Adds one line (line feeds inside start further lines; tabs become blanks and other
    // control characters '?').
    void write_line(std::string_view line);
    void clear();
    void set_max_lines(std::optional<std::size_t> cap);
    std::optional<std::size_t> max_lines() const { return max_lines_; }
    const std::deque<std::string>& lines() const { return lines_; }
    std::size_t line_count() const { return lines_.size(); }

    void scroll_up(int n = 1);
    void scroll_down(int n = 1);
    void scroll_left(int n = 4);
    void scroll_right(int n = 4);
    void scroll_home();
    void scroll_end();
    void page_up();
    void page_down();
    // Brings line `index` to the top of the view (or as near as the end of the log allows).
    void scroll_to(int index);
    // First line shown, first column shown, lines that fit in the view.
    int scroll_y() const { return scroll_y_; }
    int scroll_x() const { return scroll_x_; }
    int view_height() const { return std::max(1, view_height_); }
    bool is_following() const { return follow_; }
    // Whether the scroll indicator is drawn (more lines than the view holds).
    bool shows_scrollbar() const;

    bool can_focus() const override { return true; }
    bool on_scroll(int lines) override;
    Length default_height() const override { return {Length::Unit::fr, 1}; }

  protected:
    Size content_size(int max_width) override;
    void layout_children(const Rect& content) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    int max_scroll_y() const;
    void add(std::string line);

    std::deque<std::string> lines_;
    std::optional<std::size_t> max_lines_;
    int scroll_y_ = 0;
    int scroll_x_ = 0;
    int view_height_ = 0;
    int widest_ = 0;
    bool follow_ = true;
};

}  // namespace velmora::tui
