/*
 * Turns stylesheet text into flat tables in one forward pass: comments are blanked first, then a
 * rule is read as a selector list up to '{' and declarations up to '}'. Entries are appended to
 * shared vectors and the owner notes where its range began and how far it grew, so a range must be
 * finished before the next of its kind starts. The value parsers know nothing of positions and
 * throw ParseError; parse_styles turns that into a StyleError with source and line. Results build
 * up in a local object, so a fault hands nothing to the caller.
 */
#pragma once
// The stylesheet parser. Everything here is constexpr, so a stylesheet built into the
// program is parsed by the compiler (compiled_styles.hpp) with the very code that parses a
// stylesheet file at run time; a fault in a built-in stylesheet fails the build.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style_tables.hpp"

namespace velmora::tui {

// The tables of one stylesheet text, in vectors; names view the text given to parse_styles.
struct ParsedStyles {
    std::vector<StyleRule> rules;
    std::vector<StyleSelector> selectors;
    std::vector<StyleCompound> compounds;
    std::vector<std::string_view> classes;
    std::vector<StyleDeclaration> declarations;

    // The spans point into these vectors, so they are good only while this object lives and its
    // vectors don't grow.
    StyleTables tables() const { return {rules, selectors, compounds, classes, declarations}; }
};

namespace style_parsing {

// A fault in one declaration; the caller adds where it is.
struct ParseError {
    std::string message;
};

constexpr std::string quoted(std::string_view before, std::string_view v,
                             std::string_view after = "'") {
    std::string s(before);
    s += v;
    s += after;
    return s;
}

// Spelled out because std::isspace is not constexpr and depends on the locale.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result views s even when nothing is left (b stops at a), so subtracting data pointers still
// gives a position within s.
constexpr std::string_view trim(std::string_view s) {
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && is_space(s[a])) {
        ++a;
    }
    while (b > a && is_space(s[b - 1])) {
        --b;
    }
    return s.substr(a, b - a);
}

// The blank-separated words of s, as views into it, in out (cleared first; its room is
// kept from one call to the next).
constexpr void split_words(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && is_space(s[i])) {
            ++i;
        }
        if (i == s.size()) {
            return;
        }
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i])) {
            ++i;
        }
        out.push_back(s.substr(start, i - start));
    }
}

// The next '{' or '}' from pos (find_first_of would look up every character in the set).
constexpr std::size_t find_brace(std::string_view s, std::size_t pos) {
    // A pos at or past the end skips the loop and gives npos, so callers can pass open + 1
    // unchecked.
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '{' || s[i] == '}') {
            return i;
        }
    }
    return std::string_view::npos;
}

constexpr bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr int hex_digit(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

template <typename T>
struct Named {
    std::string_view name;
    T value;
};

inline constexpr Named<int> kColours[] = {
    {"default", kDefaultColor},
    {"transparent", kDefaultColor},
    {"black", 0},
    {"red", 1},
    {"green", 2},
    {"yellow", 3},
    {"blue", 4},
    {"magenta", 5},
    {"cyan", 6},
    {"white", 7},
    {"grey", 8},
    {"gray", 8},
    {"bright_black", 8},
    {"bright_red", 9},
    {"bright_green", 10},
    {"bright_yellow", 11},
    {"bright_blue", 12},
    {"bright_magenta", 13},
    {"bright_cyan", 14},
    {"bright_white", 15},
};

inline constexpr Named<BorderKind> kBorders[] = {
    {"none", BorderKind::none},   {"solid", BorderKind::solid},        {"round", BorderKind::round},
    {"heavy", BorderKind::heavy}, {"double", BorderKind::double_line}, {"ascii", BorderKind::ascii},
    {"tall", BorderKind::solid},  {"wide", BorderKind::solid},
};

// An optional, not a pointer: with -fsanitize=undefined, GCC cannot compare the address of
// a table entry with null while compiling.
template <typename T, std::size_t N>
constexpr std::optional<T> find_named(const Named<T> (&table)[N], std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// Takes a name from kColours, in lower case as listed, or #rrggbb; short forms such as #f80 are
// rejected. For #ff8000, red 255 and green 128 set the values 1 and 2, giving 3 (yellow), and the
// maximum 255 adds 8: the result is 11, bright_yellow.
constexpr int parse_color(std::string_view v) {
    if (const std::optional<int> named = find_named(kColours, v)) {
        return *named;
    }
    // The length is tested before v[0] is read, and the digit test keeps -1 out of byte().
    if (v.size() == 7 && v[0] == '#' &&
        std::all_of(v.begin() + 1, v.end(), [](char c) { return hex_digit(c) >= 0; })) {
        // Nearest of the eight basic colours, bright when the colour is light.
        const auto byte = [&](std::size_t at) {
            return hex_digit(v[at]) * 16 + hex_digit(v[at + 1]);
        };
        const int r = byte(1);
        const int g = byte(3);
        const int b = byte(5);
        const int idx = (r >= 128 ? 1 : 0) | (g >= 128 ? 2 : 0) | (b >= 128 ? 4 : 0);
        // The strongest channel decides: #c0c0c0 stays 7 (white) as 192 is below 224, while
        // #ffffff becomes 15.
        const bool bright = std::max({r, g, b}) >= 224;
        return idx + (bright ? 8 : 0);
    }
    throw ParseError{quoted("unknown colour '", v)};
}

constexpr int parse_int(std::string_view v, std::string_view what) {
    // At most four digits and no sign, so the result lies in 0 to 9999 and the sum below can't
    // overflow; "-1" and "12345" are refused.
    if (v.empty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), is_digit)) {
        throw ParseError{quoted(quoted("bad ", what, " value '"), v)};
    }
    int value = 0;
    for (const char c : v) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "1fr" gives fr 1, "50%" gives percent 50 and "12" gives 12 cells. A percentage above 100 is
// accepted.
constexpr Length parse_length(std::string_view v) {
    if (v == "auto") {
        return {};
    }
    // The size test leaves a bare "fr" to the last line, where parse_int rejects it with the whole
    // word in the message.
    if (v.size() > 2 && v.ends_with("fr")) {
        return {Length::Unit::fr, parse_int(v.substr(0, v.size() - 2), "size")};
    }
    if (v.size() > 1 && v.ends_with("%")) {
        return {Length::Unit::percent, parse_int(v.substr(0, v.size() - 1), "size")};
    }
    return {Length::Unit::cells, parse_int(v, "size")};
}

// Follows the CSS order top, right, bottom, left: "1 2" gives 1, 2, 1, 2, so the first number is
// vertical and the second horizontal. Three numbers are an error here, unlike in CSS.
constexpr Edges parse_edges(const std::vector<std::string_view>& w, std::string_view what) {
    int n[4] = {};
    if (w.size() != 1 && w.size() != 2 && w.size() != 4) {
        for (const auto& s : w) {
            parse_int(s, what);  // a bad number is reported before the count
        }
        throw ParseError{quoted("", what, " takes 1, 2 or 4 numbers")};
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
        n[i] = parse_int(w[i], what);
    }
    switch (w.size()) {
        case 1:
            return {n[0], n[0], n[0], n[0]};
        case 2:
            return {n[0], n[1], n[0], n[1]};
        default:
            return {n[0], n[1], n[2], n[3]};
    }
}

// Both axes share the three values; the place of the word in the declaration, not the word,
// decides which axis it sets.
constexpr Align parse_align(std::string_view v) {
    if (v == "left" || v == "top") {
        return Align::start;
    }
    if (v == "center" || v == "middle") {
        return Align::center;
    }
    if (v == "right" || v == "bottom") {
        return Align::end;
    }
    throw ParseError{quoted("unknown alignment '", v)};
}

// words: room for the value's words, reused from one declaration to the next.
constexpr StyleDeclaration parse_declaration(std::string_view prop, std::string_view value,
                                             std::vector<std::string_view>& w) {
    split_words(value, w);
    // Tested before the property name, so "foo:" is reported as a missing value, and the branches
    // below may read w[0] freely.
    if (w.empty()) {
        throw ParseError{quoted("missing value for '", prop)};
    }
    auto single = [&]() -> std::string_view {
        if (w.size() != 1) {
            throw ParseError{quoted("'", prop, "' takes one value")};
        }
        return w[0];
    };
    // The value starts from the defaults and a branch fills just the fields of its property; the
    // other fields say nothing, so a reader must go by d.property.
    StyleDeclaration d{};
    ComputedStyle& s = d.value;
    if (prop == "display") {
        const std::string_view v = single();
        if (v != "none" && v != "block") {
            throw ParseError{quoted("display must be block or none, not '", v)};
        }
        d.property = StyleProperty::display;
        s.display = v == "block";
    } else if (prop == "color") {
        d.property = StyleProperty::color;
        s.fg = parse_color(single());
    } else if (prop == "background") {
        d.property = StyleProperty::background;
        s.bg = parse_color(single());
    } else if (prop == "border") {
        const std::optional<BorderKind> kind = find_named(kBorders, w[0]);
        if (!kind || w.size() > 2) {
            throw ParseError{quoted("unknown border '", value)};
        }
        d.property = StyleProperty::border;
        s.border = *kind;
        s.border_fg = w.size() == 2 ? parse_color(w[1]) : kDefaultColor;
    } else if (prop == "padding") {
        d.property = StyleProperty::padding;
        s.padding = parse_edges(w, "padding");
    } else if (prop == "margin") {
        d.property = StyleProperty::margin;
        s.margin = parse_edges(w, "margin");
    } else if (prop == "width") {
        d.property = StyleProperty::width;
        s.width = parse_length(single());
    } else if (prop == "height") {
        d.property = StyleProperty::height;
        s.height = parse_length(single());
    } else if (prop == "text-style") {
        d.property = StyleProperty::text_style;
        // The flags add up from false: "bold dim" sets two, and "none" alone leaves the four off.
        // As "none" clears nothing, "bold none" is still bold.
        for (const std::string_view t : w) {
            if (t == "bold") {
                s.bold = true;
            } else if (t == "reverse") {
                s.reverse = true;
            } else if (t == "underline") {
                s.underline = true;
            } else if (t == "dim") {
                s.dim = true;
            } else if (t != "none" && t != "italic") {
                throw ParseError{quoted("unknown text-style '", t)};
            }
        }
    } else if (prop == "align") {
        if (w.size() > 2) {
            throw ParseError{"align takes a horizontal and an optional vertical value"};
        }
        d.property = StyleProperty::align;
        s.align_h = parse_align(w[0]);
        s.align_v = w.size() == 2 ? parse_align(w[1]) : Align::start;
    } else {
        throw ParseError{quoted("unknown property '", prop)};
    }
    return d;
}

constexpr std::uint32_t count_of(std::size_t n) {
    return static_cast<std::uint32_t>(n);
}

}  // namespace style_parsing

// Parses a stylesheet text; throws StyleError naming source and the line. The names in the
// tables view css itself, which must outlive them.
constexpr ParsedStyles parse_styles(std::string_view css, std::string_view source) {
    using namespace style_parsing;
    // Comments become blanks (line feeds kept, so line numbers stay right). Names are made of
    // name characters only, so a name read from the blanked copy is the same text at the
    // same place in css: the tables view css, not the copy.
    // (Copied character by character: built from a pointer, GCC's check for a null one is
    // not a constant expression for an array of another unit under -fsanitize=undefined. A
    // vector, not a string: clang cannot evaluate libstdc++'s string constructors.)
    std::vector<char> text(css.size(), ' ');
    std::copy(css.begin(), css.end(), text.begin());
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '/' && text[i + 1] == '*') {
            // The search starts behind the opening pair, so its star can't also begin the closing
            // pair. An unclosed comment runs to the end of the text.
            const std::size_t end = std::string_view(text.data(), text.size()).find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
            for (std::size_t j = i; j < stop; ++j) {
                if (text[j] != '\n') {
                    text[j] = ' ';
                }
            }
            i = stop - 1;
        }
    }
    const std::string_view all(text.data(), text.size());
    // name must view the blanked copy: its offset there is applied to css, which has the same
    // length.
    const auto in_css = [&](std::string_view name) {
        return css.substr(static_cast<std::size_t>(name.data() - all.data()), name.size());
    };
    const auto fail = [&](std::size_t pos, const std::string& what) {
        const auto upto = all.begin() + static_cast<std::ptrdiff_t>(std::min(pos, all.size()));
        throw_style_error(source, 1 + static_cast<int>(std::count(all.begin(), upto, '\n')), what);
    };

    ParsedStyles out;
    // Upper bounds: a rule has one '{', a selector list one more entry than commas, and a rule's
    // last declaration may lack its ';'. The three vectors therefore don't reallocate for text
    // that parses.
    const auto braces = static_cast<std::size_t>(std::count(all.begin(), all.end(), '{'));
    out.rules.reserve(braces);
    out.selectors.reserve(braces +
                          static_cast<std::size_t>(std::count(all.begin(), all.end(), ',')));
    out.declarations.reserve(braces +
                             static_cast<std::size_t>(std::count(all.begin(), all.end(), ';')));
    std::vector<std::string_view> parts;
    std::vector<std::string_view> values;
    std::size_t pos = 0;
    while (true) {
        while (pos < all.size() && is_space(all[pos])) {
            ++pos;
        }
        if (pos >= all.size()) {
            break;
        }
        const std::size_t open = find_brace(all, pos);
        if (open == std::string_view::npos || all[open] == '}') {
            fail(pos, open == std::string_view::npos ? "expected '{' after the selector"
                                                     : "unexpected '}'");
        }
        StyleRule rule;
        rule.first_selector = count_of(out.selectors.size());
        // Selectors.
        const std::size_t sel_start = pos;
        const std::string_view sel_text = all.substr(pos, open - pos);
        std::size_t item_start = 0;
        // The <= lets the loop look behind a last comma: in "a," the item at 2 is empty and an
        // error. For "a,b" it visits 0 and 2, then stops at 4. A missing selector before '{' is
        // caught the same way.
        while (item_start <= sel_text.size()) {
            std::size_t comma = sel_text.find(',', item_start);
            if (comma == std::string_view::npos) {
                comma = sel_text.size();
            }
            const std::string_view item = trim(sel_text.substr(item_start, comma - item_start));
            const std::size_t item_pos = sel_start + item_start;
            if (item.empty()) {
                fail(item_pos, "empty selector");
            }
            StyleSelector sel;
            sel.first_compound = count_of(out.compounds.size());
            int ids = 0, classes = 0, types = 0;
            split_words(item, parts);
            // A word is one compound, so a chain such as "#menu Button" is stored outermost first.
            for (const std::string_view part : parts) {
                StyleCompound c;
                c.first_class = count_of(out.classes.size());
                std::size_t i = 0;
                // Reads a name at i and moves i behind it; finding no name character there is an
                // error, which catches "Button." and "##a".
                auto name = [&]() {
                    const std::size_t s = i;
                    while (i < part.size() && is_name_char(part[i])) {
                        ++i;
                    }
                    if (s == i) {
                        fail(item_pos, quoted("bad selector '", item));
                    }
                    return in_css(part.substr(s, i - s));
                };
                if (i < part.size() && part[i] == '*') {
                    ++i;
                } else if (i < part.size() && is_name_char(part[i])) {
                    c.type = name();
                    ++types;
                }
                while (i < part.size()) {
                    // name() stops at the first character outside a name, so k is a marker or an
                    // error: "*Button" and "a>b" end in the last branch.
                    const char k = part[i++];
                    if (k == '#') {
                        // A widget has one id: a second in the compound is a mistake.
                        if (!c.id.empty()) {
                            fail(item_pos, quoted("bad selector '", item));
                        }
                        c.id = name();
                        ++ids;
                    } else if (k == '.') {
                        out.classes.push_back(name());
                        ++classes;
                    } else if (k == ':') {
                        const std::string_view p = name();
                        if (p == "focus") {
                            c.focus = true;
                        } else if (p == "disabled") {
                            c.disabled = true;
                        } else {
                            fail(item_pos, quoted("unknown pseudo-class ':", p));
                        }
                        // A pseudo-class weighs as much as a class but adds no entry to the class
                        // table, so class_count leaves it out.
                        ++classes;
                    } else {
                        fail(item_pos, quoted("bad selector '", item));
                    }
                }
                c.class_count = count_of(out.classes.size()) - c.first_class;
                out.compounds.push_back(c);
            }
            sel.compound_count = count_of(out.compounds.size()) - sel.first_compound;
            // "#menu Button.success:focus" has one id, two of class rank and one type: 10000 + 200
            // + 1 = 10201. The ranks stay apart while there are fewer than 100 types and fewer
            // than 100 classes.
            sel.specificity = ids * 10000 + classes * 100 + types;
            out.selectors.push_back(sel);
            item_start = comma + 1;
        }
        rule.selector_count = count_of(out.selectors.size()) - rule.first_selector;
        // Declarations.
        const std::size_t close = find_brace(all, open + 1);
        // A '{' before the next '}' means this rule was never closed; the error names the line of
        // its opening brace.
        if (close == std::string_view::npos || all[close] == '{') {
            fail(open, "missing '}'");
        }
        rule.first_declaration = count_of(out.declarations.size());
        std::size_t d = open + 1;
        while (d < close) {
            std::size_t semi = all.find(';', d);
            // The search runs through the whole text, so a ';' of a later rule is cut back to the
            // '}'; this also lets the last declaration go without one.
            if (semi == std::string_view::npos || semi > close) {
                semi = close;
            }
            const std::string_view decl = all.substr(d, semi - d);
            const std::string_view trimmed = trim(decl);
            // Blank pieces are skipped, so a doubled ';' or one right before '}' is no error.
            if (!trimmed.empty()) {
                // Points at the property itself, past the blanks and line feeds after the previous
                // ';', so the error names its line.
                const std::size_t decl_pos =
                    d + static_cast<std::size_t>(trimmed.data() - decl.data());
                const std::size_t colon = trimmed.find(':');
                if (colon == std::string_view::npos) {
                    fail(decl_pos, quoted("expected 'property: value', got '", trimmed));
                }
                try {
                    // These pieces view the blanked copy, which dies on return; that does no harm
                    // because a declaration keeps parsed values and no text, unlike the names,
                    // which go through in_css.
                    out.declarations.push_back(parse_declaration(
                        trim(trimmed.substr(0, colon)), trim(trimmed.substr(colon + 1)), values));
                } catch (const ParseError& e) {
                    fail(decl_pos, e.message);
                }
                // Overwritten by a later one: "display: none; display: block" leaves 1.
                if (out.declarations.back().property == StyleProperty::display) {
                    rule.display = out.declarations.back().value.display ? 1 : 0;
                }
            }
            d = semi + 1;
        }
        rule.declaration_count = count_of(out.declarations.size()) - rule.first_declaration;
        out.rules.push_back(rule);
        pos = close + 1;
    }
    return out;
}

}  // namespace velmora::tui
