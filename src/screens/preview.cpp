/*
 * Shows the result of a dry run: a table of counts for each directory, and a button for each file
 * the user has edited since the last install. The constructor builds everything from the preview
 * it takes over, including the wording for a failed preview or a lacking manifest. Pressing a
 * file's button or "d" goes through show_diff, which finds the file by the focused button and
 * pushes a diff screen. That lookup needs the button list and the list of edited files to stay in
 * the same order.
 */
#include "screens/preview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "logic/edit_review.hpp"
#include "screens/review.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/log_view.hpp"
#include "tui/static.hpp"

namespace velmora::screens {

std::vector<std::string> preview_table(const change_preview::Preview& preview) {
    // The first column is as wide as the longest name, but at least the 9 characters of its
    // heading: names of 4 and 12 characters give a width of 12.
    std::size_t name_width = std::string_view("directory").size();
    for (const auto& d : preview.dirs) name_width = std::max(name_width, d.name.size());
    std::vector<std::string> rows;
    // The inner braces take the width from the argument after the name. The heading and the rows
    // use the same format, which keeps the columns aligned.
    rows.push_back(fmt::format("{:<{}}  {:>5}  {:>7}  {:>9}  {:>7}", "directory", name_width, "new",
                               "updated", "unchanged", "removed"));
    for (const auto& d : preview.dirs)
        rows.push_back(fmt::format("{:<{}}  {:>5}  {:>7}  {:>9}  {:>7}", d.name, name_width,
                                   d.added, d.updated, d.unchanged, d.removed));
    return rows;
}

// The parameter is moved from here, so everything below reads the member instead.
PreviewScreen::PreviewScreen(change_preview::Preview preview) : _preview(std::move(preview)) {
    add_css_type("PreviewScreen");
    set_space_presses_buttons(true);
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "preview"});
    box.set_border_title("DRY RUN");
    box.add<tui::Static>("What a real run would change in your files",
                         tui::WidgetOptions{.id = "preview-title"});
    auto& counts = box.add<tui::Log>(tui::WidgetOptions{.id = "preview-counts"});
    // A failed preview has no counts worth a table, so only the first line of its rendered text is
    // written.
    if (!_preview.error.empty()) {
        counts.write_line(change_preview::render(_preview).front());
    } else {
        for (const std::string& row : preview_table(_preview)) counts.write_line(row);
        if (!_preview.have_manifest)
            counts.write_line(
                "No install manifest from an earlier run: contents are compared only.");
    }
    // A table longer than the view then opens at its heading rather than further down.
    counts.scroll_home();
    std::string edited_title = "Edited by you since the last install";
    // The order of the cases matters: an empty list means "none" only when there was no error and
    // a manifest was there to compare with. Otherwise it means "not known".
    if (!_preview.error.empty())
        edited_title += ": not known.";
    else if (!_preview.have_manifest)
        edited_title += ": not known without an install manifest.";
    else if (_preview.edited.empty())
        edited_title += ": none.";
    box.add<tui::Static>(edited_title, tui::WidgetOptions{.id = "preview-edited-title"});
    auto& list = box.add<tui::VerticalScroll>(tui::WidgetOptions{.id = "preview-list"});
    for (std::size_t i = 0; i < _preview.edited.size(); ++i) {
        auto& b = list.add<tui::Button>(
            _preview.edited[i], tui::WidgetOptions{.id = fmt::format("preview-edit-{}", i)});
        b.on_pressed([this]() { show_diff(); });
        // Button i stands for edited[i], and show_diff relies on these matching positions.
        _files.push_back(&b);
    }
    if (_files.empty())
        list.set_display(false);  // the counts take the room
    box.add<tui::Button>("Back", tui::WidgetOptions{.id = "preview-back"}).on_pressed([this]() {
        app().pop_screen();
    });
    box.add<tui::Static>("tab/arrows: move • d, enter: diff • pgup/pgdn: counts • q: back",
                         tui::WidgetOptions{.id = "preview-help"});

    bind("d", "diff", "Diff", [this]() { show_diff(); });
    // The capture refers to the log widget itself, not to a local of the constructor, so it stays
    // valid after the constructor returns.
    bind("pageup", "page_up", "Page up", [&counts]() { counts.page_up(); });
    bind("pagedown", "page_down", "Page down", [&counts]() { counts.page_down(); });
    bind("q,escape", "back", "Back", [this]() { app().pop_screen(); });
    bind("tab", "focus_next", "Next", [this]() { focus_next(); });
    bind("shift+tab", "focus_previous", "Prev", [this]() { focus_previous(); });
}

void PreviewScreen::on_mount() {
    // The first file gets the focus, so "d" works at once; without files, "Back" is the button to
    // focus.
    if (!_files.empty())
        set_focus(_files.front());
    else
        set_focus(find_widget("preview-back"));
}

bool PreviewScreen::on_key(const tui::Key& key) {
    // The result of the focus move is passed on as the answer to whether the key was handled.
    if (key.name == "down" || key.name == "j")
        return focus_next();
    if (key.name == "up" || key.name == "k")
        return focus_previous();
    return false;
}

// With the third file's button focused, i is 2 and edited[2] is opened. When the focus is
// elsewhere, as on "Back", the loop finds no match and the user gets a hint instead.
void PreviewScreen::show_diff() {
    for (std::size_t i = 0; i < _files.size(); ++i)
        if (focused() == _files[i]) {
            const std::string& path = _preview.edited[i];
            // The same path is appended to both roots, which pairs the user's copy with the
            // repository's copy of that file.
            app().push_screen(std::make_unique<DiffScreen>(
                edit_review::Item{.path = path,
                                  .kind = edit_review::Kind::conflict,
                                  .yours = _preview.target_config_root / path,
                                  .installed = _preview.repo_config / path}));
            return;
        }
    app().notify("Move to a file first: d shows its diff.");
}

}  // namespace velmora::screens
