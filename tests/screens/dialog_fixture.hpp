#pragma once
// A headless application with a plain screen at the bottom, for pushing one dialog and
// recording every answer its completion callback receives.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::screens::testing {

// The drawn screen's rows, and the first row holding a text (-1 when none does).
inline std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = screen.find('\n', start);
        rows.push_back(screen.substr(start, nl - start));
        if (nl == std::string::npos) {
            return rows;
        }
        start = nl + 1;
    }
}
inline int row_with(const std::vector<std::string>& rows, const std::string& text) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <class Dialog>
class DialogHarness {
  public:
    using Answer = typename Dialog::result_type;

    DialogHarness() {
        app_.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");  // the installed look
        pilot_.emplace(app_);
        app_.push_screen(std::make_unique<tui::Screen>());
    }

    // The application closes before the answers it may still record go away.
    ~DialogHarness() { pilot_.reset(); }

    // Pushes the dialog; answers are recorded in order.
    template <class... Args>
    Dialog& open(Args&&... args) {
        Dialog& d = app_.push_screen(std::make_unique<Dialog>(std::forward<Args>(args)...),
                                     [this](Answer a) { answers_.push_back(std::move(a)); });
        pilot_->settle();
        dialog_ = &d;
        return d;
    }

    tui::Pilot& pilot() { return *pilot_; }
    tui::App& app() { return app_; }
    const std::vector<Answer>& answers() const { return answers_; }
    bool dialog_open() const {
        for (tui::Screen* s : app_.screen_stack()) {
            if (s == dialog_) {
                return true;
            }
        }
        return false;
    }
    // Closes the application (as on quit) and returns the answers then.
    const std::vector<Answer>& close() {
        pilot_.reset();
        return answers_;
    }

  private:
    tui::App app_;
    std::optional<tui::Pilot> pilot_;
    std::vector<Answer> answers_;
    Dialog* dialog_ = nullptr;
};

}  // namespace velmora::screens::testing
