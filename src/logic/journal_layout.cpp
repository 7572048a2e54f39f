/*
 * Splits run ids into a time stamp and a number so that they can be ordered by both.
 */
#include "logic/journal_layout.hpp"

#include <algorithm>
#include <utility>

namespace velmora::journal {

namespace {

// "20261215-113500-3" → ("20261215-113500", 3); no suffix → 1.
std::pair<std::string, long> split_id(const std::string& id) {
    const auto dash = id.rfind('-');
    // The date's own dash sits at index 8, so "20261215-113500" is not split. At most five digits
    // may follow the dash, which keeps std::stol within range.
    if (dash != std::string::npos && dash > 8 && dash + 1 < id.size() &&
        std::all_of(id.begin() + static_cast<std::ptrdiff_t>(dash) + 1, id.end(),
                    [](char c) { return c >= '0' && c <= '9'; }) &&
        id.size() - dash <= 6)
        return {id.substr(0, dash), std::stol(id.substr(dash + 1))};
    return {id, 1};
}

}  // namespace

fs::path runs_dir(const fs::path& state) {
    return state / "runs";
}

bool run_id_less(const std::string& a, const std::string& b) {
    // Suffixes compare as numbers: "-10" sorts after "-2", and a bare id counts as 1, before both.
    return split_id(a) < split_id(b);
}

}  // namespace velmora::journal
