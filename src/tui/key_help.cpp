/*
 * Turns bindings into text for the user: rows of keys with a description, a one-line footer and a
 * help overlay. Footer and overlay both take their rows from key_help_rows, which merges the keys
 * of one action and names them through key_label. The overlay builds its table once, in its
 * constructor, so bindings changed later do not show in it.
 */
#include "tui/key_help.hpp"

#include <map>

#include "tui/static.hpp"
#include "tui/width.hpp"

namespace velmora::tui {

std::string key_label(std::string_view name) {
    static const std::map<std::string_view, const char*> labels = {
        {"enter", "Enter"},     {"escape", "Esc"},     {"space", "Space"}, {"tab", "Tab"},
        {"shift+tab", "S-Tab"}, {"up", "Up"},          {"down", "Down"},   {"left", "Left"},
        {"right", "Right"},     {"home", "Home"},      {"end", "End"},     {"pageup", "PgUp"},
        {"pagedown", "PgDn"},   {"backspace", "Bksp"}, {"delete", "Del"},  {"ctrl+c", "Ctrl+C"},
        {"f1", "F1"},
    };
    if (auto it = labels.find(name); it != labels.end()) {
        return it->second;
    }
    return std::string(name);
}

std::vector<KeyHelpRow> key_help_rows(const std::vector<Binding>& bindings) {
    std::vector<KeyHelpRow> rows;
    std::vector<std::string> actions;  // of the rows, in order
    for (const Binding& b : bindings) {
        // Skipped before its action is recorded, so this key does not join the row of an action
        // that other bindings describe.
        if (b.description.empty()) {
            continue;
        }
        std::size_t i = 0;
        while (i < actions.size() && actions[i] != b.action) {
            ++i;
        }
        // rows and actions grow together, so one index serves both; the first described binding of
        // an action sets the row's place and description.
        if (i == actions.size()) {
            actions.push_back(b.action);
            rows.push_back(KeyHelpRow{key_label(b.key), b.description});
        } else {
            rows[i].keys += ", " + key_label(b.key);
        }
    }
    return rows;
}

std::string key_footer(const std::vector<Binding>& bindings,
                       const std::vector<std::string>& actions) {
    const std::vector<Binding> all = bindings;
    std::string out;
    for (const std::string& action : actions) {
        std::vector<Binding> of_action;
        for (const Binding& b : all) {
            if (b.action == action) {
                of_action.push_back(b);
            }
        }
        // These bindings share one action, so at most one row comes back; with no description
        // there is none, and no separator is written.
        for (const KeyHelpRow& row : key_help_rows(of_action)) {
            std::string keys = row.keys;
            for (std::size_t p; (p = keys.find(", ")) != std::string::npos;) {
                keys.replace(p, 2, "/");
            }
            out += (out.empty() ? "" : " • ") + keys + ": " + row.description;
        }
    }
    return out;
}

KeyHelpScreen::KeyHelpScreen(const std::vector<Binding>& screen_bindings,
                             const std::vector<Binding>& app_bindings) {
    add_css_type("KeyHelpScreen");
    std::vector<KeyHelpRow> rows = key_help_rows(screen_bindings);
    for (KeyHelpRow& row : key_help_rows(app_bindings)) {
        bool known = false;
        for (const KeyHelpRow& r : rows) {
            // Only equal joined keys count: a screen's "q" hides an application's "q" but not its
            // "q, Esc".
            known = known || r.keys == row.keys;
        }
        if (!known) {
            rows.push_back(std::move(row));
        }
    }
    rows.push_back(KeyHelpRow{"?, F1", "Keys of this screen"});
    int keys_width = 0;
    for (const KeyHelpRow& r : rows) {
        keys_width = std::max(keys_width, text_width(r.keys));
    }
    std::string table;
    for (const KeyHelpRow& r : rows) {
        // Padding is counted in cells, not bytes: with a widest entry of 7 cells, "q" gets 7 - 1 +
        // 2 = 8 blanks.
        table += (table.empty() ? "" : "\n") + r.keys +
                 std::string(static_cast<std::size_t>(keys_width - text_width(r.keys) + 2), ' ') +
                 r.description;
    }
    auto& box = add<Vertical>(WidgetOptions{.id = "key-help"});
    box.add<Static>("Keys", WidgetOptions{.id = "key-help-title"});
    box.add<Static>(table, WidgetOptions{.id = "key-help-table"});
    box.add<Static>("Esc or ?: close", WidgetOptions{.id = "key-help-footer"});
    bind("escape,?,f1,q", "close", "Close", [this]() { dismiss(true); });
}

}  // namespace velmora::tui
