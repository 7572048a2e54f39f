#include "tui/style.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "tui/widget.hpp"

namespace velmora::tui {

int Length::resolve(int available) const {
    switch (unit) {
        case Unit::cells:
            return value;
        case Unit::percent:
            return available * value / 100;
        default:
            return -1;
    }
}

namespace {

struct ParseError {
    std::string message;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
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
void split_words(std::string_view s, std::vector<std::string_view>& out) {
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
std::size_t find_brace(std::string_view s, std::size_t pos) {
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '{' || s[i] == '}') {
            return i;
        }
    }
    return std::string_view::npos;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

template <typename T>
struct Named {
    std::string_view name;
    T value;
};

constexpr Named<int> kColours[] = {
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

constexpr Named<BorderKind> kBorders[] = {
    {"none", BorderKind::none},   {"solid", BorderKind::solid},        {"round", BorderKind::round},
    {"heavy", BorderKind::heavy}, {"double", BorderKind::double_line}, {"ascii", BorderKind::ascii},
    {"tall", BorderKind::solid},  {"wide", BorderKind::solid},
};

template <typename T, std::size_t N>
const T* find_named(const Named<T> (&table)[N], std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) {
            return &entry.value;
        }
    }
    return nullptr;
}

int hex_byte(std::string_view two) {
    int value = 0;
    std::from_chars(two.data(), two.data() + two.size(), value, 16);
    return value;
}

int parse_color(std::string_view v) {
    if (const int* named = find_named(kColours, v)) {
        return *named;
    }
    const auto is_hex_digit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (v.size() == 7 && v[0] == '#' && std::all_of(v.begin() + 1, v.end(), is_hex_digit)) {
        // Nearest of the eight basic colours, bright when the colour is light.
        const int r = hex_byte(v.substr(1, 2));
        const int g = hex_byte(v.substr(3, 2));
        const int b = hex_byte(v.substr(5, 2));
        const int idx = (r >= 128 ? 1 : 0) | (g >= 128 ? 2 : 0) | (b >= 128 ? 4 : 0);
        const bool bright = std::max({r, g, b}) >= 224;
        return idx + (bright ? 8 : 0);
    }
    throw ParseError{fmt::format("unknown colour '{}'", v)};
}

int parse_int(std::string_view v, const char* what) {
    if (v.empty() || v.size() > 4 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw ParseError{fmt::format("bad {} value '{}'", what, v)};
    }
    int value = 0;
    std::from_chars(v.data(), v.data() + v.size(), value);
    return value;
}

Length parse_length(std::string_view v) {
    if (v == "auto") {
        return {};
    }
    if (v.size() > 2 && v.ends_with("fr")) {
        return {Length::Unit::fr, parse_int(v.substr(0, v.size() - 2), "size")};
    }
    if (v.size() > 1 && v.ends_with("%")) {
        return {Length::Unit::percent, parse_int(v.substr(0, v.size() - 1), "size")};
    }
    return {Length::Unit::cells, parse_int(v, "size")};
}

Edges parse_edges(const std::vector<std::string_view>& w, const char* what) {
    int n[4] = {};
    if (w.size() != 1 && w.size() != 2 && w.size() != 4) {
        for (const auto& s : w) {
            parse_int(s, what);  // a bad number is reported before the count
        }
        throw ParseError{fmt::format("{} takes 1, 2 or 4 numbers", what)};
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

Align parse_align(std::string_view v) {
    if (v == "left" || v == "top") {
        return Align::start;
    }
    if (v == "center" || v == "middle") {
        return Align::center;
    }
    if (v == "right" || v == "bottom") {
        return Align::end;
    }
    throw ParseError{fmt::format("unknown alignment '{}'", v)};
}

}  // namespace

Stylesheet::Declaration Stylesheet::parse_declaration(std::string_view prop, std::string_view value,
                                                      std::vector<std::string_view>& w) {
    split_words(value, w);
    if (w.empty()) {
        throw ParseError{fmt::format("missing value for '{}'", prop)};
    }
    auto single = [&]() -> std::string_view {
        if (w.size() != 1) {
            throw ParseError{fmt::format("'{}' takes one value", prop)};
        }
        return w[0];
    };
    Declaration d{};
    ComputedStyle& s = d.value;
    if (prop == "display") {
        const std::string_view v = single();
        if (v != "none" && v != "block") {
            throw ParseError{fmt::format("display must be block or none, not '{}'", v)};
        }
        d.property = Property::display;
        s.display = v == "block";
    } else if (prop == "color") {
        d.property = Property::color;
        s.fg = parse_color(single());
    } else if (prop == "background") {
        d.property = Property::background;
        s.bg = parse_color(single());
    } else if (prop == "border") {
        const BorderKind* kind = find_named(kBorders, w[0]);
        if (kind == nullptr || w.size() > 2) {
            throw ParseError{fmt::format("unknown border '{}'", value)};
        }
        d.property = Property::border;
        s.border = *kind;
        s.border_fg = w.size() == 2 ? parse_color(w[1]) : kDefaultColor;
    } else if (prop == "padding") {
        d.property = Property::padding;
        s.padding = parse_edges(w, "padding");
    } else if (prop == "margin") {
        d.property = Property::margin;
        s.margin = parse_edges(w, "margin");
    } else if (prop == "width") {
        d.property = Property::width;
        s.width = parse_length(single());
    } else if (prop == "height") {
        d.property = Property::height;
        s.height = parse_length(single());
    } else if (prop == "text-style") {
        d.property = Property::text_style;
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
                throw ParseError{fmt::format("unknown text-style '{}'", t)};
            }
        }
    } else if (prop == "align") {
        if (w.size() > 2) {
            throw ParseError{"align takes a horizontal and an optional vertical value"};
        }
        d.property = Property::align;
        s.align_h = parse_align(w[0]);
        s.align_v = w.size() == 2 ? parse_align(w[1]) : Align::start;
    } else {
        throw ParseError{fmt::format("unknown property '{}'", prop)};
    }
    return d;
}

void Stylesheet::apply(const Declaration& d, ComputedStyle& out) {
    const ComputedStyle& v = d.value;
    switch (d.property) {
        case Property::display:
            out.display = v.display;
            break;
        case Property::color:
            out.fg = v.fg;
            break;
        case Property::background:
            out.bg = v.bg;
            break;
        case Property::border:
            out.border = v.border;
            out.border_fg = v.border_fg;
            break;
        case Property::padding:
            out.padding = v.padding;
            break;
        case Property::margin:
            out.margin = v.margin;
            break;
        case Property::width:
            out.width = v.width;
            break;
        case Property::height:
            out.height = v.height;
            break;
        case Property::text_style:
            out.bold = v.bold;
            out.reverse = v.reverse;
            out.underline = v.underline;
            out.dim = v.dim;
            break;
        case Property::align:
            out.align_h = v.align_h;
            out.align_v = v.align_v;
            break;
    }
}

void Stylesheet::parse(std::string_view css, std::string_view source) {
    // Comments become blanks (line feeds kept, so line numbers stay right).
    std::string text(css);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '/' && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            for (std::size_t j = i; j < stop; ++j) {
                if (text[j] != '\n') {
                    text[j] = ' ';
                }
            }
            i = stop - 1;
        }
    }
    // Rules go straight into place (room for one per brace); on an error the ones of this
    // text are taken out again.
    const std::size_t first_added = rules_.size();
    rules_.reserve(first_added +
                   static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')));
    try {
        parse_rules(text, source);
    } catch (...) {
        rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(first_added), rules_.end());
        throw;
    }
}

void Stylesheet::parse_rules(std::string_view all, std::string_view source) {
    auto line_of = [&](std::size_t pos) {
        return 1 +
               static_cast<int>(std::count(
                   all.begin(), all.begin() + static_cast<long>(std::min(pos, all.size())), '\n'));
    };
    auto fail = [&](std::size_t pos, const std::string& what) {
        throw StyleError(fmt::format("{}:{}: {}", source, line_of(pos), what));
    };

    std::vector<std::string_view> parts;
    std::vector<std::string_view> values;
    std::size_t pos = 0;
    int order = static_cast<int>(rules_.size());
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
        Rule rule;
        rule.order = order++;
        // Selectors.
        const std::size_t sel_start = pos;
        const std::string_view sel_text = all.substr(pos, open - pos);
        // Each list gets its room at once (a list that grows is copied each time it does).
        rule.selectors.reserve(
            static_cast<std::size_t>(std::count(sel_text.begin(), sel_text.end(), ',')) + 1);
        std::size_t item_start = 0;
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
            Selector sel;
            int ids = 0, classes = 0, types = 0;
            split_words(item, parts);
            sel.chain.reserve(parts.size());
            for (const std::string_view part : parts) {
                Compound c;
                c.classes.reserve(
                    static_cast<std::size_t>(std::count(part.begin(), part.end(), '.')));
                std::size_t i = 0;
                auto name = [&]() {
                    const std::size_t s = i;
                    while (i < part.size() && is_name_char(part[i])) {
                        ++i;
                    }
                    if (s == i) {
                        fail(item_pos, fmt::format("bad selector '{}'", item));
                    }
                    return part.substr(s, i - s);
                };
                if (i < part.size() && part[i] == '*') {
                    ++i;
                } else if (i < part.size() && is_name_char(part[i])) {
                    c.type = name();
                    ++types;
                }
                while (i < part.size()) {
                    const char k = part[i++];
                    if (k == '#') {
                        c.id = name();
                        ++ids;
                    } else if (k == '.') {
                        c.classes.emplace_back(name());
                        ++classes;
                    } else if (k == ':') {
                        const std::string_view p = name();
                        if (p == "focus") {
                            c.focus = true;
                        } else if (p == "disabled") {
                            c.disabled = true;
                        } else {
                            fail(item_pos, fmt::format("unknown pseudo-class ':{}'", p));
                        }
                        ++classes;
                    } else {
                        fail(item_pos, fmt::format("bad selector '{}'", item));
                    }
                }
                sel.chain.push_back(std::move(c));
            }
            sel.specificity = ids * 10000 + classes * 100 + types;
            rule.selectors.push_back(std::move(sel));
            item_start = comma + 1;
        }
        // Declarations.
        const std::size_t close = find_brace(all, open + 1);
        if (close == std::string_view::npos || all[close] == '{') {
            fail(open, "missing '}'");
        }
        rule.declarations.reserve(
            static_cast<std::size_t>(std::count(all.begin() + static_cast<long>(open),
                                                all.begin() + static_cast<long>(close), ';')) +
            1);
        std::size_t d = open + 1;
        while (d < close) {
            std::size_t semi = all.find(';', d);
            if (semi == std::string_view::npos || semi > close) {
                semi = close;
            }
            const std::string_view decl = all.substr(d, semi - d);
            const std::string_view trimmed = trim(decl);
            if (!trimmed.empty()) {
                const std::size_t decl_pos =
                    d + static_cast<std::size_t>(trimmed.data() - decl.data());
                const std::size_t colon = trimmed.find(':');
                if (colon == std::string_view::npos) {
                    fail(decl_pos, fmt::format("expected 'property: value', got '{}'", trimmed));
                }
                try {
                    rule.declarations.push_back(parse_declaration(
                        trim(trimmed.substr(0, colon)), trim(trimmed.substr(colon + 1)), values));
                    if (rule.declarations.back().property == Property::display) {
                        rule.display = rule.declarations.back().value.display ? 1 : 0;
                    }
                } catch (const ParseError& e) {
                    fail(decl_pos, e.message);
                }
            }
            d = semi + 1;
        }
        rules_.push_back(std::move(rule));
        pos = close + 1;
    }
}

bool Stylesheet::matches(const Compound& c, const Widget& w) {
    if (!c.type.empty() && !w.is_type(c.type)) {
        return false;
    }
    if (!c.id.empty() && w.id() != c.id) {
        return false;
    }
    for (const auto& cls : c.classes) {
        if (!w.has_class(cls)) {
            return false;
        }
    }
    if (c.focus && !w.shows_focus()) {
        return false;
    }
    if (c.disabled && !w.is_disabled()) {
        return false;
    }
    return true;
}

bool Stylesheet::matches(const Selector& s, const Widget& w) {
    if (s.chain.empty() || !matches(s.chain.back(), w)) {
        return false;
    }
    // The remaining compounds must match ancestors, outward, in order.
    const Widget* node = w.parent();
    for (auto it = s.chain.rbegin() + 1; it != s.chain.rend(); ++it) {
        while (node != nullptr && !matches(*it, *node)) {
            node = node->parent();
        }
        if (node == nullptr) {
            return false;
        }
        node = node->parent();
    }
    return true;
}

bool Stylesheet::displays(const Widget& w) const {
    int best_specificity = -1;
    int best_order = -1;
    bool shown = true;
    for (const Rule& r : rules_) {
        if (r.display < 0) {
            continue;
        }
        for (const Selector& s : r.selectors) {
            const bool later = s.specificity > best_specificity ||
                               (s.specificity == best_specificity && r.order > best_order);
            if (later && matches(s, w)) {
                best_specificity = s.specificity;
                best_order = r.order;
                shown = r.display == 1;
            }
        }
    }
    return shown;
}

ComputedStyle Stylesheet::compute(const Widget& w) const {
    struct Hit {
        int specificity;
        int order;
        const Rule* rule;
    };
    std::vector<Hit> hits;
    for (const Rule& r : rules_) {
        int best = -1;
        for (const Selector& s : r.selectors) {
            if (s.specificity > best && matches(s, w)) {
                best = s.specificity;
            }
        }
        if (best >= 0) {
            hits.push_back({best, r.order, &r});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
    });
    ComputedStyle out;
    for (const Hit& h : hits) {
        for (const Declaration& d : h.rule->declarations) {
            apply(d, out);
        }
    }
    return out;
}

}  // namespace velmora::tui
