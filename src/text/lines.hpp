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

// True when `text` can stand on one line of a configuration file as the user gave it:
// valid UTF-8 without any line boundary above and without any C0 or C1 control (U+0000–
// U+001F, U+007F–U+009F). Free text a user types or an answers file gives passes this
// before it reaches a configuration file.
bool is_one_line_text(std::string_view text);

}  // namespace velmora::text
