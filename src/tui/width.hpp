#pragma once
// Display width of characters in terminal cells, from utf8proc's Unicode tables, so that
// the canvas does not depend on the process locale.
#include <string_view>

namespace velmora::tui {

// 2 for wide characters, 0 for combining marks and zero-width characters,
// -1 for control characters, 1 otherwise.
int char_width(char32_t cp) noexcept;

// Cells needed for UTF-8 text (control characters count as one: they are drawn as '?').
int text_width(std::string_view utf8);

}  // namespace velmora::tui

#include <string>
#include <vector>

namespace velmora::tui {

// Splits text at line feeds, then wraps each line at blanks to at most width cells
// (words longer than a line are cut). Always at least one line.
std::vector<std::string> wrap_text(std::string_view utf8, int width);

}  // namespace velmora::tui
