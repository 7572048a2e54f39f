#include "tui/style.hpp"

#include <algorithm>
#include <cctype>
#include <map>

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

std::string trim_copy(std::string_view s) {
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) {
        --b;
    }
    return std::string(s.substr(a, b - a));
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!cur.empty()) {
                out.push_back(cur);
                cur.clear();
            }
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

int parse_color(const std::string& v) {
    static const std::map<std::string, int> names = {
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
    if (auto it = names.find(v); it != names.end()) {
        return it->second;
    }
    if (v.size() == 7 && v[0] == '#' &&
        std::all_of(v.begin() + 1, v.end(), [](char c) { return std::isxdigit(c) != 0; })) {
        // Nearest of the eight basic colours, bright when the colour is light.
        const int r = std::stoi(v.substr(1, 2), nullptr, 16);
        const int g = std::stoi(v.substr(3, 2), nullptr, 16);
        const int b = std::stoi(v.substr(5, 2), nullptr, 16);
        const int idx = (r >= 128 ? 1 : 0) | (g >= 128 ? 2 : 0) | (b >= 128 ? 4 : 0);
        const bool bright = std::max({r, g, b}) >= 224;
        return idx + (bright ? 8 : 0);
    }
    throw ParseError{fmt::format("unknown colour '{}'", v)};
}

int parse_int(const std::string& v, const char* what) {
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(c); }) ||
        v.size() > 4) {
        throw ParseError{fmt::format("bad {} value '{}'", what, v)};
    }
    return std::stoi(v);
}

Length parse_length(const std::string& v) {
    if (v == "auto") {
        return {};
    }
    auto number = [&](std::size_t suffix) {
        return parse_int(v.substr(0, v.size() - suffix), "size");
    };
    if (v.size() > 2 && v.ends_with("fr")) {
        return {Length::Unit::fr, number(2)};
    }
    if (v.size() > 1 && v.ends_with("%")) {
        return {Length::Unit::percent, number(1)};
    }
    return {Length::Unit::cells, parse_int(v, "size")};
}

Edges parse_edges(const std::vector<std::string>& w, const char* what) {
    std::vector<int> n;
    for (const auto& s : w) {
        n.push_back(parse_int(s, what));
    }
    switch (n.size()) {
        case 1:
            return {n[0], n[0], n[0], n[0]};
        case 2:
            return {n[0], n[1], n[0], n[1]};
        case 4:
            return {n[0], n[1], n[2], n[3]};
        default:
            throw ParseError{fmt::format("{} takes 1, 2 or 4 numbers", what)};
    }
}

Align parse_align(const std::string& v) {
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

using Decl = std::function<void(ComputedStyle&)>;

Decl parse_declaration(const std::string& prop, const std::string& value) {
    const std::vector<std::string> w = words(value);
    if (w.empty()) {
        throw ParseError{fmt::format("missing value for '{}'", prop)};
    }
    auto single = [&]() -> const std::string& {
        if (w.size() != 1) {
            throw ParseError{fmt::format("'{}' takes one value", prop)};
        }
        return w[0];
    };
    if (prop == "display") {
        const std::string& v = single();
        if (v != "none" && v != "block") {
            throw ParseError{fmt::format("display must be block or none, not '{}'", v)};
        }
        const bool on = v == "block";
        return [on](ComputedStyle& s) { s.display = on; };
    }
    if (prop == "color") {
        const int c = parse_color(single());
        return [c](ComputedStyle& s) { s.fg = c; };
    }
    if (prop == "background") {
        const int c = parse_color(single());
        return [c](ComputedStyle& s) { s.bg = c; };
    }
    if (prop == "border") {
        static const std::map<std::string, BorderKind> kinds = {
            {"none", BorderKind::none},          {"solid", BorderKind::solid},
            {"round", BorderKind::round},        {"heavy", BorderKind::heavy},
            {"double", BorderKind::double_line}, {"ascii", BorderKind::ascii},
            {"tall", BorderKind::solid},         {"wide", BorderKind::solid},
        };
        auto it = kinds.find(w[0]);
        if (it == kinds.end() || w.size() > 2) {
            throw ParseError{fmt::format("unknown border '{}'", value)};
        }
        const BorderKind k = it->second;
        const int c = w.size() == 2 ? parse_color(w[1]) : kDefaultColor;
        return [k, c](ComputedStyle& s) {
            s.border = k;
            s.border_fg = c;
        };
    }
    if (prop == "padding") {
        const Edges e = parse_edges(w, "padding");
        return [e](ComputedStyle& s) { s.padding = e; };
    }
    if (prop == "margin") {
        const Edges e = parse_edges(w, "margin");
        return [e](ComputedStyle& s) { s.margin = e; };
    }
    if (prop == "width") {
        const Length l = parse_length(single());
        return [l](ComputedStyle& s) { s.width = l; };
    }
    if (prop == "height") {
        const Length l = parse_length(single());
        return [l](ComputedStyle& s) { s.height = l; };
    }
    if (prop == "text-style") {
        bool bold = false, reverse = false, underline = false, dim = false;
        for (const auto& t : w) {
            if (t == "bold") {
                bold = true;
            } else if (t == "reverse") {
                reverse = true;
            } else if (t == "underline") {
                underline = true;
            } else if (t == "dim") {
                dim = true;
            } else if (t != "none" && t != "italic") {
                throw ParseError{fmt::format("unknown text-style '{}'", t)};
            }
        }
        return [=](ComputedStyle& s) {
            s.bold = bold;
            s.reverse = reverse;
            s.underline = underline;
            s.dim = dim;
        };
    }
    if (prop == "align") {
        if (w.size() > 2) {
            throw ParseError{"align takes a horizontal and an optional vertical value"};
        }
        const Align h = parse_align(w[0]);
        const Align v = w.size() == 2 ? parse_align(w[1]) : Align::start;
        return [h, v](ComputedStyle& s) {
            s.align_h = h;
            s.align_v = v;
        };
    }
    throw ParseError{fmt::format("unknown property '{}'", prop)};
}

}  // namespace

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
    auto line_of = [&](std::size_t pos) {
        return 1 + static_cast<int>(std::count(
                       text.begin(), text.begin() + static_cast<long>(std::min(pos, text.size())),
                       '\n'));
    };
    auto fail = [&](std::size_t pos, const std::string& what) {
        throw StyleError(fmt::format("{}:{}: {}", source, line_of(pos), what));
    };

    std::vector<Rule> added;
    std::size_t pos = 0;
    int order = static_cast<int>(rules_.size());
    while (true) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        if (pos >= text.size()) {
            break;
        }
        const std::size_t open = text.find_first_of("{}", pos);
        if (open == std::string::npos || text[open] == '}') {
            fail(pos,
                 open == std::string::npos ? "expected '{' after the selector" : "unexpected '}'");
        }
        Rule rule;
        rule.order = order++;
        // Selectors.
        std::size_t sel_start = pos;
        const std::string sel_text = text.substr(pos, open - pos);
        std::size_t item_start = 0;
        while (item_start <= sel_text.size()) {
            std::size_t comma = sel_text.find(',', item_start);
            if (comma == std::string::npos) {
                comma = sel_text.size();
            }
            const std::string item =
                trim_copy(std::string_view(sel_text).substr(item_start, comma - item_start));
            const std::size_t item_pos = sel_start + item_start;
            if (item.empty()) {
                fail(item_pos, "empty selector");
            }
            Selector sel;
            int ids = 0, classes = 0, types = 0;
            for (const std::string& part : words(item)) {
                Compound c;
                std::size_t i = 0;
                auto name = [&]() {
                    std::size_t s = i;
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
                        c.classes.push_back(name());
                        ++classes;
                    } else if (k == ':') {
                        const std::string p = name();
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
        const std::size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string::npos || text[close] == '{') {
            fail(open, "missing '}'");
        }
        std::size_t d = open + 1;
        while (d < close) {
            std::size_t semi = text.find(';', d);
            if (semi == std::string::npos || semi > close) {
                semi = close;
            }
            const std::string decl = text.substr(d, semi - d);
            const std::size_t decl_pos =
                d +
                (decl.size() - trim_copy(decl).size() > 0 ? decl.find_first_not_of(" \t\r\n") : 0);
            if (!trim_copy(decl).empty()) {
                const std::size_t colon = decl.find(':');
                if (colon == std::string::npos) {
                    fail(decl_pos,
                         fmt::format("expected 'property: value', got '{}'", trim_copy(decl)));
                }
                try {
                    rule.declarations.push_back(parse_declaration(
                        trim_copy(decl.substr(0, colon)), trim_copy(decl.substr(colon + 1))));
                } catch (const ParseError& e) {
                    fail(decl_pos, e.message);
                }
            }
            d = semi + 1;
        }
        added.push_back(std::move(rule));
        pos = close + 1;
    }
    for (auto& r : added) {
        rules_.push_back(std::move(r));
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
        for (const auto& d : h.rule->declarations) {
            d(out);
        }
    }
    return out;
}

}  // namespace velmora::tui
