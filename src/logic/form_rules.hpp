#pragma once
// The rules of the configuration form that do not depend on widgets: which distributions
// must be confirmed, how a typed keyboard layout is read and when it is refused, and the
// editor preselected for the installed editors. The form and the unattended run share them,
// so a file of answers is accepted exactly when the form would accept the same choices.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/models.hpp"

namespace velmora::form_rules {

// True when the distribution identifier or one of its like-entries is "debian" or
// "ubuntu" (whole entries, case-insensitive): the form then requires "Continue anyway".
bool is_debian_ubuntu(const std::optional<std::string>& distro_id,
                      const std::vector<std::string>& distro_like);

// The layout as the form reads its input: surrounding blanks removed.
std::string normalize_keyboard_layout(std::string_view typed);

// Why a (normalized) layout is refused, or nullopt when it is accepted. Empty: the form's
// own message. A line boundary, a C0 or C1 control or invalid UTF-8 (text::is_one_line_text)
// is refused: in the settings file it would start a new line or hide what follows.
std::optional<std::string> keyboard_layout_problem(std::string_view layout);

// The editor the form preselects: nvim when installed, else vim when installed, else none.
std::optional<EditorChoice> default_editor(bool has_nvim, bool has_vim);

// Whether the form offers that editor at all (it shows only installed ones).
bool editor_offered(EditorChoice editor, bool has_nvim, bool has_vim);

}  // namespace velmora::form_rules
