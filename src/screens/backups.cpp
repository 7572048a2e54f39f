/*
 * Flattens the journaled runs and their backups into one list of rows and lets the user act on the
 * row under the cursor. BackupList owns the runs and the cursor; BackupsScreen looks up the
 * current run or backup through it and refreshes a detail line whenever the cursor moves. Undo,
 * restore and delete build a question from that row and hand it to confirm_then with the work to
 * do. After a yes the work runs, its output lines are collected, and a new BackupsScreen is posted
 * with those lines and the old cursor place. The list is thus never edited in place: the new
 * screen reads the journals again.
 */
#include "screens/backups.hpp"

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "base/home_paths.hpp"
#include "logic/backup_catalog.hpp"
#include "logic/base_store.hpp"
#include "logic/journal.hpp"
#include "logic/run_lock.hpp"
#include "logic/undo.hpp"
#include "os/utils.hpp"
#include "screens/confirm.hpp"
#include "tui/app.hpp"
#include "tui/containers.hpp"
#include "tui/key_help.hpp"
#include "tui/scrollbar.hpp"
#include "tui/width.hpp"

namespace velmora::screens {

namespace {

namespace fs = std::filesystem;

// Gives the minute-precise form of a run's time for list rows and for the undo question; the
// seconds are dropped.
std::string run_time(const backup_catalog::RunItem& run) {
    std::string time = run.time;  // 2026-12-15T11:48:58Z → 2026-12-15 11:48 UTC
    // Sixteen characters reach to the end of the minutes. A shorter string is returned as it
    // stands; substr(11, 5) would throw std::out_of_range on one with fewer than 11 characters.
    if (time.size() >= 16)
        time = time.substr(0, 10) + " " + time.substr(11, 5) + " UTC";
    return time;
}

// The one rule for what may be undone. show_detail words its line by it and action_undo refuses by
// it, so a new mode that must not be undone belongs here.
bool undoable(const backup_catalog::RunItem& run) {
    return !run.undone && run.mode != "undo" && run.mode != "delete-backup";
}

// A path as the user knows it: below the home directory as "~/…".
using home_paths::with_tilde;

// Adds a plain "s" for every count but one: 0 gives "0 backups", 1 gives "1 backup". A noun with
// an irregular plural would come out wrong.
std::string count_of(std::size_t n, const char* one) {
    return fmt::format("{} {}{}", n, one, n == 1 ? "" : "s");
}

std::string run_line(const backup_catalog::RunItem& run) {
    std::string line = fmt::format("{}  {}  {}{}", run_time(run), run.mode, run.outcome,
                                   run.undone ? "  (undone)" : "");
    // A run without surviving backups gets no count and no size, rather than "0 backups".
    if (!run.backups.empty())
        line += fmt::format("  · {}, {}", count_of(run.backups.size(), "backup"),
                            backup_catalog::human_size(backup_catalog::run_size(run)));
    return line;
}

}  // namespace

// --- the list ---------------------------------------------------------------------------------

BackupList::BackupList(std::vector<backup_catalog::RunItem> runs, std::time_t now,
                       tui::WidgetOptions opts)
    : Widget(std::move(opts)), runs_(std::move(runs)), now_(now != 0 ? now : std::time(nullptr)) {
    add_css_type("BackupList");
    // Lays out each run's own row directly before its backups: runs with two and no backups give
    // {0, none}, {0, 0}, {0, 1}, {1, none}. The rows hold indexes into runs_, so runs_ must keep
    // its order and length from here on. next_run and the cursor search in BackupsScreen rely on
    // the run's row coming first.
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        rows_.push_back({r, std::nullopt});
        for (std::size_t b = 0; b < runs_[r].backups.size(); ++b) rows_.push_back({r, b});
    }
}

// The index must be a valid row: at() throws std::out_of_range otherwise. The size and age are
// right-aligned to 9 and 8 columns so that the paths line up below one another.
std::string BackupList::row_text(std::size_t i) const {
    const Row& row = rows_.at(i);
    const backup_catalog::RunItem& run = runs_[row.run];
    if (!row.backup)
        return run_line(run);
    const backup_catalog::BackupItem& b = run.backups[*row.backup];
    return fmt::format("    {:>9}  {:>8}  {}", backup_catalog::human_size(b.size),
                       backup_catalog::human_age(b.made, now_), with_tilde(b.path));
}

void BackupList::set_cursor(std::size_t i) {
    // With no rows, size() - 1 below would wrap around to a huge number and let the cursor leave
    // the list.
    if (rows_.empty())
        return;
    const std::size_t next = std::min(i, rows_.size() - 1);
    // An unchanged cursor returns early, so moved_ is not called when a key presses against either
    // end of the list.
    if (next == cursor_)
        return;
    cursor_ = next;
    // The view is settled before the callback runs, so a listener that asks for top() sees the new
    // value. moved_ may still be empty, and calling an empty std::function throws, hence the test.
    keep_cursor_in_view();
    if (moved_)
        moved_();
}

void BackupList::move(int rows) {
    // Computed in a signed type so that going up from row 0 gives -1, which is raised to 0. In
    // std::size_t it would wrap and the clamp in set_cursor would land on the last row.
    const long long target = static_cast<long long>(cursor_) + rows;
    set_cursor(static_cast<std::size_t>(std::max(0LL, target)));
}

void BackupList::page(int direction) {
    // One row less than the view, so that a row of the old page remains as a landmark: a view of
    // 10 moves by 9. A view of one row still moves by 1.
    move(direction * std::max(1, view_rows() - 1));
}

// Goes to the nearest run row in the given direction, without wrapping round at the ends. Going
// back from a backup row stops at the row of its own run; from a run's row it stops at the run
// before.
void BackupList::next_run(int direction) {
    if (rows_.empty())
        return;
    std::size_t i = cursor_;
    if (direction > 0) {
        while (++i < rows_.size())
            if (!rows_[i].backup)
                return set_cursor(i);
    } else {
        // The test reads i before the decrement: from cursor 3 the body looks at rows 2, 1 and 0.
        // From cursor 0 the loop ends at once, and the wrapped i is not used.
        while (i-- > 0)
            if (!rows_[i].backup)
                return set_cursor(i);
    }
}

// Scrolls as little as needed. With 10 rows in view and top_ 0, cursor 12 sets top_ to 12 + 1 - 10
// = 3, which shows rows 3 to 12.
void BackupList::keep_cursor_in_view() {
    const std::size_t rows = static_cast<std::size_t>(view_rows());
    if (cursor_ < top_)
        top_ = cursor_;
    else if (cursor_ >= top_ + rows)
        top_ = cursor_ + 1 - rows;
    // Keeps the last page full: 15 rows in a view of 10 allow top_ up to 5. When the view grows,
    // this pulls the list down instead of leaving blank lines under it. The comparison avoids an
    // unsigned wrap when the rows fit.
    const std::size_t max_top = rows_.size() > rows ? rows_.size() - rows : 0;
    top_ = std::min(top_, max_top);
}

bool BackupList::on_click(int, int y) {
    const int row = y - content_region().y;
    // The sign is checked before the cast, since a negative row would become a huge index. A click
    // in the blank space below the last row leaves the cursor where it is, but still counts as
    // handled.
    if (row >= 0 && top_ + static_cast<std::size_t>(row) < rows_.size())
        set_cursor(top_ + static_cast<std::size_t>(row));
    return true;
}

// The wheel moves the cursor, not the view alone, so the view follows by the same rules as for the
// keys.
bool BackupList::on_scroll(int lines) {
    move(lines);
    return true;
}

tui::Size BackupList::content_size(int max_width) {
    return {max_width, static_cast<int>(rows_.size())};
}

// Until the first layout view_rows() answers 1, so a cursor set by the screen's constructor
// scrolls as if one row fitted: cursor 12 gives top_ 12. Running the rule again with the real
// height mends that: 15 rows in a view of 10 bring top_ back to 5.
void BackupList::layout_children(const tui::Rect& content) {
    view_rows_ = content.height;
    keep_cursor_in_view();
}

void BackupList::render_content(tui::Canvas& canvas, const tui::Rect& content) {
    const tui::CellStyle st = base_cell();
    // The scroll bar takes the last column, so it is drawn when the rows do not fit and at least
    // one column remains for text.
    const bool bar = static_cast<int>(rows_.size()) > content.height && content.width > 1;
    tui::Rect text = content;
    if (bar)
        text.width -= 1;
    canvas.push_clip(text);
    for (int y = 0; y < content.height; ++y) {
        const std::size_t i = top_ + static_cast<std::size_t>(y);
        if (i >= rows_.size())
            break;
        tui::CellStyle row = st;
        row.bold = !rows_[i].backup;  // the runs head their groups
        row.dim = !rows_[i].backup && runs_[rows_[i].run].undone;
        if (i == cursor_) {
            row.reverse = true;  // the cursor: the whole row
            row.dim = false;
            // Filled before the text is put, so the reversed bar reaches the right edge even where
            // the row's text is shorter.
            canvas.fill(tui::Rect{text.x, text.y + y, text.width, 1}, row);
        }
        canvas.put(text.x, text.y + y, row_text(i), row, text.width);
    }
    canvas.pop_clip();
    if (bar)
        tui::draw_scrollbar(canvas, content.right() - 1, content.y, content.height,
                            static_cast<int>(rows_.size()), content.height, static_cast<int>(top_),
                            st);
}

// --- the screen -------------------------------------------------------------------------------

BackupsScreen::BackupsScreen(bool dry_run, BackupsOptions options)
    : _dry_run(dry_run),
      _state(options.state ? *options.state : run_lock::state_dir(default_host())) {
    const std::vector<std::string>& status = options.status;
    add_css_type("BackupsScreen");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "backups"});
    if (_dry_run)
        box.set_border_title("DRY RUN");
    box.add<tui::Static>(
        _dry_run ? "Runs and backups (dry run: nothing is changed)" : "Runs and backups",
        tui::WidgetOptions{.id = "title"});

    std::vector<backup_catalog::RunItem> runs;
    std::string problem;
    // A failure to list the runs does not keep the screen from opening: runs stays empty and the
    // message takes the place of the summary.
    try {
        runs = options.runs
                   ? *options.runs
                   : backup_catalog::list(journal::runs_dir(_state), default_host().config_dir(),
                                          default_host().home_dir());
    } catch (const std::exception& e) {
        problem = std::string("Could not read the journals: ") + e.what();
    }
    std::size_t backups = 0;
    for (const auto& r : runs) backups += r.backups.size();
    // The problem is tested first, because runs is empty then as well and would otherwise read as
    // "No run has been journaled yet."
    std::string summary =
        !problem.empty() ? problem
        : runs.empty()   ? "No run has been journaled yet."
                         : fmt::format("{}, {} taking {} in all", count_of(runs.size(), "run"),
                                       count_of(backups, "backup"),
                                       backup_catalog::human_size(backup_catalog::total_size(runs)));
    box.add<tui::Static>(summary, tui::WidgetOptions{.id = "summary"});
    // What keeping the bases of upgrades' merges costs, beside what the backups cost.
    if (const auto stored = base_store::disk_usage(_state); stored > 0)
        box.add<tui::Static>(
            // One line at 80 columns: the store's place is in the README (state/base/).
            fmt::format("Base store of installed contents (merges on upgrade): {}",
                        backup_catalog::human_size(stored)),
            tui::WidgetOptions{.id = "base-store"});
    std::string status_text;
    for (const auto& line : status) status_text += (status_text.empty() ? "" : "\n") + line;
    box.add<tui::Static>(
        status_text, tui::WidgetOptions{.id = "status", .classes = status.empty() ? "hidden" : ""});
    // The runs are moved away here, so whatever counts them, such as the summary, has to come
    // before this line.
    _list = &box.add<BackupList>(std::move(runs), options.now, tui::WidgetOptions{.id = "runs"});
    // The row number is the fallback: it stands when no run id is given or that run is no longer
    // listed, and set_cursor clamps it to the new length.
    _list->set_cursor(options.cursor);
    if (!options.cursor_run.empty()) {
        // Back on the same place after an action: the run's row, or its backup that now
        // stands where the one acted on stood.
        const auto& rows = _list->rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (_list->runs()[rows[i].run].id != options.cursor_run)
                continue;
            // Starts at the run's own row, then takes the last backup whose place is not beyond
            // the old one. If place 1 of three is deleted, the cursor stays on place 1, now the
            // former third; if place 2 is deleted, it falls to 1; with no backup left it rests on
            // the run. Rows after the first of a run have a backup value, so the dereference
            // holds.
            std::size_t best = i;
            for (std::size_t k = i + 1; k < rows.size() && rows[k].run == rows[i].run; ++k)
                if (options.cursor_backup && *rows[k].backup <= *options.cursor_backup)
                    best = k;
            _list->set_cursor(best);
            break;
        }
    }
    // Attached after the cursor has been placed, because show_detail uses _detail, which is still
    // null up to the next line. The call at the end of the constructor fills the line for the
    // first time.
    _list->on_cursor_moved([this]() { show_detail(); });
    _detail = &box.add<tui::Static>("", tui::WidgetOptions{.id = "detail"});

    bind("up,k", "up", "Up", [this]() { _list->move(-1); });
    bind("down,j", "down", "Down", [this]() { _list->move(1); });
    bind("pageup", "page_up", "Page up", [this]() { _list->page(-1); });
    bind("pagedown", "page_down", "Page down", [this]() { _list->page(1); });
    bind("home,g", "first", "First", [this]() { _list->set_cursor(0); });
    // One past the last row on purpose; set_cursor clamps it, and does nothing on an empty list.
    bind("end,G", "last", "Last", [this]() { _list->set_cursor(_list->rows().size()); });
    bind("tab", "next_run", "Next run", [this]() { _list->next_run(1); });
    bind("shift+tab", "previous_run", "Previous run", [this]() { _list->next_run(-1); });
    bind("u", "undo", "Undo run", [this]() { action_undo(); });
    bind("r", "restore", "Restore", [this]() { action_restore(); });
    bind("d,delete", "delete", "Delete", [this]() { action_delete(); });
    bind("enter", "choose", "Undo run / Restore", [this]() { action_default(); });
    bind("q,escape", "quit", "Quit", [this]() { app().exit(); });
    // The footer comes from the same table as the bindings and the ? overlay.
    box.add<tui::Static>(tui::key_footer(bindings(), {"up", "down", "page_down", "undo", "restore",
                                                      "delete", "quit"}) +
                             " • ?: keys",
                         tui::WidgetOptions{.id = "help"});
    show_detail();
}

void BackupsScreen::on_mount() {
    _list->focus();
}

// On a backup row this gives the run the backup belongs to, so undo works from there too. The
// pointer leads into the list's own runs; it is null when the list is empty.
const backup_catalog::RunItem* BackupsScreen::current_run() const {
    const BackupList::Row* row = _list->current();
    return row == nullptr ? nullptr : &_list->runs()[row->run];
}

const backup_catalog::BackupItem* BackupsScreen::current_backup() const {
    const BackupList::Row* row = _list->current();
    if (row == nullptr || !row->backup)
        return nullptr;
    return &_list->runs()[row->run].backups[*row->backup];
}

void BackupsScreen::show_detail() {
    // The backup has to be asked for first: current_run is also non-null on a backup row and would
    // hide this case.
    if (const auto* b = current_backup()) {
        // The backup's own path is in its row: the line says where it goes back to.
        _detail->update(fmt::format("Made from {} · Delete frees {}", with_tilde(b->original),
                                    backup_catalog::human_size(b->size)));
    } else if (const auto* run = current_run()) {
        _detail->update(fmt::format("Run {}{}", run->id,
                                    undoable(*run) ? ""
                                    : run->undone  ? "  (undone already)"
                                                   : "  (cannot be undone)"));
    } else {
        _detail->update("");
    }
}

void BackupsScreen::action_default() {
    if (current_backup() != nullptr)
        action_restore();
    else
        action_undo();
}

void BackupsScreen::action_undo() {
    const backup_catalog::RunItem* run = current_run();
    if (run == nullptr)
        return;
    if (!undoable(*run)) {
        app().notify(
            run->undone ? "This run has been undone already." : "This run cannot be undone.",
            "Undo", tui::Severity::warning);
        return;
    }
    std::string moves;
    // At most three moves are spelled out to keep the question short: five backups give three
    // lines and "and 2 more backups".
    const std::size_t shown_moves = std::min<std::size_t>(run->backups.size(), 3);
    for (std::size_t i = 0; i < shown_moves; ++i)
        moves += fmt::format("\n  {} → {}", with_tilde(run->backups[i].path),
                             with_tilde(run->backups[i].original));
    if (run->backups.size() > shown_moves)
        moves += fmt::format("\n  and {} more backup{}", run->backups.size() - shown_moves,
                             run->backups.size() - shown_moves == 1 ? "" : "s");
    const std::string question = fmt::format(
        "Undo the {} run of {}?\n\n{}{}\n\nWhat is in place there now is moved aside into {} "
        "first.",
        run->mode, run_time(*run),
        run->backups.empty() ? "It left no backup; what it wrote is taken back as its journal "
                               "says."
                             : fmt::format("Its {} go back where they were made from:",
                                           count_of(run->backups.size(), "backup")),
        moves, with_tilde(_state));
    // Takes a copy of the id, so the work does not lean on the row pointer once the answer comes.
    // In a dry run the same call is made, with the flag passed on.
    confirm_then(question, "Undo", [this, id = run->id](std::vector<std::string>& out) {
        undo::undo_run(id,
                       {.dry_run = _dry_run,
                        .out = [&out](const std::string& l) { out.push_back(l); },
                        .host = default_host()},
                       journal::runs_dir(_state));
    });
}

void BackupsScreen::action_restore() {
    const backup_catalog::BackupItem* b = current_backup();
    if (b == nullptr)
        return;
    confirm_then(fmt::format("Restore {} to {}?\n\nWhat is at {} now is moved aside into {} first.",
                             with_tilde(b->path), with_tilde(b->original), with_tilde(b->original),
                             with_tilde(_state)),
                 "Restore", [this, b = *b](std::vector<std::string>& out) {
                     // The original path comes first and the backup second; both are paths, so
                     // swapping them would still compile. The item is captured by value, as it is
                     // used only after the answer.
                     undo::restore_backup(
                         b.original, b.path,
                         {.dry_run = _dry_run,
                          .out = [&out](const std::string& l) { out.push_back(l); },
                          .host = default_host()},
                         _state);
                 });
}

void BackupsScreen::action_delete() {
    const backup_catalog::BackupItem* b = current_backup();
    if (b == nullptr)
        return;
    confirm_then(fmt::format("Delete {}?\n\nThis frees {} and cannot be undone; {} is not touched.",
                             with_tilde(b->path), backup_catalog::human_size(b->size),
                             with_tilde(b->original)),
                 "Delete", [this, b = *b](std::vector<std::string>& out) {
                     const auto freed = undo::delete_backup(
                         b.path,
                         {.dry_run = _dry_run,
                          .out = [&out](const std::string& l) { out.push_back(l); },
                          .host = default_host()},
                         _state);
                     // Reports the size that delete_backup returned, not the one shown in the
                     // question. If it throws, this line is skipped and confirm_then adds the
                     // error instead.
                     out.push_back(fmt::format("{} {}", _dry_run ? "Would free" : "Freed",
                                               backup_catalog::human_size(freed)));
                 });
}

void BackupsScreen::confirm_then(std::string question, std::string yes,
                                 std::function<void(std::vector<std::string>&)> act) {
    // Expires together with this screen, as _alive is its member. The callback tests it before
    // app() or any other member is touched, so an answer arriving after the screen is gone does
    // nothing.
    std::weak_ptr<char> alive = _alive;
    app().push_screen(std::make_unique<ConfirmScreen>(std::move(question), yes, "Cancel", false),
                      [this, alive, act = std::move(act)](bool confirmed) {
                          if (!confirmed || alive.expired() || app().is_closing())
                              return;
                          std::vector<std::string> out;
                          try {
                              // An exception becomes one more output line after those already
                              // collected, and the list is still rebuilt, since the action may
                              // have done part of its work.
                              act(out);
                          } catch (const std::exception& e) {
                              out.push_back(std::string("[ERROR] ") + e.what());
                          }
                          // Everything the next screen needs is copied into locals, because the
                          // posted function must not depend on this screen, which it replaces. It
                          // captures the application and these values, not this.
                          const bool dry = _dry_run;
                          const fs::path state = _state;
                          const std::size_t cursor = _list->cursor();
                          const BackupList::Row* row = _list->current();
                          const std::string run = row != nullptr ? _list->runs()[row->run].id : "";
                          const std::optional<std::size_t> backup =
                              row != nullptr ? row->backup : std::nullopt;
                          tui::App& application = app();
                          application.post([&application, dry, out, state, cursor, run, backup]() {
                              // The runs and now options stay at their defaults, so the new screen
                              // lists the journals under the same state directory and counts ages
                              // to the present.
                              application.switch_screen(std::make_unique<BackupsScreen>(
                                  dry, BackupsOptions{.status = out,
                                                      .state = state,
                                                      .cursor = cursor,
                                                      .cursor_run = run,
                                                      .cursor_backup = backup}));
                          });
                      });
}

}  // namespace velmora::screens
