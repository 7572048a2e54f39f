#pragma once
// What the application tells a run's screen and is told by it: whether a dry run logs its
// preview (--preview), and the text printed on the ordinary terminal once the full-screen
// interface has closed. The progress screen finds it through a cast of its application;
// without one (tests, the backups application) the defaults hold.
#include <string>

namespace velmora::screens {

class RunListener {
  public:
    virtual ~RunListener() = default;
    virtual bool preview_in_log() const = 0;
    // --keep-my-edits: at the end of an upgrade the screen puts back the user's edits the new
    // version left alone, before it offers the review of the rest; `ok` says how that went.
    virtual bool keep_my_edits() const { return false; }
    virtual void edits_kept(bool ok) { (void)ok; }
    // A finished run's closing text (a dry run's: real runs are told from their journals).
    virtual void add_closing_text(std::string text) = 0;
};

}  // namespace velmora::screens
