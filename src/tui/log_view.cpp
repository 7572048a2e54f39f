/*
 * Stores text lines in a deque and draws the part of them that starts at scroll_y_, with tones,
 * match highlighting and a search line. Layout sets view_height_ first, since the end of the log,
 * paging and match jumps are all computed from it. follow_ records whether the view is at the end:
 * vertical scrolling updates it, and write_line and layout then either move to the newest line or
 * leave the view alone. Typed search keys change pattern_, which resets the current match and
 * starts a new jump from the top of the view.
 */
#include "tui/log_view.hpp"

#include <algorithm>

#include "text/utf8.hpp"
#include "tui/screen.hpp"
#include "tui/scrollbar.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

namespace {

// A line's look for one tone: never laid out or drawn, only styled by the stylesheet
// (type LogLine, the tone as its class) so that the log can borrow its colours.
class LogLine : public Widget {
  public:
    explicit LogLine(std::string tone) : Widget(WidgetOptions{.classes = std::move(tone)}) {
        add_css_type("LogLine");
    }
};

// Bytes outside A-Z pass unchanged, so characters beyond ASCII match only in the same case.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte offsets of every occurrence of pattern in line (ASCII letters case-insensitive).
std::vector<std::size_t> find_all(std::string_view line, std::string_view pattern) {
    std::vector<std::size_t> at;
    if (pattern.empty() || pattern.size() > line.size()) {
        return at;
    }
    for (std::size_t i = 0; i + pattern.size() <= line.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < pattern.size() && same; ++k) {
            same = lower(line[i + k]) == lower(pattern[k]);
        }
        if (same) {
            at.push_back(i);
            // Together with the loop's ++i this steps past the match, so matches never overlap:
            // "aa" in "aaaa" is found at 0 and 2.
            i += pattern.size() - 1;
        }
    }
    return at;
}

}  // namespace

Log::Log(WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("Log");
    bind("up", "scroll_up", "Scroll up", [this]() { scroll_up(); });
    bind("down", "scroll_down", "Scroll down", [this]() { scroll_down(); });
    bind("left", "scroll_left", "Scroll left", [this]() { scroll_left(); });
    bind("right", "scroll_right", "Scroll right", [this]() { scroll_right(); });
    bind("home,g", "scroll_home", "Top", [this]() { scroll_home(); });
    bind("end,G", "scroll_end", "Bottom", [this]() { scroll_end(); });
    bind("pageup", "page_up", "Page up", [this]() { page_up(); });
    bind("pagedown", "page_down", "Page down", [this]() { page_down(); });
    bind("/", "find", "Find", [this]() { start_search(); });
    bind("n", "find_next", "Next match", [this]() { next_match(); });
    bind("N", "find_previous", "Previous match", [this]() { previous_match(); });
}

void Log::set_tones(std::vector<std::string> tones,
                    std::function<std::string(std::string_view line)> tone_of) {
    for (std::string& t : tones) {
        // A tone that already has its widget keeps it, so a second call adds widgets only for new
        // names.
        if (!tone_widgets_.contains(t)) {
            // Qualified because Log's own add(std::string) hides the widget-adding template of the
            // base class.
            tone_widgets_.emplace(t, &Widget::add<LogLine>(t));
        }
    }
    tone_of_ = std::move(tone_of);
}

std::string Log::tone_of(std::string_view line) const {
    return tone_of_ ? tone_of_(line) : std::string();
}

CellStyle Log::tone_style(std::string_view line, const CellStyle& base) const {
    if (!tone_of_) {
        return base;
    }
    // A tone without a widget falls back to the base style.
    const auto it = tone_widgets_.find(tone_of_(line));
    return it == tone_widgets_.end() ? base : it->second->style().cell();
}

int Log::text_rows(int content_height) const {
    // The search row stays while a pattern is set, even with the line closed. A log one row high
    // keeps that row for text.
    const bool search_row = (search_open_ || search_active()) && content_height > 1;
    return content_height - (search_row ? 1 : 0);
}

void Log::start_search() {
    // Focus is recorded only on opening; a second call while open would otherwise record the log
    // itself. The pattern of an earlier search is kept for editing.
    if (!search_open_) {
        Screen* s = screen();
        focus_before_search_ = s != nullptr ? s->focused() : nullptr;
        focus();
    }
    search_open_ = true;
}

void Log::set_search_pattern(std::string pattern) {
    pattern_ = std::move(pattern);
    current_match_.reset();
}

void Log::end_search() {
    search_open_ = false;
    pattern_.clear();
    current_match_.reset();
}

// Counts lines, not occurrences: a line with three matches adds one. Each call scans the whole
// log.
std::size_t Log::match_count() const {
    if (pattern_.empty()) {
        return 0;
    }
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](auto& l) { return !find_all(l, pattern_).empty(); }));
}

void Log::show_line(std::size_t i) {
    const int rows = view_height();
    const int y = static_cast<int>(i);
    if (y < scroll_y_ || y >= scroll_y_ + rows) {
        scroll_y_ = std::clamp(y - rows / 2, 0, max_scroll_y());
    }
    // Recomputed so that new lines do not pull the view away from a match further up.
    follow_ = scroll_y_ >= max_scroll_y();
}

bool Log::jump_to_match(bool forward, bool include_current) {
    if (pattern_.empty() || lines_.empty()) {
        return false;
    }
    const std::size_t n = lines_.size();
    // From the current match, else from the top of the view.
    std::size_t start = current_match_.value_or(static_cast<std::size_t>(scroll_y_));
    // Without a current match the starting line has not been tried yet, so it must be tested too.
    if (!current_match_) {
        include_current = true;
    }
    for (std::size_t step = include_current ? 0 : 1; step <= n; ++step) {
        // Going back, n is added before subtracting so the unsigned value cannot drop below zero:
        // n = 5, start = 1, step = 2 gives 4. At step = n the search is back at its start, so a
        // sole match is found again.
        const std::size_t i = forward ? (start + step) % n : (start + n - step % n) % n;
        if (!find_all(lines_[i], pattern_).empty()) {
            current_match_ = i;
            show_line(i);
            return true;
        }
    }
    current_match_.reset();
    return false;
}

bool Log::next_match() {
    return jump_to_match(true, false);
}

bool Log::previous_match() {
    return jump_to_match(false, false);
}

// Returns whether the key was used. With the search line closed, only an escape that clears a
// pattern is.
bool Log::handle_key(const Key& key) {
    if (!search_open_) {
        if (key.name == "escape" && search_active()) {
            end_search();
            return true;
        }
        return false;
    }
    if (key.name == "enter") {
        search_open_ = false;
        if (pattern_.empty()) {
            // Typing has normally reached a match already, and Enter then stays on it; a jump is
            // made only when there is no current match.
            end_search();
        } else if (!current_match_) {
            jump_to_match(true, true);
        }
        if (focus_before_search_ != nullptr && focus_before_search_->is_focus_stop()) {
            focus_before_search_->focus();
        }
        focus_before_search_ = nullptr;
        return true;
    }
    if (key.name == "escape") {
        end_search();
        if (focus_before_search_ != nullptr && focus_before_search_->is_focus_stop()) {
            focus_before_search_->focus();
        }
        focus_before_search_ = nullptr;
        return true;
    }
    if (key.name == "backspace") {
        // Removed by code point, because dropping one byte would cut a multi-byte character in
        // half.
        std::u32string cps = text::to_u32(pattern_);
        if (!cps.empty()) {
            cps.pop_back();
        }
        std::string back;
        for (char32_t cp : cps) {
            text::append_utf8(back, cp);
        }
        set_search_pattern(std::move(back));
        jump_to_match(true, true);
        return true;
    }
    if (key.printable()) {
        std::string p = pattern_;
        text::append_utf8(p, key.character);
        set_search_pattern(std::move(p));
        jump_to_match(true, true);  // the view follows the pattern as it is typed
        return true;
    }
    return true;  // the search line holds every key while it is open
}

// The largest top line: 100 lines in a view of 20 give 80, and a log that fits gives 0.
int Log::max_scroll_y() const {
    return std::max(0, static_cast<int>(lines_.size()) - view_height());
}

void Log::add(std::string line) {
    widest_ = std::max(widest_, text_width(line));
    lines_.push_back(std::move(line));
    // One removal is enough: each call adds one line, and set_max_lines has already trimmed the
    // log to the cap.
    if (max_lines_ && lines_.size() > *max_lines_) {
        lines_.pop_front();
        if (!follow_) {
            // The lines in view moved up by one: keep showing the same ones.
            scroll_y_ = std::max(0, scroll_y_ - 1);
        }
    }
}

// Invalid UTF-8 is replaced before splitting. The text after the last line feed is always added,
// so "a\n" gives "a" and an empty line, and empty input gives one empty line.
void Log::write_line(std::string_view line) {
    std::string cur;
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(line))) {
        if (cp == U'\n') {
            add(std::move(cur));
            cur.clear();
        } else if (cp == U'\t') {
            cur += "    ";
        } else if (char_width(cp) < 0) {
            cur += '?';
        } else {
            text::append_utf8(cur, cp);
        }
    }
    add(std::move(cur));
    // Moved once after all parts are added, when the final line count is known.
    if (follow_) {
        scroll_y_ = max_scroll_y();
    }
}

void Log::clear() {
    lines_.clear();
    scroll_y_ = scroll_x_ = widest_ = 0;
    follow_ = true;
}

void Log::set_max_lines(std::optional<std::size_t> cap) {
    max_lines_ = cap;
    if (cap) {
        while (lines_.size() > *cap) {
            lines_.pop_front();
        }
    }
    // Trimming can put the old top line past the new end, so a view that does not follow is
    // clamped.
    scroll_y_ = follow_ ? max_scroll_y() : std::min(scroll_y_, max_scroll_y());
}

void Log::scroll_up(int n) {
    // Clamped before subtracting, so a position past the end does not use up the step: with 90, an
    // end of 80 and n = 1 the result is 79.
    scroll_y_ = std::max(0, std::min(scroll_y_, max_scroll_y()) - n);
    follow_ = scroll_y_ >= max_scroll_y();
}

void Log::scroll_down(int n) {
    scroll_y_ = std::min(max_scroll_y(), scroll_y_ + n);
    follow_ = scroll_y_ >= max_scroll_y();
}

void Log::scroll_left(int n) {
    scroll_x_ = std::max(0, scroll_x_ - n);
}

void Log::scroll_right(int n) {
    const int view = content_region().width - (shows_scrollbar() ? 1 : 0);
    // The last step stops where the widest line ends at the view's edge: 120 cells in a view of 80
    // allow 40.
    const int limit = std::max(0, widest_ - std::max(1, view));
    scroll_x_ = std::min(limit, scroll_x_ + n);
}

void Log::scroll_home() {
    scroll_y_ = 0;
    scroll_x_ = 0;
    // The top is also the end when every line fits; only then does the log go on following.
    follow_ = max_scroll_y() == 0;
}

void Log::scroll_end() {
    scroll_y_ = max_scroll_y();
    follow_ = true;
}

void Log::scroll_to(int index) {
    scroll_y_ = std::clamp(index, 0, max_scroll_y());
    follow_ = scroll_y_ >= max_scroll_y();
}

void Log::page_up() {
    // One line less than the view, so a line of the old page stays visible; at least 1, so a
    // one-row view still moves.
    scroll_up(std::max(1, view_height() - 1));
}
void Log::page_down() {
    scroll_down(std::max(1, view_height() - 1));
}

bool Log::on_scroll(int lines) {
    if (lines < 0) {
        scroll_up(-lines);
    } else {
        scroll_down(lines);
    }
    // Reported as handled even when the view is already at an end.
    return true;
}

Size Log::content_size(int max_width) {
    return {std::min(max_width, widest_), static_cast<int>(lines_.size())};
}

void Log::layout_children(const Rect& content) {
    // Must be set before the next line, since max_scroll_y depends on it; opening or closing the
    // search line changes it too.
    view_height_ = text_rows(content.height);
    scroll_y_ = follow_ ? max_scroll_y() : std::min(scroll_y_, max_scroll_y());
}

bool Log::shows_scrollbar() const {
    // A log one column wide keeps that column for text.
    return static_cast<int>(lines_.size()) > view_height() && content_region().width > 1;
}

void Log::render_content(Canvas& canvas, const Rect& content) {
    const CellStyle st = base_cell();
    const bool bar = shows_scrollbar();
    const int rows = text_rows(content.height);
    Rect text = content;
    text.height = rows;
    if (bar) {
        text.width -= 1;  // the last column shows where the view lies in the log
    }
    canvas.push_clip(text);
    for (int row = 0; row < rows; ++row) {
        const std::size_t i = static_cast<std::size_t>(scroll_y_ + row);
        if (i >= lines_.size()) {
            break;
        }
        const std::string& line = lines_[i];
        // The canvas clips what lies left of the view when scrolled sideways.
        const int x0 = text.x - scroll_x_;
        canvas.put(x0, text.y + row, line, tone_style(line, st));
        // Matches in reverse video (seen with and without colours); the current one also bold.
        for (std::size_t at : find_all(line, pattern_)) {
            // Match offsets are in bytes and the canvas counts cells, so the width of the text
            // before the match gives its column: in "éx" the "x" is at byte 2 but column 1.
            const int x = x0 + text_width(std::string_view(line).substr(0, at));
            const int w = text_width(std::string_view(line).substr(at, pattern_.size()));
            CellStyle m = tone_style(line, st);
            m.reverse = true;
            // Applies to every match on the current line, as the current match is a line and not a
            // single occurrence.
            m.bold = m.underline = current_match_ == i;
            canvas.restyle(Rect{x, text.y + row, w, 1}, m);
        }
    }
    canvas.pop_clip();
    if (bar) {
        draw_scrollbar(canvas, content.right() - 1, content.y, rows,
                       static_cast<int>(lines_.size()), rows, scroll_y_, st);
    }
    if (rows < content.height) {
        // The search line: the pattern, then where the current match lies among them all.
        const int y = content.bottom() - 1;
        const Rect row{content.x, y, content.width, 1};
        CellStyle sl = st;
        sl.reverse = true;
        canvas.fill(row, sl);
        std::string status;
        if (!pattern_.empty()) {
            const std::size_t total = match_count();
            if (total == 0) {
                status = "no match";
            } else if (current_match_) {
                std::size_t k = 0;
                for (std::size_t i = 0; i <= *current_match_ && i < lines_.size(); ++i) {
                    k += find_all(lines_[i], pattern_).empty() ? 0 : 1;
                }
                status = "line " + std::to_string(k) + " of " + std::to_string(total);
            } else {
                // A pattern set through set_search_pattern without a jump has matches but no
                // current one.
                status = std::to_string(total) + " lines";
            }
        }
        canvas.push_clip(row);
        const int used = canvas.put(content.x, y, "/" + pattern_, sl, content.width);
        if (search_open_ && used < content.width) {
            CellStyle caret = sl;
            // The row is in reverse video, so a plain blank stands out as the caret.
            caret.reverse = false;
            canvas.put(content.x + used, y, " ", caret);
        }
        // The keys of a closed search line, where they fit.
        if (!search_open_ && !pattern_.empty()) {
            const std::string hint = status + "  n/N: next/previous  Esc: clear";
            // The longer text is used only if two cells stay free after the pattern; otherwise the
            // short status is tried below, and dropped if that does not fit either.
            if (text_width(hint) + used + 2 <= content.width) {
                status = hint;
            }
        }
        const int sw = text_width(status);
        if (sw + used + 2 <= content.width) {
            canvas.put(content.right() - sw, y, status, sl);
        }
        canvas.pop_clip();
    }
}

}  // namespace velmora::tui
