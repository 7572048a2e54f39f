#pragma once
// BackupsScreen (velmora_tui --backups): the journaled runs, newest first (date, mode,
// outcome), each with the backups it made that still exist (directory, size, age). Every
// action is confirmed first and journaled: undo a whole run, restore one backup (what is in
// place is moved aside first), delete a backup (the space it frees is shown). With
// --dry-run the actions only say what they would do.
#include <memory>
#include <string>
#include <vector>

#include "tui/screen.hpp"

namespace velmora::screens {

class BackupsScreen : public tui::Screen {
  public:
    // `status`: the outcome of the previous action, shown above the list.
    explicit BackupsScreen(bool dry_run, std::vector<std::string> status = {});

    void on_mount() override;
    bool on_key(const tui::Key& key) override;

  private:
    // Asks `question`; on yes runs `act` (which reports through the lines it is given) and
    // shows the list again with those lines on top.
    void confirm_then(std::string question, std::string yes,
                      std::function<void(std::vector<std::string>&)> act);

    bool _dry_run;
    std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace velmora::screens
