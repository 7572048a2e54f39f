#pragma once
// Stylesheets built into the program, parsed by the compiler: starting the program parses
// nothing and allocates nothing for them, and a fault in one fails the build.
//
//   inline constexpr char kSheet[] = "Button { color: red; }";
//   constinit const CompiledStyles kCompiled = compile_styles<kSheet>();  // any name
//   stylesheet.add(kCompiled.tables());
#include <algorithm>
#include <array>
#include <cstddef>

#include "tui/style_parser.hpp"

namespace velmora::tui {

struct StyleTableSizes {
    std::size_t rules = 0;
    std::size_t selectors = 0;
    std::size_t compounds = 0;
    std::size_t classes = 0;
    std::size_t declarations = 0;
};

template <StyleTableSizes N>
struct CompiledStyles {
    std::array<StyleRule, N.rules> rules{};
    std::array<StyleSelector, N.selectors> selectors{};
    std::array<StyleCompound, N.compounds> compounds{};
    std::array<std::string_view, N.classes> classes{};
    std::array<StyleDeclaration, N.declarations> declarations{};

    constexpr StyleTables tables() const {
        return {rules, selectors, compounds, classes, declarations};
    }
};

// Text: a character array with static storage (the tables view it).
template <const auto& Text>
consteval auto compile_styles() {
    constexpr std::string_view css(Text);
    constexpr StyleTableSizes sizes = [] {
        const ParsedStyles p = parse_styles(std::string_view(Text), "built-in");
        return StyleTableSizes{p.rules.size(), p.selectors.size(), p.compounds.size(),
                               p.classes.size(), p.declarations.size()};
    }();
    const ParsedStyles p = parse_styles(css, "built-in");
    CompiledStyles<sizes> out;
    std::copy(p.rules.begin(), p.rules.end(), out.rules.begin());
    std::copy(p.selectors.begin(), p.selectors.end(), out.selectors.begin());
    std::copy(p.compounds.begin(), p.compounds.end(), out.compounds.begin());
    std::copy(p.classes.begin(), p.classes.end(), out.classes.begin());
    std::copy(p.declarations.begin(), p.declarations.end(), out.declarations.begin());
    return out;
}

}  // namespace velmora::tui
