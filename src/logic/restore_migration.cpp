#include "logic/restore_migration.hpp"

#include <set>
#include <stdexcept>

#include "fsops/fsops.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/regex.hpp"
#include "text/whitespace.hpp"

namespace velmora::restore {

namespace fs = std::filesystem;

namespace {

// The text's lines, trimmed, empty ones left out.
std::vector<std::string> trimmed_lines(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& line : text::split_lines(text)) {
        std::string t = text::trim(line);
        if (!t.empty())
            out.push_back(std::move(t));
    }
    return out;
}

bool is_comment(const std::string& line) {
    return line.front() == '#';
}

std::set<std::string> as_set(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

// One entry per line, each followed by "\n"; the set is already distinct and sorted by
// code point (std::string compares bytes as unsigned, which is code-point order in UTF-8).
std::string render(const std::set<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) {
        out += e;
        out += '\n';
    }
    return out;
}

}  // namespace

std::vector<std::string> _extract_exec_once(std::string_view text) {
    static const text::Regex re(R"(^exec-once\s*=)");
    std::vector<std::string> out;
    for (std::string& line : trimmed_lines(text))
        if (!is_comment(line) && re.match(line))
            out.push_back(std::move(line));
    return out;
}

std::vector<std::string> _extract_exec_once_disabled_commands(std::string_view text) {
    static const text::Regex re(R"(^#\s*exec-once\s*=\s*(.+)$)");
    std::vector<std::string> out;
    for (const std::string& line : trimmed_lines(text))
        if (auto m = re.match(line))
            out.push_back(text::trim(m->group(1)));
    return out;
}

std::vector<std::string> _extract_rules(std::string_view text, bool commented) {
    static const text::Regex rule(R"(^(windowrule|layerrule)\s*=)");
    static const text::Regex commented_rule(R"(^#\s*(windowrule|layerrule)\s*=)");
    static const text::Regex hash(R"(^#\s*)");
    std::vector<std::string> out;
    for (std::string& line : trimmed_lines(text)) {
        if (commented) {
            if (commented_rule.match(line))
                out.push_back(text::trim(hash.sub("", line, 1)));
        } else if (!is_comment(line) && rule.match(line)) {
            out.push_back(std::move(line));
        }
    }
    return out;
}

void _compose_overlay_from_backup(std::string_view overlay_type, const fs::path& base_file,
                                  const fs::path& old_user_file, const fs::path& new_user_file,
                                  const fs::path& disable_file) {
    const bool startup = overlay_type == "startup";
    if (!startup && overlay_type != "windowrules")
        throw std::invalid_argument("unknown overlay type: " + std::string(overlay_type));

    // Both texts are read before anything is written, so the old user file can never be
    // emptied before it was read, whatever paths the caller passes.
    const std::string base_text =
        fsops::is_file(base_file) ? text::read_config_file(base_file) : std::string();
    const std::string old_text = text::read_config_file(old_user_file);

    if (new_user_file.has_parent_path())
        fsops::make_dirs(new_user_file.parent_path());

    std::set<std::string> overlay;
    std::set<std::string> disabled;
    if (startup) {
        const std::set<std::string> base = as_set(_extract_exec_once(base_text));
        for (const std::string& e : _extract_exec_once(old_text))
            if (!base.count(e))
                overlay.insert(e);
        disabled = as_set(_extract_exec_once_disabled_commands(old_text));
        // Keyboard-layout initialisation is handled by the new configuration itself.
        disabled.erase("$scriptsDir/KeybindsLayoutInit.sh");
    } else {
        const std::set<std::string> base = as_set(_extract_rules(base_text, false));
        for (const std::string& e : _extract_rules(old_text, false))
            if (!base.count(e))
                overlay.insert(e);
        disabled = as_set(_extract_rules(old_text, true));
    }
    // Both files are always written (empty when there is nothing), replacing whatever the
    // new installation shipped under those names.
    text::write_config_file(new_user_file, render(overlay));
    text::write_config_file(disable_file, render(disabled));
}

}  // namespace velmora::restore
