/*
 * Pure decisions on plain values: each answer follows from the arguments alone. A typed layout
 * goes through normalize_keyboard_layout first and keyboard_layout_problem second, since the
 * latter does no trimming.
 */
#include "logic/form_rules.hpp"

#include <algorithm>
#include <cctype>

#include "text/lines.hpp"
#include "text/whitespace.hpp"

namespace velmora::form_rules {

namespace {

std::string lower(std::string s) {
    // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes
    // above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool is_debian_ubuntu(const std::optional<std::string>& distro_id,
                      const std::vector<std::string>& distro_like) {
    std::vector<std::string> ids;
    if (distro_id && !distro_id->empty()) {
        ids.push_back(lower(*distro_id));
    }
    for (const auto& like : distro_like) {
        ids.push_back(lower(like));
    }
    // Entries are compared whole: "Ubuntu" matches after lowering, "ubuntu-core" does not. With no
    // id and no like-entries the answer is false.
    return std::any_of(ids.begin(), ids.end(),
                       [](const std::string& id) { return id == "debian" || id == "ubuntu"; });
}

std::string normalize_keyboard_layout(std::string_view typed) {
    return text::trim(typed);
}

std::optional<std::string> keyboard_layout_problem(std::string_view layout) {
    if (layout.empty()) {
        return "Please enter a keyboard layout (e.g. us).";
    }
    if (!text::is_one_line_text(layout)) {
        return "A keyboard layout is one line of text without control characters.";
    }
    return std::nullopt;
}

std::optional<EditorChoice> default_editor(bool has_nvim, bool has_vim) {
    if (has_nvim) {
        return EditorChoice::nvim;
    }
    if (has_vim) {
        return EditorChoice::vim;
    }
    return std::nullopt;
}

bool editor_offered(EditorChoice editor, bool has_nvim, bool has_vim) {
    // Every value other than nvim is answered by has_vim.
    return editor == EditorChoice::nvim ? has_nvim : has_vim;
}

}  // namespace velmora::form_rules
