/*
 * Wraps a text into lines and serves measuring and drawing from the same cached result. The cache
 * is keyed by wrap width, and update() resets that key to force a new wrap.
 */
#include "tui/static.hpp"

#include "tui/width.hpp"

namespace velmora::tui {

Static::Static(std::string text, WidgetOptions opts)
    : Widget(std::move(opts)), text_(std::move(text)) {
    add_css_type("Static");
}

const std::vector<std::string>& Static::lines(int width) const {
    // Unwrapped text uses one fixed, huge width, so a change of the real width does not discard
    // its cached lines.
    const int wrap_width = wraps() ? width : 1 << 20;
    if (wrap_width != lines_width_) {
        lines_ = wrap_text(text_, wrap_width);
        lines_width_ = wrap_width;
    }
    return lines_;
}

Size Static::content_size(int max_width) {
    Size s;
    for (const auto& l : lines(max_width)) {
        // An unwrapped line can be wider than the space, hence the cap.
        s.width = std::max(s.width, std::min(max_width, text_width(l)));
        ++s.height;
    }
    return s;
}

void Static::render_content(Canvas& canvas, const Rect& content) {
    int y = content.y;
    for (const auto& l : lines(content.width)) {
        if (y >= content.bottom()) {
            break;
        }
        canvas.put(content.x, y++, l, base_cell(), content.width);
    }
}

Label::Label(std::string text, WidgetOptions opts) : Static(std::move(text), std::move(opts)) {
    add_css_type("Label");
}

}  // namespace velmora::tui
