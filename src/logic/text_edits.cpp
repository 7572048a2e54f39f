/*
 * Changes configuration text in memory and wraps those changes in helpers that read a whole file,
 * edit it and write it back. The wrappers test for a regular file before reading, so a skipped
 * path is left as it was. The replacing and line-editing helpers write unconditionally, while
 * append_once writes only after an append.
 */
#include "logic/text_edits.hpp"

#include <cerrno>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/whitespace.hpp"

namespace velmora::text_edits {

namespace fs = std::filesystem;

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at the same position forever, and the loop would not end.
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The search resumes after the hit in the old text, so inserted text is not searched again:
    // "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

bool replace_in_file(const fs::path& path, const std::vector<Replacement>& replacements) {
    if (!fsops::is_file(path))
        return false;
    std::string text = text::read_config_file(path);
    for (const auto& [from, to] : replacements) text = replace_all(text, from, to);
    text::write_config_file(path, text);
    return true;
}

std::string edit_lines_text(std::string_view text, const LineRule& rule) {
    std::string out;
    out.reserve(text.size());
    // A rule that returns an empty string removes its line, ending included.
    for (const std::string& line : text::split_lines(text, /*keep_ends=*/true))
        out.append(rule(line));
    return out;
}

bool edit_lines(const fs::path& path, const LineRule& rule) {
    if (!fsops::is_file(path))
        return false;
    const std::string text = text::read_config_file(path);
    text::write_config_file(path, edit_lines_text(text, rule));
    return true;
}

std::pair<std::string_view, std::string_view> split_indent(std::string_view line) {
    // Measured on the line without its ending, so a blank line keeps its ending as "rest".
    const std::string_view body = text::strip_line_ending(line);
    // For "  x\n" the body is 3 long and 1 after trimming, so the parts are "  " and "x\n". Both
    // are views into the caller's text.
    const std::size_t indent = body.size() - text::ltrim(body).size();
    return {line.substr(0, indent), line.substr(indent)};
}

// The line feed is added before the search, so a last line "a" without an ending is recognised as
// "a\n" and not appended twice. `text` may therefore have changed even when the result is false.
bool append_once_text(std::string& text, std::string_view line) {
    if (!text.empty() && text::line_ending(text).empty())
        text.push_back('\n');
    if (text.find(line) != std::string::npos)
        return false;
    text.append(line);
    return true;
}

bool append_once(const fs::path& path, std::string_view line) {
    if (!fsops::is_file(path))
        return false;
    std::string text = text::read_config_file(path);
    if (!append_once_text(text, line))
        return false;
    text::write_config_file(path, text);
    return true;
}

void touch_if_missing(const fs::path& path) {
    if (!fsops::lexists(path))
        text::write_config_file(path, "");
}

}  // namespace velmora::text_edits
