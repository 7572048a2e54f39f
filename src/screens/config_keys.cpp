// ConfigScreen: key handling. j/k and the arrows walk the form in a cycle, stepping
// through each radio set button by button and leaving it at its edges; up from the first
// resolution button wraps to Back, down from Back wraps to the resolution set.
#include <string>
#include <vector>

#include "screens/config.hpp"
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/radio.hpp"
#include "tui/toggles.hpp"

namespace velmora::screens {

namespace {

// Both conditions count: a button that is shown but disabled is skipped just like a hidden one.
bool selectable(const tui::RadioButton& b) {
    return b.is_visible() && !b.is_disabled();
}

}  // namespace

// Works on positions among the selectable buttons, not on raw indexes, so a hidden or disabled
// button at either end does not hide the edge. With four buttons and the last one disabled,
// enabled is {0, 1, 2}; down from button 2 finds pos 2 == 3 - 1 and leaves the set. Each path
// returns true, so the key is always consumed.
bool ConfigScreen::radio_key(tui::RadioSet& set, bool down) {
    const std::vector<tui::RadioButton*> buttons = set.buttons();
    std::vector<int> enabled;  // indexes of the shown, enabled buttons
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
        if (selectable(*buttons[static_cast<std::size_t>(i)])) {
            enabled.push_back(i);
        }
    }
    if (const auto h = set.highlighted(); h && !enabled.empty()) {
        // Stays -1 when the highlighted button is not selectable; neither edge test matches then,
        // and the set moves its own highlight.
        int pos = -1;
        for (int p = 0; p < static_cast<int>(enabled.size()); ++p) {
            if (enabled[static_cast<std::size_t>(p)] == *h) {
                pos = p;
            }
        }
        if (down && pos >= 0 && pos == static_cast<int>(enabled.size()) - 1) {
            focus_next();
            return true;
        }
        if (!down && pos == 0) {
            if (&set == _resolution) {
                _back->focus();
            } else {
                focus_previous();
            }
            return true;
        }
    }
    if (down) {
        set.highlight_next();
    } else {
        set.highlight_previous();
    }
    return true;
}

bool ConfigScreen::on_key(const tui::Key& key) {
    const std::string& k = key.name;
    const bool down = k == "j" || k == "down";
    const bool up = k == "k" || k == "up";
    if (down || up) {
        // Tested before any focus move, because inside a radio set the key first belongs to the
        // buttons.
        if (auto* set = dynamic_cast<tui::RadioSet*>(focused())) {
            return radio_key(*set, down);
        }
        if (up) {
            focus_previous();
        } else if (focused() == _back) {
            // The highlight is put on the first selectable button, so the walk restarts at the top
            // wherever it was left. With none selectable it is not touched.
            _resolution->focus();
            for (int i = 0; i < static_cast<int>(_resolution->buttons().size()); ++i) {
                if (selectable(*_resolution->buttons()[static_cast<std::size_t>(i)])) {
                    _resolution->set_highlighted(i);
                    break;
                }
            }
        } else {
            focus_next();
        }
        return true;
    }
    // Tab goes straight to the next widget, even from the middle of a radio set.
    if (k == "tab") {
        focus_next();
        return true;
    }
    if (k == "shift+tab") {
        focus_previous();
        return true;
    }
    return false;
}

// With nothing focused each cast yields null and the call does nothing.
void ConfigScreen::action_activate() {
    tui::Widget* w = focused();
    if (auto* button = dynamic_cast<tui::Button*>(w)) {
        button->press();
    } else if (auto* toggle = dynamic_cast<tui::ToggleBase*>(w)) {
        toggle->toggle();
    } else if (auto* set = dynamic_cast<tui::RadioSet*>(w)) {
        set->press_highlighted();
    }
}

}  // namespace velmora::screens
