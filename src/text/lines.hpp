#pragma once
// Line splitting at the installer's line boundaries:
// LF, CR, CR LF, VT, FF, U+001C–U+001E, U+0085, U+2028, U+2029.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// Splits valid UTF-8 text into lines. With keep_ends each line keeps its own boundary
// (CR LF counts as one). A trailing boundary does not start an empty last line;
// an empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text, bool keep_ends = false);

// The boundary at the end of a line produced with keep_ends ("" when it has none).
std::string_view line_ending(std::string_view line);
// The line without its boundary.
std::string_view strip_line_ending(std::string_view line);

}  // namespace velmora::text
