#pragma once
// The stylesheet: a small subset of CSS. Selectors: type names (Button), #id, .class,
// the pseudo-classes :focus and :disabled, compounds of these (Button.success:focus) and
// descendant chains (#menu Button), comma-separated lists. Properties: display,
// color, background, border, padding, margin, width, height, text-style, align.
// Anything else is an error naming the line.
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
};

class Stylesheet {
  public:
    // Adds the rules of a stylesheet text; source names it in errors ("installer:12: ...").
    // On error nothing of this text is added.
    void parse(std::string_view css, std::string_view source = "stylesheet");
    void clear() { rules_.clear(); }
    ComputedStyle compute(const Widget& w) const;
    // compute(w).display, looking only at the rules that set display.
    bool displays(const Widget& w) const;

  private:
    struct Compound {
        std::string type;  // empty or "*": any
        std::string id;
        std::vector<std::string> classes;
        bool focus = false;
        bool disabled = false;
    };
    struct Selector {
        std::vector<Compound> chain;  // outermost first; the last one matches the widget
        int specificity = 0;
    };
    // One "property: value" of a rule: which property, and its value held in the fields
    // of a style that the property sets.
    enum class Property {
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
    struct Declaration {
        Property property = Property::display;
        ComputedStyle value;
    };
    struct Rule {
        std::vector<Selector> selectors;
        std::vector<Declaration> declarations;
        int order = 0;
        int display = -1;  // the display it sets last: -1 none, 0 none shown, 1 shown
    };

    // Appends the rules of a text whose comments are blanked; throws StyleError.
    void parse_rules(std::string_view all, std::string_view source);
    // words: room for the value's words, reused from one declaration to the next.
    static Declaration parse_declaration(std::string_view prop, std::string_view value,
                                         std::vector<std::string_view>& words);
    static void apply(const Declaration& d, ComputedStyle& out);

    static bool matches(const Compound& c, const Widget& w);
    static bool matches(const Selector& s, const Widget& w);

    std::vector<Rule> rules_;
};

}  // namespace velmora::tui
