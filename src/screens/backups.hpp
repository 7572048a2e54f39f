#pragma once
// BackupsScreen (velmora_tui --backups): a browser of the journaled runs, newest first,
// each a group (time, mode, outcome, undone or not) with the backups it made that still
// exist under it (size, age, where from). The cursor row always stays in view; the list
// scrolls with the arrows, PgUp/PgDn, Home/End, the wheel and clicks. Every action is
// confirmed with a sentence naming what moves where, and journaled: undo a whole run,
// restore one backup (what is in place is moved aside first), delete a backup (the space
// it frees is shown). With --dry-run the actions only say what they would do.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logic/backup_catalog.hpp"
#include "tui/screen.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

// The list: one row per run and one per backup below its run, a cursor, a view that
// follows it, and a scroll indicator when the rows do not fit.
class BackupList : public tui::Widget {
  public:
    struct Row {
        std::size_t run = 0;
        std::optional<std::size_t> backup;  // nullopt: the run's own row
    };

    BackupList(std::vector<backup_catalog::RunItem> runs, std::time_t now,
               tui::WidgetOptions opts = {});

    const std::vector<backup_catalog::RunItem>& runs() const { return runs_; }
    const std::vector<Row>& rows() const { return rows_; }
    std::string row_text(std::size_t i) const;
    std::size_t cursor() const { return cursor_; }
    // First row in view and the rows the view holds (as of the last layout).
    std::size_t top() const { return top_; }
    int view_rows() const { return std::max(1, view_rows_); }
    void set_cursor(std::size_t i);
    void move(int rows);
    void page(int direction);
    void next_run(int direction);
    const Row* current() const { return rows_.empty() ? nullptr : &rows_[cursor_]; }
    void on_cursor_moved(std::function<void()> fn) { moved_ = std::move(fn); }

    bool can_focus() const override { return true; }
    bool on_click(int x, int y) override;
    bool on_scroll(int lines) override;
    tui::Length default_height() const override { return {tui::Length::Unit::fr, 1}; }

  protected:
    tui::Size content_size(int max_width) override;
    void layout_children(const tui::Rect& content) override;
    void render_content(tui::Canvas& canvas, const tui::Rect& content) override;

  private:
    void keep_cursor_in_view();

    std::vector<backup_catalog::RunItem> runs_;
    std::vector<Row> rows_;
    std::size_t cursor_ = 0;
    std::size_t top_ = 0;
    int view_rows_ = 0;
    std::time_t now_;
    std::function<void()> moved_;
};

struct BackupsOptions {
    std::vector<std::string> status{};  // the outcome of the previous action, above the list
    std::optional<std::filesystem::path> state{};  // the state directory (default: the user's)
    std::size_t cursor = 0;                        // the row to start on
    // Else the row of this run (by id) and of its backup at this place, when it is listed.
    std::string cursor_run{};
    std::optional<std::size_t> cursor_backup{};
    // The runs to show instead of those the journals list, and the time their ages count
    // to (0: now); for tests.
    std::optional<std::vector<backup_catalog::RunItem>> runs{};
    std::time_t now = 0;
};

class BackupsScreen : public tui::Screen {
  public:
    explicit BackupsScreen(bool dry_run, BackupsOptions options = {});

    void on_mount() override;

    // The actions on the cursor's row, each confirmed first.
    void action_undo();
    void action_restore();
    void action_delete();
    void action_default();

  private:
    // Asks `question`; on yes runs `act` (which reports through the lines it is given) and
    // shows the list again with those lines on top.
    void confirm_then(std::string question, std::string yes,
                      std::function<void(std::vector<std::string>&)> act);
    void show_detail();
    const backup_catalog::BackupItem* current_backup() const;
    const backup_catalog::RunItem* current_run() const;

    bool _dry_run;
    std::filesystem::path _state;
    BackupList* _list = nullptr;
    tui::Static* _detail = nullptr;
    std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace velmora::screens
