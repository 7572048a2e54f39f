// The stylesheet parser: any text either fails with a StyleError (and then adds nothing)
// or gives rules that, written back out as a stylesheet, parse to the same rules; the
// run-time parse and the constexpr parser agree.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "tui/style.hpp"
#include "tui/style_parser.hpp"

namespace {

using namespace velmora::tui;

// The position of a name is its colour number, so the order matters: 9 is written as bright_red. A
// name moved to another slot would parse back to a different number and fail the comparison of the
// declarations.
const char* const kColourNames[] = {
    "black",        "red",           "green",       "yellow",         "blue",
    "magenta",      "cyan",          "white",       "bright_black",   "bright_red",
    "bright_green", "bright_yellow", "bright_blue", "bright_magenta", "bright_cyan",
    "bright_white"};

std::string colour(int c) {
    if (c == kDefaultColor)
        return "default";
    // Checked before the table is indexed, since it has just 16 entries and kDefaultColor has
    // already returned above.
    FUZZ_CHECK(c >= 0 && c < 16, "colour %d", c);
    return kColourNames[c];
}

// The unit decides the suffix: a value of 50 becomes "50" in cells, "50%" in percent and "2" in fr
// becomes "2fr". An automatic length is written without its number.
std::string length(const Length& l) {
    switch (l.unit) {
        case Length::Unit::automatic:
            return "auto";
        case Length::Unit::cells:
            return std::to_string(l.value);
        case Length::Unit::percent:
            return std::to_string(l.value) + "%";
        case Length::Unit::fr:
            return std::to_string(l.value) + "fr";
    }
    // Reached only by a value outside the enumerators above; with no default case, compilers can
    // warn when a new unit is not handled.
    return "?";
}

// All four sides are written in the CSS order, clockwise from the top, even when they are equal,
// so no shorthand has to be chosen.
std::string edges(const Edges& e) {
    return std::to_string(e.top) + " " + std::to_string(e.right) + " " + std::to_string(e.bottom) +
           " " + std::to_string(e.left);
}

// One enum serves both axes, so the caller says which words to use: Align::end is "bottom" when
// vertical and "right" otherwise.
std::string align(Align a, bool vertical) {
    switch (a) {
        case Align::start:
            return vertical ? "top" : "left";
        case Align::center:
            return "center";
        case Align::end:
            return vertical ? "bottom" : "right";
    }
    return "?";
}

std::string border(BorderKind b) {
    switch (b) {
        case BorderKind::none:
            return "none";
        case BorderKind::solid:
            return "solid";
        case BorderKind::round:
            return "round";
        case BorderKind::heavy:
            return "heavy";
        case BorderKind::double_line:
            return "double";
        case BorderKind::ascii:
            return "ascii";
    }
    return "?";
}

// The value is a whole ComputedStyle, but only the fields belonging to the declared property are
// read. A new property needs a case here, or it is written as "?".
std::string declaration(const StyleDeclaration& d) {
    const ComputedStyle& s = d.value;
    switch (d.property) {
        case StyleProperty::display:
            return std::string("display: ") + (s.display ? "block" : "none");
        case StyleProperty::color:
            return "color: " + colour(s.fg);
        case StyleProperty::background:
            return "background: " + colour(s.bg);
        case StyleProperty::border:
            return "border: " + border(s.border) + " " + colour(s.border_fg);
        case StyleProperty::padding:
            return "padding: " + edges(s.padding);
        case StyleProperty::margin:
            return "margin: " + edges(s.margin);
        case StyleProperty::width:
            return "width: " + length(s.width);
        case StyleProperty::height:
            return "height: " + length(s.height);
        case StyleProperty::text_style: {
            // Starting from "none" keeps the value from being empty when no flag is set. Bold and
            // dim together give "text-style: none bold dim", so the parser has to accept words
            // after "none".
            std::string out = "text-style: none";
            if (s.bold)
                out += " bold";
            if (s.reverse)
                out += " reverse";
            if (s.underline)
                out += " underline";
            if (s.dim)
                out += " dim";
            return out;
        }
        case StyleProperty::align:
            // Horizontal comes first, then vertical: center and end give "align: center bottom".
            return "align: " + align(s.align_h, false) + " " + align(s.align_v, true);
    }
    return "?";
}

// The tables written out as a stylesheet.
std::string write_out(const ParsedStyles& p) {
    // The tables are flat: a rule names a run of selectors by first index and count, a selector a
    // run of compounds, a compound a run of classes. Walking the runs in order keeps the written
    // order equal to the table order, which the comparison after the second parse relies on.
    std::string css;
    for (const StyleRule& r : p.rules) {
        for (std::uint32_t s = 0; s < r.selector_count; ++s) {
            const StyleSelector& sel = p.selectors.at(r.first_selector + s);
            if (s)
                css += ", ";
            for (std::uint32_t c = 0; c < sel.compound_count; ++c) {
                const StyleCompound& comp = p.compounds.at(sel.first_compound + c);
                if (c)
                    css += " ";
                // A compound without a type gets an explicit "*", so one holding just the class a
                // becomes "*.a", and one with nothing at all still leaves text to parse. The round
                // trip needs "*" to read back as an empty type.
                css += comp.type.empty() ? "*" : std::string(comp.type);
                if (!comp.id.empty())
                    css += "#" + std::string(comp.id);
                for (std::uint32_t k = 0; k < comp.class_count; ++k)
                    css += "." + std::string(p.classes.at(comp.first_class + k));
                if (comp.focus)
                    css += ":focus";
                if (comp.disabled)
                    css += ":disabled";
            }
        }
        css += " {\n";
        for (std::uint32_t d = 0; d < r.declaration_count; ++d)
            css += "  " + declaration(p.declarations.at(r.first_declaration + d)) + ";\n";
        css += "}\n";
    }
    return css;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string css(velmora::fuzzing::bytes_of(data, size));
    ParsedStyles first;
    try {
        first = parse_styles(css, "fuzz");
    } catch (const StyleError&) {
        // Refused input goes through the run-time parse as well, which must refuse it too.
        Stylesheet sheet;
        bool threw = false;
        try {
            sheet.parse(css, "fuzz");
        } catch (const StyleError&) {
            threw = true;
        }
        FUZZ_CHECK(threw, "the run-time parse accepted what parse_styles refused");
        return 0;
    }
    Stylesheet sheet;
    // Outside any try on purpose: a StyleError here, after parse_styles accepted the same text,
    // escapes and ends the run as a crash.
    sheet.parse(css, "fuzz");
    const std::string again = write_out(first);
    ParsedStyles second;
    try {
        second = parse_styles(again, "again");
    } catch (const StyleError& e) {
        FUZZ_CHECK(false, "written out, the rules no longer parse: %s\n%s", e.what(),
                   again.c_str());
    }
    // Rules hold indexes into the other tables, so equality asks for the same layout as well as
    // the same meaning; each table is checked separately, with the rewritten stylesheet as the
    // message.
    FUZZ_CHECK(first.rules == second.rules, "%s", again.c_str());
    FUZZ_CHECK(first.selectors == second.selectors, "%s", again.c_str());
    FUZZ_CHECK(first.compounds == second.compounds, "%s", again.c_str());
    FUZZ_CHECK(first.classes == second.classes, "%s", again.c_str());
    FUZZ_CHECK(first.declarations == second.declarations, "%s", again.c_str());
    return 0;
}
