/*
 * Turns a length into cells and builds the one error a stylesheet fault ends in.
 */
#include "tui/style_tables.hpp"

#include <fmt/format.h>

namespace velmora::tui {

int Length::resolve(int available) const {
    switch (unit) {
        case Unit::cells:
            return value;
        case Unit::percent:
            // Rounds toward zero: 50% of 25 is 12.
            return available * value / 100;
        default:
            return -1;
    }
}

void throw_style_error(std::string_view source, int line, const std::string& what) {
    throw StyleError(fmt::format("{}:{}: {}", source, line, what));
}

}  // namespace velmora::tui
