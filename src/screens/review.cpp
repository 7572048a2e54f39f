/*
 * Lets the user tick which of their replaced edits come back, shows a diff per file and hands the
 * result to edit_review::apply. The review's items, the checkboxes and _checked_as run in
 * parallel: index i means the same file in all three, so they must keep the same order and length.
 * The tick says whether anything is put back, and _checked_as says what. Applying folds both into
 * one choice per file, asks first when a chosen merge holds conflict markers, then leaves the
 * screen and passes on the log lines. The diff view fills its log from a worker.
 */
#include "screens/review.hpp"

#include <fmt/format.h>

#include "logic/run_lock.hpp"
#include "screens/confirm.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/log_view.hpp"
#include "tui/static.hpp"
#include "tui/toggles.hpp"

namespace velmora::screens {

std::string review_button_label(std::size_t count) {
    return fmt::format("Review your edits ({})", count);
}

namespace {

// The review is of a run on the machine this process runs on: its state directory holds
// the review and the merge bases.
Host& run_host() {
    return default_host();
}
std::filesystem::path run_state() {
    return run_lock::state_dir(run_host());
}

// "path  [kind]", and what checked writes when "m" changed it from the kind's own.
std::string box_label(const edit_review::Item& item, edit_review::Choice checked_as) {
    std::string label = fmt::format("{}  [{}]", item.path, edit_review::to_string(item.kind));
    // The suffix appears only when the choice differs from the one the constructor gave this kind.
    // A merge item switched to the user's version gains "checked: yours", and switching it back
    // drops the suffix again.
    if (item.kind == edit_review::Kind::merge && checked_as == edit_review::Choice::keep_yours)
        label += "  checked: yours";
    if (item.kind != edit_review::Kind::merge && checked_as == edit_review::Choice::merge)
        label += "  checked: merge";
    return label;
}

}  // namespace

ReviewScreen::ReviewScreen(edit_review::Review review,
                           std::function<void(const std::vector<std::string>&)> on_applied)
    : _review(std::move(review)), _on_applied(std::move(on_applied)) {
    add_css_type("ReviewScreen");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "review"});
    box.add<tui::Static>("Your edits that the upgrade replaced",
                         tui::WidgetOptions{.id = "review-title"});
    box.add<tui::Static>("Checked: your version is put back. Unchecked: the new version stays.",
                         tui::WidgetOptions{.id = "review-explain"});
    auto& list = box.add<tui::VerticalScroll>(tui::WidgetOptions{.id = "review-list"});
    // Indexed by item below, so it has to hold an entry for each one.
    const std::vector<bool> initial = edit_review::default_choices(_review);
    for (std::size_t i = 0; i < _review.items.size(); ++i) {
        const auto& item = _review.items[i];
        // Set for unticked files too: this is what a tick would write, not whether the box is
        // ticked.
        _checked_as.push_back(item.kind == edit_review::Kind::merge
                                  ? edit_review::Choice::merge
                                  : edit_review::Choice::keep_yours);
        // The list keeps the checkbox; _boxes holds a plain pointer for reading its value and
        // comparing it with the focus. The id carries the index, so the first file is "edit-0".
        _boxes.push_back(&list.add<tui::Checkbox>(
            fmt::format("{}  [{}]", item.path, edit_review::to_string(item.kind)), initial[i],
            tui::WidgetOptions{.id = fmt::format("edit-{}", i)}));
    }
    auto& buttons = box.add<tui::Horizontal>(tui::WidgetOptions{.id = "review-buttons"});
    buttons
        .add<tui::Button>("Apply", tui::ButtonVariant::success,
                          tui::WidgetOptions{.id = "review-apply"})
        .on_pressed([this]() { apply(); });
    buttons.add<tui::Button>("Cancel", tui::WidgetOptions{.id = "review-cancel"})
        .on_pressed([this]() { app().pop_screen(); });
    box.add<tui::Static>("tab/arrows: move • space: toggle • d: diff • q: cancel",
                         tui::WidgetOptions{.id = "review-help"});

    bind("d", "diff", "Diff", [this]() { show_diff(); });
    bind("m", "merge", "Merge/yours", [this]() { switch_merge(); });
    bind("q,escape", "cancel", "Cancel", [this]() { app().pop_screen(); });
    bind("tab", "focus_next", "Next", [this]() { focus_next(); });
    bind("shift+tab", "focus_previous", "Prev", [this]() { focus_previous(); });
}

void ReviewScreen::on_mount() {
    // The diff and merge keys act on the focused checkbox, so the screen takes a focus as soon as
    // it opens.
    focus_next();
}

bool ReviewScreen::on_key(const tui::Key& key) {
    // The application asks the focused widget first, then this handler, then the bindings.
    // Returning the result of the focus move lets a key that moved nothing go on to the bindings.
    if (key.name == "down" || key.name == "j")
        return focus_next();
    if (key.name == "up" || key.name == "k")
        return focus_previous();
    return false;
}

std::vector<bool> ReviewScreen::choices() const {
    std::vector<bool> out;
    for (const tui::Checkbox* b : _boxes) out.push_back(b->value());
    return out;
}

void ReviewScreen::show_diff() {
    for (std::size_t i = 0; i < _boxes.size(); ++i)
        if (focused() == _boxes[i]) {
            // The diff screen gets its own copy of the item and so does not depend on this
            // screen's review.
            app().push_screen(std::make_unique<DiffScreen>(_review.items[i]));
            return;
        }
    app().notify("Move to a file first: d shows its diff.");
}

// Folds tick and _checked_as into one choice per file. With ticks {on, off} and _checked_as
// {merge, keep_yours} the result is {merge, take_new}: an unticked file takes the new version
// whatever "m" selected.
std::vector<edit_review::Choice> ReviewScreen::chosen() const {
    std::vector<edit_review::Choice> out;
    for (std::size_t i = 0; i < _boxes.size(); ++i)
        out.push_back(_boxes[i]->value() ? _checked_as[i] : edit_review::Choice::take_new);
    return out;
}

void ReviewScreen::switch_merge() {
    for (std::size_t i = 0; i < _boxes.size(); ++i)
        if (focused() == _boxes[i]) {
            const auto& item = _review.items[i];
            // Without a merge base there is nothing to merge from, so the choice and the label
            // stay as they are.
            if (item.base.empty()) {
                app().notify("No merge for this file: nothing of the earlier install is kept.");
                return;
            }
            // The tick itself is left alone. On an unticked file this changes only the label and
            // what a later tick would write.
            _checked_as[i] = _checked_as[i] == edit_review::Choice::merge
                                 ? edit_review::Choice::keep_yours
                                 : edit_review::Choice::merge;
            _boxes[i]->set_label(box_label(item, _checked_as[i]));
            return;
        }
    app().notify("Move to a file first: m switches between the merge and yours.");
}

void ReviewScreen::apply() {
    // One snapshot serves both the conflict check and the write, and the question's callback
    // carries it by value, so the answer applies to exactly the choices that were checked.
    const std::vector<edit_review::Choice> picked = chosen();
    std::string marked;
    // Only files whose final choice is the merge are tested, so an unticked one with conflicts
    // raises no question. Two hits "a" and "b" give "a, b" for the message.
    for (std::size_t i = 0; i < picked.size(); ++i)
        if (picked[i] == edit_review::Choice::merge &&
            edit_review::merge_has_conflicts(_review.items[i], run_state()))
            marked += (marked.empty() ? "" : ", ") + _review.items[i].path;
    if (marked.empty())
        return apply_chosen(picked);
    app().push_screen(
        std::make_unique<ConfirmScreen>(
            fmt::format("The merge of {} holds conflict markers (<<<<<<< and >>>>>>> lines) that "
                        "you must resolve by hand. Write it into the live file?",
                        marked),
            "Write with markers", "Go back", false),
        [this, picked](bool yes) {
            // Answering no writes nothing and leaves the review screen with its ticks as they
            // were.
            if (yes)
                apply_chosen(picked);
        });
}

void ReviewScreen::apply_chosen(const std::vector<edit_review::Choice>& picked) {
    std::vector<std::string> lines;
    try {
        // Lines are collected as they are reported, so those logged before an exception are kept
        // and the error follows as the last line.
        edit_review::apply(
            _review, picked, [&lines](const std::string& line) { lines.push_back(line); },
            run_state(), run_host().config_dir(), run_host());
    } catch (const std::exception& e) {
        lines.push_back(std::string("[ERROR] ") + e.what());
    }
    // The callback and the application are copied to locals because the pop retires this screen;
    // nothing after it may touch a member. The callback runs after the pop and may be empty, as
    // the constructor's default is.
    auto done = _on_applied;
    tui::App& application = app();
    application.pop_screen();
    if (done)
        done(lines);
}

DiffScreen::DiffScreen(edit_review::Item item) : _item(std::move(item)) {
    add_css_type("DiffScreen");
    auto& box = add<tui::Vertical>(tui::WidgetOptions{.id = "diff-box"});
    box.add<tui::Static>(
        _item.path + (_item.kind == edit_review::Kind::merge ? ": new version (-) → merged (+)"
                                                             : ": new version (-) → yours (+)"),
        tui::WidgetOptions{.id = "diff-title"});
    // Kept because both the key bindings and the worker's result reach the log through this
    // pointer.
    _log = &box.add<tui::Log>(tui::WidgetOptions{.id = "diff"});
    // Removed and added lines in their colours; the file headers stay plain.
    _log->set_tones({"-removed", "-added", "-hunk"}, [](std::string_view l) -> std::string {
        // The three-character headers must be tested before the single signs, which would match
        // them too: "+++ b/x" stays plain, while "+x" is added and "@@ -1,3 +1,4 @@" is a hunk.
        if (l.starts_with("+++") || l.starts_with("---")) {
            return "";
        }
        if (l.starts_with("+")) {
            return "-added";
        }
        if (l.starts_with("-")) {
            return "-removed";
        }
        return l.starts_with("@@") ? "-hunk" : "";
    });
    box.add<tui::Static>("arrows/hjkl, pgup/pgdn: scroll • q: back",
                         tui::WidgetOptions{.id = "diff-help"});
    bind("j,down", "scroll_down", "Down", [this]() { _log->scroll_down(); });
    bind("k,up", "scroll_up", "Up", [this]() { _log->scroll_up(); });
    bind("h,left", "scroll_left", "Left", [this]() { _log->scroll_left(); });
    bind("l,right", "scroll_right", "Right", [this]() { _log->scroll_right(); });
    bind("g,home", "scroll_home", "Top", [this]() { _log->scroll_home(); });
    bind("G,end", "scroll_end", "Bottom", [this]() { _log->scroll_end(); });
    bind("pageup", "page_up", "Page up", [this]() { _log->page_up(); });
    bind("pagedown", "page_down", "Page down", [this]() { _log->page_down(); });
    bind("q,escape", "back", "Back", [this]() { app().pop_screen(); });
    bind("/", "find", "Find in the diff", [this]() { _log->start_search(); });
    bind("n", "find_next", "Next match", [this]() { _log->next_match(); });
    bind("N", "find_previous", "Previous match", [this]() { _log->previous_match(); });
}

void DiffScreen::on_mount() {
    // git runs off the UI thread; its lines come back through the loop.
    std::weak_ptr<char> alive = _alive;
    tui::App* application = &app();
    // The worker uses its own copy of the item rather than the member. It captures this only to
    // pass it on to the posted function and does not dereference it on its own thread.
    run_worker([this, alive, application, item = _item]() {
        std::vector<std::string> lines;
        try {
            // A failure becomes a line of text, so the user reads the reason in the log where the
            // diff would have been.
            lines = edit_review::diff(item, run_state());
        } catch (const std::exception& e) {
            lines = {std::string("Could not run git diff: ") + e.what()};
        }
        application->post([this, alive, lines = std::move(lines)]() {
            // The weak pointer expires with the screen's _alive member. If the user has left and
            // the screen is destroyed, the function returns before it uses this or _log.
            if (alive.expired())
                return;
            for (const std::string& l : lines) _log->write_line(l);
            _log->scroll_home();
        });
    });
}

}  // namespace velmora::screens
