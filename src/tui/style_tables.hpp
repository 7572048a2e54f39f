#pragma once
// The values a stylesheet sets and the flat tables a parsed stylesheet is held in: what the
// parser builds (at run time or by the compiler) and the stylesheet reads.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tui/canvas.hpp"

namespace velmora::tui {

class StyleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws StyleError("source:line: what"); never reached while compiling.
[[noreturn]] void throw_style_error(std::string_view source, int line, const std::string& what);

enum class BorderKind { none, solid, round, heavy, double_line, ascii };
enum class Align { start, center, end };

struct Length {
    enum class Unit { automatic, cells, percent, fr };
    Unit unit = Unit::automatic;
    int value = 0;
    bool is_auto() const { return unit == Unit::automatic; }
    bool operator==(const Length&) const = default;
    // Cells for a given available size; fr and auto give -1 (decided by the layout).
    int resolve(int available) const;
};

struct Edges {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;
    bool operator==(const Edges&) const = default;
};

struct ComputedStyle {
    bool display = true;
    int fg = kDefaultColor;
    int bg = kDefaultColor;
    BorderKind border = BorderKind::none;
    int border_fg = kDefaultColor;
    Edges padding;
    Edges margin;
    Length width;
    Length height;
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    bool dim = false;
    Align align_h = Align::start;
    Align align_v = Align::start;

    CellStyle cell() const {
        return CellStyle{static_cast<std::int8_t>(fg),
                         static_cast<std::int8_t>(bg),
                         bold,
                         reverse,
                         underline,
                         dim};
    }
    int border_size() const { return border == BorderKind::none ? 0 : 1; }
    bool operator==(const ComputedStyle&) const = default;
};

// A parsed stylesheet, flat: rules hold ranges of the selector and declaration lists, a
// selector a range of compounds, a compound a range of class names. Names are views into
// the stylesheet's text. The same form is built at run time (from a file) and at compile
// time (for a stylesheet built into the program, see compiled_styles.hpp).
enum class StyleProperty {
    display,
    color,
    background,
    border,
    padding,
    margin,
    width,
    height,
    text_style,
    align
};

struct StyleCompound {
    std::string_view type;  // empty: any
    std::string_view id;
    std::uint32_t first_class = 0;
    std::uint32_t class_count = 0;
    bool focus = false;
    bool disabled = false;
    bool operator==(const StyleCompound&) const = default;
};

struct StyleSelector {
    std::uint32_t first_compound = 0;  // outermost first; the last one matches the widget
    std::uint32_t compound_count = 0;
    int specificity = 0;
    bool operator==(const StyleSelector&) const = default;
};

// One "property: value" of a rule: which property, and its value held in the fields of a
// style that the property sets.
struct StyleDeclaration {
    StyleProperty property = StyleProperty::display;
    ComputedStyle value;
    bool operator==(const StyleDeclaration&) const = default;
};

struct StyleRule {
    std::uint32_t first_selector = 0;
    std::uint32_t selector_count = 0;
    std::uint32_t first_declaration = 0;
    std::uint32_t declaration_count = 0;
    int display = -1;  // the display it sets last: -1 none, 0 none shown, 1 shown
    bool operator==(const StyleRule&) const = default;
};

struct StyleTables {
    std::span<const StyleRule> rules;
    std::span<const StyleSelector> selectors;
    std::span<const StyleCompound> compounds;
    std::span<const std::string_view> classes;
    std::span<const StyleDeclaration> declarations;
};

}  // namespace velmora::tui
