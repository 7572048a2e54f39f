#pragma once
// Questions about recorded log lines.
#include <algorithm>
#include <string>
#include <vector>

namespace velmora::testing {

// True when one of `lines` is exactly `line`.
inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace velmora::testing
