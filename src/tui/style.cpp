/*
 * Decides which style rules apply to a widget and merges their declarations into one
 * ComputedStyle. parse() appends a sheet, and both compute() and displays() walk the sheets in the
 * order they were added, testing selectors with matches(). The higher specificity wins, and on a
 * tie the later rule does. displays() answers from the rules' display field alone, without
 * building a whole style.
 */
#include "tui/style.hpp"

#include <algorithm>

#include "tui/style_parser.hpp"

namespace velmora::tui {

// A text parsed at run time, and its tables, which view it.
struct Stylesheet::Owned {
    std::string text;
    ParsedStyles parsed;
};

void Stylesheet::parse(std::string_view css, std::string_view source) {
    auto owned = std::make_shared<Owned>();
    // The parsed tables view this string, so it is filled before parsing and must not change or
    // move afterwards. The shared heap object keeps its address when owned_ grows.
    owned->text = css;
    owned->parsed = parse_styles(owned->text, source);
    sheets_.push_back(owned->parsed.tables());
    owned_.push_back(std::move(owned));
}

bool Stylesheet::matches(const StyleTables& t, const StyleCompound& c, const StyleNode& w) {
    // Empty parts of a compound are not tested, so a compound with nothing set matches every node.
    if (!c.type.empty() && !w.style_is_type(c.type)) {
        return false;
    }
    if (!c.id.empty() && w.style_id() != c.id) {
        return false;
    }
    for (const std::string_view cls : t.classes.subspan(c.first_class, c.class_count)) {
        if (!w.style_has_class(cls)) {
            return false;
        }
    }
    if (c.focus && !w.style_shows_focus()) {
        return false;
    }
    if (c.disabled && !w.style_is_disabled()) {
        return false;
    }
    return true;
}

bool Stylesheet::matches(const StyleTables& t, const StyleSelector& s, const StyleNode& w) {
    const auto chain = t.compounds.subspan(s.first_compound, s.compound_count);
    if (chain.empty() || !matches(t, chain.back(), w)) {
        return false;
    }
    // The remaining compounds must match ancestors, outward, in order.
    const StyleNode* node = w.style_parent();
    // Taking the nearest matching ancestor is enough, since it leaves the most ancestors for the
    // compounds further out. For a chain of Screen, .panel, Label, the widget must be a Label,
    // then the search goes up to a .panel, and on from that panel's parent to a Screen.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        while (node != nullptr && !matches(t, *it, *node)) {
            node = node->style_parent();
        }
        if (node == nullptr) {
            return false;
        }
        // Steps past the matched node, so one ancestor cannot satisfy two compounds.
        node = node->style_parent();
    }
    return true;
}

bool Stylesheet::displays(const StyleNode& w) const {
    int best_specificity = -1;
    int best_order = -1;
    bool shown = true;
    int order = 0;
    for (const StyleTables& t : sheets_) {
        for (const StyleRule& r : t.rules) {
            ++order;
            // A negative value means the rule does not set display and has no say here.
            if (r.display < 0) {
                continue;
            }
            for (const StyleSelector& s : t.selectors.subspan(r.first_selector, r.selector_count)) {
                // Checked before matches() to save the walk over the ancestors. If rules 3 and 7
                // both match with specificity 10, rule 7 decides; a match of specificity 11 in
                // rule 1 would beat both.
                const bool later = s.specificity > best_specificity ||
                                   (s.specificity == best_specificity && order > best_order);
                if (later && matches(t, s, w)) {
                    best_specificity = s.specificity;
                    best_order = order;
                    shown = r.display == 1;
                }
            }
        }
    }
    return shown;
}

namespace {

// Copies only the fields that belong to the declared property, as the rest of d.value was not
// declared. A text_style sets all four flags, so it replaces an earlier one instead of adding to
// it.
void apply(const StyleDeclaration& d, ComputedStyle& out) {
    const ComputedStyle& v = d.value;
    switch (d.property) {
        case StyleProperty::display:
            out.display = v.display;
            break;
        case StyleProperty::color:
            out.fg = v.fg;
            break;
        case StyleProperty::background:
            out.bg = v.bg;
            break;
        case StyleProperty::border:
            out.border = v.border;
            out.border_fg = v.border_fg;
            break;
        case StyleProperty::padding:
            out.padding = v.padding;
            break;
        case StyleProperty::margin:
            out.margin = v.margin;
            break;
        case StyleProperty::width:
            out.width = v.width;
            break;
        case StyleProperty::height:
            out.height = v.height;
            break;
        case StyleProperty::text_style:
            out.bold = v.bold;
            out.reverse = v.reverse;
            out.underline = v.underline;
            out.dim = v.dim;
            break;
        case StyleProperty::align:
            out.align_h = v.align_h;
            out.align_v = v.align_v;
            break;
    }
}

}  // namespace

ComputedStyle Stylesheet::compute(const StyleNode& w) const {
    struct Hit {
        int specificity;
        std::span<const StyleDeclaration> declarations;
    };
    // Collected in rule order, so a stable sort by specificity leaves later rules last.
    std::vector<Hit> hits;
    for (const StyleTables& t : sheets_) {
        for (const StyleRule& r : t.rules) {
            // A rule counts once, with its most specific matching selector; -1 means that none
            // matched.
            int best = -1;
            for (const StyleSelector& s : t.selectors.subspan(r.first_selector, r.selector_count)) {
                if (s.specificity > best && matches(t, s, w)) {
                    best = s.specificity;
                }
            }
            if (best >= 0) {
                hits.push_back(
                    {best, t.declarations.subspan(r.first_declaration, r.declaration_count)});
            }
        }
    }
    // Declarations are applied in this order and the last one stays. Specificities 10, 1, 10
    // become 1, 10, 10 with the two tens in rule order, which a plain std::sort would not promise.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.specificity < b.specificity; });
    ComputedStyle out;
    for (const Hit& h : hits) {
        for (const StyleDeclaration& d : h.declarations) {
            apply(d, out);
        }
    }
    return out;
}

}  // namespace velmora::tui
