#include "screens/backups.hpp"

#include <ctime>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "logic/backup_catalog.hpp"
#include "logic/base_store.hpp"
#include "logic/run_lock.hpp"
#include "logic/undo.hpp"
#include "screens/confirm.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/static.hpp"
#include "utils.hpp"

namespace velmora::screens {

namespace {

std::string run_line(const backup_catalog::RunItem& run) {
    std::string time = run.time;  // 2026-12-15T11:48:58Z → 2026-12-15 11:48 UTC
    if (time.size() >= 16)
        time = time.substr(0, 10) + " " + time.substr(11, 5) + " UTC";
    return fmt::format("{}  {}  {}{}", time, run.mode, run.outcome, run.undone ? " (undone)" : "");
}

bool undoable(const backup_catalog::RunItem& run) {
    return !run.undone && run.mode != "undo" && run.mode != "delete-backup";
}

}  // namespace

BackupsScreen::BackupsScreen(bool dry_run, std::vector<std::string> status) : _dry_run(dry_run) {
    add_css_type("BackupsScreen");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "backups"});
    box.add<tui::Static>(
        _dry_run ? "Runs and backups (dry run: nothing is changed)" : "Runs and backups",
        tui::WidgetOptions{.id = "title"});
    std::string status_text;
    for (const auto& line : status) status_text += (status_text.empty() ? "" : "\n") + line;
    box.add<tui::Static>(
        status_text.empty() ? "tab/arrows: move • enter: choose • q: quit" : status_text,
        tui::WidgetOptions{.id = "status"});
    auto& list = box.add<tui::VerticalScroll>(tui::WidgetOptions{.id = "runs"});

    std::vector<backup_catalog::RunItem> runs;
    try {
        runs = backup_catalog::list();
    } catch (const std::exception& e) {
        list.add<tui::Static>(std::string("Could not read the journals: ") + e.what());
    }
    if (runs.empty())
        list.add<tui::Static>("No run has been journaled yet.");
    const std::time_t now = std::time(nullptr);
    for (const auto& run : runs) {
        list.add<tui::Static>(run_line(run), tui::WidgetOptions{.classes = "run"});
        if (undoable(run)) {
            list.add<tui::Button>("Undo this run", tui::WidgetOptions{.classes = "undo"})
                .on_pressed([this, id = run.id, mode = run.mode]() {
                    confirm_then(fmt::format("Undo the {} run {}?\n\nWhat is in place now is "
                                             "moved aside into the state directory first.",
                                             mode, id),
                                 "Undo", [this, id](std::vector<std::string>& out) {
                                     undo::undo_run(id, {.dry_run = _dry_run,
                                                         .out = [&out](const std::string& l) {
                                                             out.push_back(l);
                                                         }});
                                 });
                });
        }
        for (const auto& b : run.backups) {
            list.add<tui::Static>(
                fmt::format("  {}  {}  {} old", b.path.string(), backup_catalog::human_size(b.size),
                            backup_catalog::human_age(b.made, now)),
                tui::WidgetOptions{.classes = "backup"});
            list.add<tui::Button>("Restore", tui::WidgetOptions{.classes = "restore"})
                .on_pressed([this, b]() {
                    confirm_then(
                        fmt::format("Restore {} to {}?\n\nWhat is there now becomes a backup "
                                    "in the state directory first.",
                                    b.path.filename().string(), b.original.string()),
                        "Restore", [this, b](std::vector<std::string>& out) {
                            undo::restore_backup(
                                b.original, b.path,
                                {.dry_run = _dry_run,
                                 .out = [&out](const std::string& l) { out.push_back(l); }});
                        });
                });
            list.add<tui::Button>("Delete", tui::ButtonVariant::error,
                                  tui::WidgetOptions{.classes = "delete"})
                .on_pressed([this, b]() {
                    confirm_then(
                        fmt::format("Delete {}?\n\nThis frees {} and cannot be undone.",
                                    b.path.string(), backup_catalog::human_size(b.size)),
                        "Delete", [this, b](std::vector<std::string>& out) {
                            const auto freed = undo::delete_backup(
                                b.path, {.dry_run = _dry_run, .out = [&out](const std::string& l) {
                                             out.push_back(l);
                                         }});
                            out.push_back(fmt::format("{} {}", _dry_run ? "Would free" : "Freed",
                                                      backup_catalog::human_size(freed)));
                        });
                });
        }
    }

    // What keeping the bases of upgrades' merges costs, beside what the backups cost.
    if (const auto stored = base_store::disk_usage(run_lock::state_dir()); stored > 0)
        list.add<tui::Static>(
            fmt::format("Base store of installed contents (merges on upgrade): {} in {}",
                        backup_catalog::human_size(stored),
                        base_store::dir(run_lock::state_dir()).string()),
            tui::WidgetOptions{.id = "base-store"});

    bind("q,escape", "quit", "Quit", [this]() { app().exit(); });
    bind("tab,down,j", "focus_next", "Next", [this]() { focus_next(); });
    bind("shift+tab,up,k", "focus_previous", "Prev", [this]() { focus_previous(); });
}

void BackupsScreen::on_mount() {
    focus_next();
}

bool BackupsScreen::on_key(const tui::Key& key) {
    if (key.name == "down" || key.name == "j") {
        focus_next();
        return true;
    }
    if (key.name == "up" || key.name == "k") {
        focus_previous();
        return true;
    }
    return false;
}

void BackupsScreen::confirm_then(std::string question, std::string yes,
                                 std::function<void(std::vector<std::string>&)> act) {
    std::weak_ptr<char> alive = _alive;
    app().push_screen(std::make_unique<ConfirmScreen>(std::move(question), yes, "Cancel", false),
                      [this, alive, act = std::move(act)](bool confirmed) {
                          if (!confirmed || alive.expired() || app().is_closing())
                              return;
                          std::vector<std::string> out;
                          try {
                              act(out);
                          } catch (const std::exception& e) {
                              out.push_back(std::string("[ERROR] ") + e.what());
                          }
                          const bool dry = _dry_run;
                          tui::App& application = app();
                          application.post([&application, dry, out]() {
                              application.switch_screen(std::make_unique<BackupsScreen>(dry, out));
                          });
                      });
}

}  // namespace velmora::screens
