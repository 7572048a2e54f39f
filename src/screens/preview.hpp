#pragma once
// PreviewScreen: after a dry run, what a real run would do to the user's files (the
// dry run's change_preview): per managed directory how many files would be new, updated,
// unchanged or removed, and the files the user edited since the last install, one entry
// each; "d" (or Enter) shows the focused file's diff, the checkout's version against the
// user's, in the review's diff view.
//
// Widgets: static "preview-title", log "preview-counts", static "preview-edited-title",
// scroll "preview-list" with buttons "preview-edit-0", "preview-edit-1", …, button
// "preview-back", static "preview-help".
#include <string>
#include <vector>

#include "logic/change_preview.hpp"
#include "tui/screen.hpp"

namespace velmora::tui {
class Button;
}

namespace velmora::screens {

inline constexpr const char* kPreviewButtonLabel = "Preview changes";

// The counts as table rows: a heading, then one row per directory.
std::vector<std::string> preview_table(const change_preview::Preview& preview);

class PreviewScreen : public tui::Screen {
  public:
    explicit PreviewScreen(change_preview::Preview preview);

    void on_mount() override;
    bool on_key(const tui::Key& key) override;
    void show_diff();

  private:
    change_preview::Preview _preview;
    std::vector<tui::Button*> _files;
};

}  // namespace velmora::screens
