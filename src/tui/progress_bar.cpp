/*
 * Draws progress as a one-row bar of filled and shaded cells with a whole percentage beside it,
 * both worked out from the clamped value at drawing time.
 */
#include "tui/progress_bar.hpp"

#include <cmath>
#include <string>

namespace velmora::tui {

ProgressBar::ProgressBar(double total, WidgetOptions opts) : Widget(std::move(opts)) {
    add_css_type("ProgressBar");
    set_total(total);
}

void ProgressBar::set_progress(double p) {
    progress_ = std::clamp(p, 0.0, total_);
}

int ProgressBar::percentage() const {
    // The small addend offsets binary rounding: 0.29 of 1 computes as 28.999999999999996 and would
    // otherwise show 28%.
    return static_cast<int>(std::floor(progress_ * 100.0 / total_ + 1e-9));
}

Size ProgressBar::content_size(int max_width) {
    return {std::min(max_width, 45), 1};
}

void ProgressBar::render_content(Canvas& canvas, const Rect& content) {
    const std::string pct = std::to_string(percentage()) + "%";
    // Five columns are kept back: one blank and up to four characters of percentage, as in "100%".
    const int bar_w = std::max(0, content.width - 5);
    // Rounds to nearest while the percentage floors, so with 40 cells 99.5 of 100 fills the bar
    // beside 99%.
    const int filled = static_cast<int>(std::lround(bar_w * progress_ / total_));
    CellStyle done = base_cell();
    if (done.fg == kDefaultColor && done.bg == kDefaultColor) {
        done.fg = 2;  // on black: it reads on dark and light terminals alike
        done.bg = 0;
    }
    CellStyle rest = done;
    rest.dim = true;
    std::string a;
    std::string b;
    for (int i = 0; i < bar_w; ++i) {
        (i < filled ? a : b) += i < filled ? "█" : "░";
    }
    canvas.put(content.x, content.y, a, done);
    canvas.put(content.x + filled, content.y, b, rest);
    const std::string padded = std::string(pct.size() < 4 ? 4 - pct.size() : 0, ' ') + pct;
    canvas.put(content.x + bar_w + 1, content.y, padded, base_cell());
}

}  // namespace velmora::tui
