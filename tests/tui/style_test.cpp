// The stylesheet subset: selectors, specificity, properties, and errors naming the line.
#include <gtest/gtest.h>

#include <algorithm>

#include "tui/compiled_styles.hpp"
#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// Stylesheet text is parsed into rules, and the tests check the style each widget ends up with. A
// sheet enters through add_stylesheet, replace_stylesheet or a bare Stylesheet; push_screen mounts
// a widget tree, settle() lets pending work finish, and style() or is_visible() is then read back.
// In the tree built here two buttons sit inside "menu" and one outside it, so a "#menu ..." rule
// reaches the first two and not the third. Later tests parse one sheet at compile time and again
// at run time and require equal tables and equal styling.
class StyledScreen : public Screen {
  public:
    StyledScreen() {
        auto& menu = add<Vertical>(WidgetOptions{.id = "menu"});
        menu.add<Button>("Install", ButtonVariant::success, WidgetOptions{.id = "install"});
        menu.add<Button>("Quit", ButtonVariant::error, WidgetOptions{.id = "quit", .classes = "x"});
        add<Button>("Outside", WidgetOptions{.id = "outside"});
    }
};

TEST(StyleTest, SelectorsAndSpecificity) {
    App app;
    app.add_stylesheet(R"(
        /* comment */
        Button { color: red; }
        #menu Button { color: green; padding: 0 1; }
        #menu .x { color: blue; text-style: bold underline; }
        Button.-success:focus { background: #ffffff; }
        #quit { border: round yellow; }
        Button { color: magenta; }   /* later, same specificity as the first: wins over it */
    )",
                       "installer");
    // The sheet is already in the app when the screen is pushed, so the widgets meet these rules
    // from their first styling on.
    Pilot pilot(app);
    app.push_screen(std::make_unique<StyledScreen>());
    pilot.settle();
    const auto& install = pilot.query("install").style();
    const auto& quit = pilot.query("quit").style();
    const auto& outside = pilot.query("outside").style();
    // "outside" is matched by the two plain Button rules alone. They tie on specificity, so the
    // later one decides: magenta, colour 5, not red, colour 1.
    EXPECT_EQ(outside.fg, 5);
    // An id plus a type outranks a type alone, so green (2) holds although the magenta rule comes
    // later in the sheet.
    EXPECT_EQ(install.fg, 2);
    // The two-number form is repeated for the opposite sides: "0 1" becomes 0, 1, 0, 1.
    EXPECT_EQ(install.padding, (Edges{0, 1, 0, 1}));
    EXPECT_EQ(install.bg, 15) << "focused, so :focus applies";
    // Three levels compete for this button: Button (magenta), #menu Button (green) and #menu .x
    // (blue). An id plus a class ranks highest, which gives 4. The border comes from the separate
    // #quit rule, because the cascade is settled per property and not per rule.
    EXPECT_EQ(quit.fg, 4);
    EXPECT_TRUE(quit.bold && quit.underline);
    EXPECT_EQ(quit.border, BorderKind::round);
    EXPECT_EQ(quit.border_fg, 3);
    // Tab moves the focus off "install", so Button.-success:focus stops matching and the
    // background falls back to the default. The style has to follow the focus without the sheet
    // being loaded again.
    pilot.press("tab");
    EXPECT_EQ(pilot.query("install").style().bg, kDefaultColor);
}

TEST(StyleTest, SizesAndDisplay) {
    Stylesheet s;
    s.parse(
        "Log { height: 50%; width: 3fr; display: block; } .gone { display: none; } "
        "#w { width: 12; margin: 1 2 3 4; align: center middle; }");
    App app;
    Pilot pilot(app);
    auto& screen = app.push_screen(std::make_unique<Screen>());
    auto& log = screen.add<Log>(WidgetOptions{.id = "w", .classes = "gone"});
    // The sheet is handed to the widget directly and is not added to the app. All three rules
    // match this one widget, by type, class and id.
    log.update_styles(s, nullptr);
    // The class rule outranks the type rule, so "display: none" beats the "display: block" of Log.
    EXPECT_FALSE(log.style().display);
    EXPECT_EQ(log.style().height, (Length{Length::Unit::percent, 50}));
    // Both Log (3fr) and #w (12) set the width and the id wins; a bare number means cells. The
    // height above stays at 50% because #w does not set one.
    EXPECT_EQ(log.style().width, (Length{Length::Unit::cells, 12}));
    EXPECT_EQ(log.style().margin, (Edges{1, 2, 3, 4}));
    // The horizontal word comes first, then the vertical one; "center" and "middle" both end up as
    // Align::center.
    EXPECT_EQ(log.style().align_h, Align::center);
    EXPECT_EQ(log.style().align_v, Align::center);
}

TEST(StyleTest, BadLinesAreErrorsNamingTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Button {\n  colr: red;\n}", "installer:2: unknown property 'colr'"},
        {"\n\nButton { color: purple-ish; }", "installer:3: unknown colour 'purple-ish'"},
        {"Button { color: red; }\n#a > b { color: red; }", "installer:2: bad selector '#a > b'"},
        {"Button { display: flex; }", "installer:1: display must be block or none, not 'flex'"},
        {"Button { color red; }", "installer:1: expected 'property: value', got 'color red'"},
        {"Button { color: red;\n\n", "installer:1: missing '}'"},
        {"Button:hover { color: red; }", "installer:1: unknown pseudo-class ':hover'"},
        {"Button { padding: 1 2 3; }", "installer:1: padding takes 1, 2 or 4 numbers"},
        {"}", "installer:1: unexpected '}'"},
        {"Button { width: 10px; }", "installer:1: bad size value '10px'"},
    };
    for (const auto& [css, message] : cases) {
        Stylesheet s;
        try {
            s.parse(css, "installer");
            // Without this an accepted bad sheet would pass unnoticed, since the comparison sits
            // in the catch block.
            ADD_FAILURE() << "accepted: " << css;
        } catch (const StyleError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(StyleTest, AFailedParseAddsNothingAndUnreadableFilesAreReported) {
    App app;
    // The first rule is valid and the second is not. Had the first been kept, its "display: block"
    // would come after the built-in .hidden rule with equal specificity and make the button below
    // visible.
    EXPECT_THROW(app.add_stylesheet(".hidden { display: block; }\nButton { x: y; }"), StyleError);
    EXPECT_THROW(app.load_stylesheet("/nonexistent/installer"), StyleError);
    Pilot pilot(app);
    auto& s = app.push_screen(std::make_unique<Screen>());
    auto& b = s.add<Button>("B", WidgetOptions{.classes = "hidden"});
    EXPECT_FALSE(b.is_visible()) << "the built-in .hidden rule still holds";
}

}  // namespace
}  // namespace velmora::tui

namespace velmora::tui {
namespace {

TEST(StyleTest, ReplacingTheStylesheetDropsEarlierRulesKeepsTheBaseAndIsAllOrNothing) {
    App app;
    app.add_stylesheet("#install { width: 30; }\n.x { display: none; }");
    Pilot pilot(app);
    app.push_screen(std::make_unique<StyledScreen>());
    pilot.settle();
    EXPECT_FALSE(app.query_one<Button>("quit").is_visible()) << "the first sheet's rule";
    app.replace_stylesheet("#outside { display: none; }", "installer");
    pilot.settle();
    EXPECT_TRUE(app.query_one<Button>("quit").is_visible()) << "the first sheet's rules are gone";
    EXPECT_FALSE(app.query_one<Button>("outside").is_visible()) << "the new sheet's rule";
    // This button is added after the replacement, so it is styled from what the app holds now: the
    // built-in rules plus the new sheet.
    auto& hidden = app.screen().add<Button>("H", WidgetOptions{.classes = "hidden"});
    pilot.settle();
    EXPECT_FALSE(hidden.is_visible()) << "the built-in .hidden rule stays";
    // The first rule alone would hide "quit" again; the error is in the second. The checks that
    // follow cover both halves: "quit" stays visible, so nothing new was applied, and "outside"
    // stays hidden, so the previous sheet is still in force.
    EXPECT_THROW(
        app.replace_stylesheet(".x { display: none; }\nButton { colr: red; }", "installer"),
        StyleError);
    pilot.settle();
    EXPECT_TRUE(app.query_one<Button>("quit").is_visible()) << "a broken sheet changes nothing";
    EXPECT_FALSE(app.query_one<Button>("outside").is_visible());
}

}  // namespace
}  // namespace velmora::tui

namespace velmora::tui {
namespace {

// Visibility asks only the rules that set display: it must agree with the whole cascade.
TEST(StyleTest, DisplayAloneAgreesWithTheWholeCascade) {
    // The sheets vary order, specificity and grouping. In the sixth, three #quit rules tie and the
    // last sets just a colour, so the display value has to come from the middle one; taking the
    // last matching rule would miss it.
    const std::vector<std::string> sheets = {
        "",
        ".x { display: none; }",
        ".x { display: none; } Button { display: block; }",
        "Button { display: block; } .x { display: none; } #quit { display: block; }",
        "#menu Button { display: none; } #menu .x { display: block; color: red; }",
        "#quit { display: none; } #quit { display: block; } #quit { color: red; }",
        "Button.x, #outside { display: none; } Button:focus { display: block; }",
    };
    for (const std::string& css : sheets) {
        // A fresh app per sheet keeps the rules of one case from adding up with those of the next.
        App app;
        app.add_stylesheet(css);
        Pilot pilot(app);
        app.push_screen(std::make_unique<StyledScreen>());
        pilot.settle();
        for (const char* id : {"menu", "install", "quit", "outside"}) {
            const Widget& w = pilot.query(id);
            EXPECT_EQ(app.stylesheet().displays(w), app.stylesheet().compute(w).display)
                << id << " with " << css;
        }
    }
}

}  // namespace
}  // namespace velmora::tui

namespace velmora::tui {
namespace {

// Every feature of the grammar, comments in awkward places included.
constexpr char kCompiledSheet[] = R"css(
/* leading comment */
Button { color: red; background: #ffffff; }
#menu Button, Vertical/* between */.x .y:focus { padding: 0 1; margin: 1 2 3 4; }
*.hidden:disabled { display: none; }
Log { height: 50%; width: 3fr; border: round yellow; text-style: bold underline; }
#quit { align: center middle; display: block; }
)css";
// constinit demands constant initialization, so the sheet is parsed during the build and a sheet
// that cannot be parsed there stops the compilation.
constinit const auto kCompiled = compile_styles<kCompiledSheet>();

// Compares addresses, not characters: true when the name lies inside the bytes of text. An empty
// name passes because a compound without a type or id has nothing to point to.
bool views(std::string_view name, std::string_view text) {
    return name.empty() ||
           (name.data() >= text.data() && name.data() + name.size() <= text.data() + text.size());
}

TEST(StyleTest, CompiledTablesAreTheRunTimeParseViewingTheCompiledText) {
    const std::string_view text = kCompiledSheet;
    const StyleTables compiled = kCompiled.tables();
    const ParsedStyles parsed = parse_styles(text, "test");
    const StyleTables run_time = parsed.tables();
    // A rule is counted per block, so the comma in the second block adds a selector but no rule.
    ASSERT_EQ(compiled.rules.size(), 5u);
    // Names in the tables compare by their characters here, so equality says nothing about where
    // they point; the loops below check that separately.
    EXPECT_TRUE(std::ranges::equal(compiled.rules, run_time.rules));
    EXPECT_TRUE(std::ranges::equal(compiled.selectors, run_time.selectors));
    EXPECT_TRUE(std::ranges::equal(compiled.compounds, run_time.compounds));
    EXPECT_TRUE(std::ranges::equal(compiled.classes, run_time.classes));
    EXPECT_TRUE(std::ranges::equal(compiled.declarations, run_time.declarations));
    EXPECT_EQ(std::vector<std::string_view>(compiled.classes.begin(), compiled.classes.end()),
              (std::vector<std::string_view>{"x", "y", "hidden"}))
        << "a comment between two parts of a selector separates them";
    for (const StyleCompound& c : compiled.compounds) {
        EXPECT_TRUE(views(c.type, text) && views(c.id, text)) << c.type << c.id;
    }
    for (const std::string_view c : compiled.classes) {
        EXPECT_TRUE(views(c, text)) << c;
    }
}

TEST(StyleTest, CompiledAndParsedSheetsStyleWidgetsAlike) {
    App compiled_app;
    compiled_app.add_stylesheet(kCompiled.tables());
    App parsed_app;
    // A temporary text: the stylesheet keeps its own copy for the names to view.
    parsed_app.add_stylesheet(std::string(kCompiledSheet), "test");
    Pilot compiled_pilot(compiled_app);
    Pilot parsed_pilot(parsed_app);
    compiled_app.push_screen(std::make_unique<StyledScreen>());
    parsed_app.push_screen(std::make_unique<StyledScreen>());
    compiled_pilot.settle();
    parsed_pilot.settle();
    for (const char* id : {"menu", "install", "quit", "outside"}) {
        const ComputedStyle& a = compiled_pilot.query(id).style();
        EXPECT_EQ(a, parsed_pilot.query(id).style()) << id;
        EXPECT_EQ(compiled_app.stylesheet().displays(compiled_pilot.query(id)), a.display) << id;
    }
    // "outside" matches just the plain Button rule of this sheet, hence red, colour 1. These three
    // fixed values guard against both apps agreeing on a wrong style.
    EXPECT_EQ(compiled_pilot.query("outside").style().fg, 1);
    EXPECT_EQ(compiled_pilot.query("install").style().padding, (Edges{0, 1, 0, 1}));
    EXPECT_EQ(compiled_pilot.query("quit").style().align_h, Align::center);
}

}  // namespace
}  // namespace velmora::tui
