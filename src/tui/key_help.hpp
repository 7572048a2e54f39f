#pragma once
// The keys of a screen, drawn from its bindings: the same table gives the overlay that
// `?` / F1 opens and the footer of the screens that build theirs from it, so the two
// cannot disagree.
#include <string>
#include <vector>

#include "tui/screen.hpp"

namespace velmora::tui {

struct KeyHelpRow {
    std::string keys;  // as shown: "j, Down"
    std::string description;
};

// A key name as shown to the user ("pagedown" → "PgDn", "escape" → "Esc").
std::string key_label(std::string_view name);

// One row per action, in the order bound, its keys joined; bindings without a description
// are left out.
std::vector<KeyHelpRow> key_help_rows(const std::vector<Binding>& bindings);

// "keys: description • keys: description" for the listed actions, in the order listed.
std::string key_footer(const std::vector<Binding>& bindings,
                       const std::vector<std::string>& actions);

// The overlay: the rows of a screen's bindings, then the application's and its own key
// (`?` and F1, which the application answers when no binding takes them); closed by
// escape, `?`, F1 or q.
class KeyHelpScreen : public ModalScreen<bool> {
  public:
    KeyHelpScreen(const std::vector<Binding>& screen_bindings,
                  const std::vector<Binding>& app_bindings);
    std::optional<bool> result_on_close() override { return false; }
};

}  // namespace velmora::tui
