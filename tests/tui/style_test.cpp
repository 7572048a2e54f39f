// The stylesheet subset: selectors, specificity, properties, and errors naming the line.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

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
    Pilot pilot(app);
    app.push_screen(std::make_unique<StyledScreen>());
    pilot.settle();
    const auto& install = pilot.query("install").style();
    const auto& quit = pilot.query("quit").style();
    const auto& outside = pilot.query("outside").style();
    EXPECT_EQ(outside.fg, 5);
    EXPECT_EQ(install.fg, 2);
    EXPECT_EQ(install.padding, (Edges{0, 1, 0, 1}));
    EXPECT_EQ(install.bg, 15) << "focused, so :focus applies";
    EXPECT_EQ(quit.fg, 4);
    EXPECT_TRUE(quit.bold && quit.underline);
    EXPECT_EQ(quit.border, BorderKind::round);
    EXPECT_EQ(quit.border_fg, 3);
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
    log.update_styles(s, nullptr);
    EXPECT_FALSE(log.style().display);
    EXPECT_EQ(log.style().height, (Length{Length::Unit::percent, 50}));
    EXPECT_EQ(log.style().width, (Length{Length::Unit::cells, 12}));
    EXPECT_EQ(log.style().margin, (Edges{1, 2, 3, 4}));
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
            ADD_FAILURE() << "accepted: " << css;
        } catch (const StyleError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(StyleTest, AFailedParseAddsNothingAndUnreadableFilesAreReported) {
    App app;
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
    auto& hidden = app.screen().add<Button>("H", WidgetOptions{.classes = "hidden"});
    pilot.settle();
    EXPECT_FALSE(hidden.is_visible()) << "the built-in .hidden rule stays";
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
