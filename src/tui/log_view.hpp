#pragma once
// Log: a scrolling view of plain text lines with an optional line cap (the oldest lines
// are dropped). It follows the newest line while its view is at the end; once scrolled
// up it stays put, and scrolling back to the end makes it follow again.
// Lines may carry a tone (a class name such as "-error"): its colours come from the
// stylesheet rule for that class inside the log (`#log .-error { ... }`), so that the
// text stays as written and only its look changes. A search line (`/`) finds text in it.
#include <deque>
#include <functional>
#include <map>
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

    // Tones: the class names lines may carry, and the rule that gives a line its tone
    // ("" for none). Each tone is styled by the stylesheet's rule for that class in the log.
    void set_tones(std::vector<std::string> tones,
                   std::function<std::string(std::string_view line)> tone_of);
    std::string tone_of(std::string_view line) const;

    // --- search -------------------------------------------------------------------------
    // Opens the search line in the log's last row: typed text is the pattern, Enter jumps
    // to the next match and closes the line, escape closes it (a second escape, or an empty
    // pattern, ends the search). While a pattern is set its matches are highlighted and
    // next_match / previous_match move between them (wrapping).
    void start_search();
    bool search_line_open() const { return search_open_; }
    bool search_active() const { return !pattern_.empty(); }
    const std::string& search_pattern() const { return pattern_; }
    void set_search_pattern(std::string pattern);
    void end_search();
    bool next_match();
    bool previous_match();
    // Lines holding the pattern (case-insensitive), and the one the view was moved to.
    std::size_t match_count() const;
    std::optional<std::size_t> current_match_line() const { return current_match_; }

    bool can_focus() const override { return true; }
    bool handle_key(const Key& key) override;
    bool on_scroll(int lines) override;
    Length default_height() const override { return {Length::Unit::fr, 1}; }

  protected:
    Size content_size(int max_width) override;
    void layout_children(const Rect& content) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    int max_scroll_y() const;
    void add(std::string line);
    // Rows of the view given to text: the search line takes the last one.
    int text_rows(int content_height) const;
    bool jump_to_match(bool forward, bool include_current);
    void show_line(std::size_t i);
    CellStyle tone_style(std::string_view line, const CellStyle& base) const;

    std::function<std::string(std::string_view)> tone_of_;
    std::map<std::string, Widget*, std::less<>> tone_widgets_;
    std::string pattern_;
    bool search_open_ = false;
    std::optional<std::size_t> current_match_;
    Widget* focus_before_search_ = nullptr;

    std::deque<std::string> lines_;
    std::optional<std::size_t> max_lines_;
    int scroll_y_ = 0;
    int scroll_x_ = 0;
    int view_height_ = 0;
    int widest_ = 0;
    bool follow_ = true;
};

}  // namespace velmora::tui
