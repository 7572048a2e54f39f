#pragma once
// The stylesheet: a small subset of CSS. Selectors: type names (Button), #id, .class,
// the pseudo-classes :focus and :disabled, compounds of these (Button.success:focus) and
// descendant chains (#menu Button), comma-separated lists. Properties: display,
// color, background, border, padding, margin, width, height, text-style, align.
// Anything else is an error naming the line.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tui/canvas.hpp"

namespace velmora::tui {

class Widget;

class StyleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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

class Stylesheet {
  public:
    // Adds the rules of a stylesheet text; source names it in errors ("installer:12: ...").
    // On error nothing of this text is added.
    void parse(std::string_view css, std::string_view source = "stylesheet");
    // Adds rules parsed before (a compiled-in stylesheet); they and the text they view must
    // outlive this stylesheet.
    void add(const StyleTables& tables) { sheets_.push_back(tables); }
    void clear() {
        sheets_.clear();
        owned_.clear();
    }
    ComputedStyle compute(const Widget& w) const;
    // compute(w).display, looking only at the rules that set display.
    bool displays(const Widget& w) const;

  private:
    struct Owned;

    static bool matches(const StyleTables& t, const StyleCompound& c, const Widget& w);
    static bool matches(const StyleTables& t, const StyleSelector& s, const Widget& w);

    // In the order they were added; later rules win over earlier ones of the same specificity.
    std::vector<StyleTables> sheets_;
    // The texts parsed at run time and their tables (shared: they never change once parsed).
    std::vector<std::shared_ptr<const Owned>> owned_;
};

}  // namespace velmora::tui
