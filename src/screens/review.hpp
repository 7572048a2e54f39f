#pragma once
// ReviewScreen: the user's edits an upgrade replaced, one checkbox per file. Checked puts
// the user's version back; "keep yours" files (unchanged in the new version) start
// checked, "conflict" files (changed on both sides) start unchecked, so the new version
// stays unless the user picks theirs. "d" shows the focused file's diff (new version →
// yours) in a scrollable view. Apply copies the checked versions from the backup, as a
// journaled run that --undo takes back; Cancel leaves everything as the upgrade left it.
// A "merge" file (both sides changed, merged cleanly) starts checked: checked writes the
// merge. For a file with a merge base, "m" switches what checked writes between the merge
// and the user's version; a merge holding conflict markers is written only after a
// question that says so.
//
// Widgets: static "review-title", scroll "review-list" with checkboxes "edit-0", "edit-1",
// …, buttons "review-apply" and "review-cancel", static "review-help".
// DiffScreen: static "diff-title", log "diff", static "diff-help".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logic/edit_review.hpp"
#include "tui/screen.hpp"

namespace velmora::tui {
class Checkbox;
class Log;
}  // namespace velmora::tui

namespace velmora::screens {

// "Review your edits (N)"
std::string review_button_label(std::size_t count);

class ReviewScreen : public tui::Screen {
  public:
    // `on_applied` receives the lines the apply logged (also on failure).
    ReviewScreen(edit_review::Review review,
                 std::function<void(const std::vector<std::string>&)> on_applied = {});

    void on_mount() override;
    bool on_key(const tui::Key& key) override;

    std::vector<bool> choices() const;
    // Per file: take new (unchecked), keep yours or merge (checked, as "m" set it).
    std::vector<edit_review::Choice> chosen() const;
    void apply();

  private:
    void show_diff();
    void switch_merge();
    void apply_chosen(const std::vector<edit_review::Choice>& chosen);
    std::vector<edit_review::Choice> _checked_as;  // what a checked box writes, per file

    edit_review::Review _review;
    std::function<void(const std::vector<std::string>&)> _on_applied;
    std::vector<tui::Checkbox*> _boxes;
};

class DiffScreen : public tui::Screen {
  public:
    explicit DiffScreen(edit_review::Item item);
    void on_mount() override;

  private:
    edit_review::Item _item;
    tui::Log* _log = nullptr;
    std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace velmora::screens
