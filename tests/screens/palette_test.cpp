// The shipped look reads on dark and light terminals alike: every foreground/background
// pair of the compiled-in stylesheet, and every pair drawn in the whole-frame tests (which
// also hold the colours widgets choose themselves), reads at a contrast of at least 4.5:1
// on xterm's default black and default white background.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_stylesheet.hpp"
#include "support/frames.hpp"
#include "text/utf8.hpp"
#include "tui/compiled_styles.hpp"
#include "tui/contrast.hpp"

namespace velmora {
namespace {

constinit const auto kShipped = tui::compile_styles<app::kBuiltinStylesheet>();
constexpr double kMinimum = 4.5;

TEST(Palette, ContrastOfXtermColoursAsPublished) {
    using tui::kDefaultColor;
    EXPECT_NEAR(tui::worst_contrast(0, 15), 21.0, 0.01);
    // Neither colour of the old look reads on both backgrounds; the pairs of the new one do.
    EXPECT_LT(tui::worst_contrast(3, kDefaultColor), kMinimum) << "yellow";
    EXPECT_LT(tui::worst_contrast(6, kDefaultColor), kMinimum) << "cyan";
    EXPECT_LT(tui::worst_contrast(15, 10), kMinimum) << "white on bright green";
    EXPECT_GE(tui::worst_contrast(0, 3), kMinimum) << "black on yellow";
    EXPECT_GE(tui::worst_contrast(15, 1), kMinimum) << "bright white on red";
}

// A rule's text colour on its background, and its border's colour; what a rule leaves
// unset is the terminal's own (black or white).
TEST(Palette, EveryPairOfTheStylesheetReadsOnBlackAndOnWhite) {
    const tui::StyleTables t = kShipped.tables();
    int checked = 0;
    for (std::size_t r = 0; r < t.rules.size(); ++r) {
        const tui::StyleRule& rule = t.rules[r];
        int fg = tui::kDefaultColor;
        int bg = tui::kDefaultColor;
        int border = tui::kDefaultColor;
        bool colours = false;
        bool has_border = false;
        for (std::uint32_t d = 0; d < rule.declaration_count; ++d) {
            const tui::StyleDeclaration& decl = t.declarations[rule.first_declaration + d];
            if (decl.property == tui::StyleProperty::color) {
                fg = decl.value.fg;
                colours = true;
            } else if (decl.property == tui::StyleProperty::background) {
                bg = decl.value.bg;
                colours = true;
            } else if (decl.property == tui::StyleProperty::border) {
                border = decl.value.border_fg;
                colours = has_border = true;
            }
        }
        if (!colours) {
            continue;
        }
        const tui::StyleSelector& sel = t.selectors[rule.first_selector];
        const tui::StyleCompound& last = t.compounds[sel.first_compound + sel.compound_count - 1];
        const std::string name = std::string(last.type) + "#" + std::string(last.id);
        EXPECT_GE(tui::worst_contrast(fg, bg), kMinimum)
            << "rule " << r << " (" << name << "): colour " << fg << " on " << bg;
        EXPECT_TRUE(!has_border || tui::worst_contrast(border, bg) >= kMinimum)
            << "rule " << r << " (" << name << "): border " << border << " on " << bg;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

int colour_of(char c) {
    if (c == '.' || c == '\0') {
        return tui::kDefaultColor;
    }
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// Every cell that shows a character in the expected frames.
TEST(Palette, EveryPairDrawnInTheFramesReadsOnBlackAndOnWhite) {
    int frames = 0;
    int unreadable = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::frames_dir())) {
        if (entry.path().extension() != ".frame") {
            continue;
        }
        std::ifstream in(entry.path());
        std::vector<std::string> text;
        std::vector<std::string> fg;
        std::vector<std::string> bg;
        std::vector<std::string>* layer = nullptr;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("== ")) {
                layer = line.starts_with("== text") ? &text
                        : line.starts_with("== fg") ? &fg
                        : line.starts_with("== bg") ? &bg
                                                    : nullptr;
                continue;
            }
            if (layer != nullptr) {
                layer->push_back(line);
            }
        }
        ++frames;
        for (std::size_t y = 0; y < text.size(); ++y) {
            const std::u32string cells = text::to_u32(text[y]);
            for (std::size_t x = 0; x < cells.size(); ++x) {
                if (cells[x] == U' ') {
                    continue;
                }
                const int f = y < fg.size() && x < fg[y].size() ? colour_of(fg[y][x]) : -1;
                const int b = y < bg.size() && x < bg[y].size() ? colour_of(bg[y][x]) : -1;
                if (tui::worst_contrast(f, b) < kMinimum && ++unreadable <= 5) {
                    ADD_FAILURE() << entry.path().filename().string() << " row " << y << " column "
                                  << x << ": colour " << f << " on " << b;
                }
            }
        }
    }
    EXPECT_GT(frames, 10);
    EXPECT_EQ(unreadable, 0) << "cells drawn in an unreadable pair";
}

}  // namespace
}  // namespace velmora
