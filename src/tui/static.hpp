#pragma once
// Static: a block of plain text, wrapped to its width. Label: a short text, not wrapped.
// Texts are shown as given (no markup); line feeds start new lines.
#include "tui/widget.hpp"

namespace velmora::tui {

class Static : public Widget {
  public:
    explicit Static(std::string text = {}, WidgetOptions opts = {});
    const std::string& text() const { return text_; }
    void update(std::string text) {
        text_ = std::move(text);
        lines_width_ = -1;
    }

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;
    virtual bool wraps() const { return true; }

  private:
    const std::vector<std::string>& lines(int width) const;
    std::string text_;
    // The text cut into lines for one width, kept until the text or the width changes: a
    // frame measures a text twice and draws it once.
    mutable int lines_width_ = -1;
    mutable std::vector<std::string> lines_;
};

class Label : public Static {
  public:
    explicit Label(std::string text = {}, WidgetOptions opts = {});
    bool fills_width() const override { return false; }

  protected:
    bool wraps() const override { return false; }
};

}  // namespace velmora::tui
