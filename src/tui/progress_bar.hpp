/*
 * Holds a progress value against a total for a one-row bar; advance() goes through set_progress(),
 * so steps in either direction are clamped too.
 */
#pragma once
// ProgressBar: a bar and the percentage, "█████░░░░░  45%". Total 100 unless set.
#include "tui/widget.hpp"

namespace velmora::tui {

class ProgressBar : public Widget {
  public:
    explicit ProgressBar(double total = 100, WidgetOptions opts = {});
    ProgressBar(WidgetOptions opts) : ProgressBar(100, std::move(opts)) {}

    double total() const { return total_; }
    // A zero, negative or NaN total becomes 100, because total_ is used as a divisor.
    void set_total(double t) { total_ = t > 0 ? t : 100; }
    double progress() const { return progress_; }
    // Clamped to 0..total.
    void set_progress(double p);
    void advance(double by = 1) { set_progress(progress_ + by); }
    int percentage() const;

  protected:
    Size content_size(int max_width) override;
    void render_content(Canvas& canvas, const Rect& content) override;

  private:
    double total_;
    double progress_ = 0;
};

}  // namespace velmora::tui
