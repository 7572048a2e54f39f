#pragma once
// The three kinds of edit the engine makes to configuration files: text replacement,
// line edit and append once. Each file helper reads the file as configuration text
// (CR LF and CR read as LF) and writes it back in place, so it keeps its mode bits.
// File-system errors propagate as velmora::OsError.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::text_edits {

using Replacement = std::pair<std::string_view, std::string_view>;  // old text, new text

// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Text replacement: the replacements run in order, each on the result of the one before,
// and the file is written back even when nothing changed. Skipped (false) when `path` is
// not a regular file.
bool replace_in_file(const std::filesystem::path& path,
                     const std::vector<Replacement>& replacements);

// A line rule receives one line with its own ending and returns the line to keep.
// A rule that replaces a line as a whole returns it ending in "\n".
using LineRule = std::function<std::string(std::string_view line)>;

// Passes each line of `text` (split at every line boundary, endings kept) through `rule`.
std::string edit_lines_text(std::string_view text, const LineRule& rule);
// Line edit of a file; skipped (false) when `path` is not a regular file.
bool edit_lines(const std::filesystem::path& path, const LineRule& rule);

// The leading white space of a line and the text after it.
std::pair<std::string_view, std::string_view> split_indent(std::string_view line);

// Append once on text in memory: when `line` (with its final "\n") is not a substring of
// `text`, appends it and returns true. A text that does not end with a line boundary gets
// a "\n" first, so the new line always starts a line of its own.
bool append_once_text(std::string& text, std::string_view line);
// Append once to a file; skipped (false) when `path` is not a regular file. The file is
// rewritten only when the line was appended. Returns whether it was.
bool append_once(const std::filesystem::path& path, std::string_view line);

// Creates an empty file when nothing exists at `path` (the parent must exist).
void touch_if_missing(const std::filesystem::path& path);

}  // namespace velmora::text_edits
