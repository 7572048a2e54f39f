// What is drawn: widgets as text, wide characters, the too-small notice and resizing,
// notifications and their time-out, password masking, progress bar.
#include <gtest/gtest.h>

#include "tui/canvas.hpp"
#include "tui/pilot.hpp"
#include "tui/tui.hpp"
#include "tui/width.hpp"

namespace velmora::tui {
namespace {

// A plain substring search, so a needle has to be spelled exactly as the cells are drawn, inner
// spaces included.
bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Shared by several tests, which rely on the order of the widgets: Install is the first that takes
// the focus, so it holds it at the start, and one Tab moves it on. Putting a focusable widget
// above Install would break those tests.
class ShowScreen : public Screen {
  public:
    ShowScreen() {
        add<Static>("Tamsk's Velmora", WidgetOptions{.id = "title"});
        add<Label>("日本語 ok", WidgetOptions{.id = "wide"});
        add<Button>("Install", ButtonVariant::success, WidgetOptions{.id = "install"});
        add<Checkbox>("Extras", true, WidgetOptions{.id = "extras"});
        add<Switch>(true, WidgetOptions{.id = "sw"});
        auto& r = add<RadioSet>(WidgetOptions{.id = "r"});
        r.add_button("< 1440p");
        r.add_button(">= 1440p");
        // Choosing index 0 gives the drawing test one marked and one unmarked radio button to look
        // for.
        r.press_index(0);
        // Six characters long, to match the run of six bullets the drawing test expects in its
        // place.
        add<Input>(InputOptions{.value = "secret", .password = true}, WidgetOptions{.id = "pw"});
        add<Input>(InputOptions{.placeholder = "Enter layout code"}, WidgetOptions{.id = "empty"});
        add<ProgressBar>(WidgetOptions{.id = "bar"}).set_progress(45);
    }
};

TEST(RenderTest, WidgetsDrawAsText) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<ShowScreen>());
    const std::string text = pilot.screen_text();
    EXPECT_TRUE(contains(text, "Tamsk's Velmora")) << text;
    EXPECT_TRUE(contains(text, "[ Install ]")) << text;
    EXPECT_TRUE(contains(text, "[X] Extras")) << text;
    EXPECT_TRUE(contains(text, "[───●]")) << "a switch that is on has its knob right: " << text;
    EXPECT_TRUE(contains(text, "(•) < 1440p")) << text;
    EXPECT_TRUE(contains(text, "( ) >= 1440p")) << text;
    EXPECT_TRUE(contains(text, "••••••")) << text;
    EXPECT_FALSE(contains(text, "secret")) << "a password is never shown";
    EXPECT_TRUE(contains(text, "Enter layout code")) << text;
    EXPECT_TRUE(contains(text, "45%")) << text;
    EXPECT_TRUE(contains(text, "█")) << text;
}

TEST(RenderTest, FocusIsVisibleWithoutColours) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<ShowScreen>());
    pilot.settle();
    ASSERT_EQ(pilot.focused_id(), "install");
    const Canvas& frame = *pilot.terminal().last_frame();
    // The rectangle is reused after Tab, so the second loop relies on the button staying where it
    // is when it loses the focus.
    const Rect r = pilot.query("install").region();
    bool reversed = false;
    for (int x = r.x; x < r.right(); ++x) {
        // One reversed cell on the button's top row is enough here; once the focus has left, none
        // may remain across the same columns.
        reversed = reversed || frame.at(x, r.y).style.reverse;
    }
    EXPECT_TRUE(reversed);
    pilot.press("tab");
    const Canvas& after = *pilot.terminal().last_frame();
    for (int x = r.x; x < r.right(); ++x) {
        EXPECT_FALSE(after.at(x, r.y).style.reverse);
    }
}

TEST(RenderTest, WideCharactersTakeTwoCells) {
    // A table of widths, including characters a hand-written table easily misses.
    const std::pair<char32_t, int> widths[] = {
        {U'日', 2},      {U'a', 1},          {U'é', 1},          {U'\u0301', 0}, {U'\x1b', -1},
        {U'\u0085', -1}, {U'\u0900', 0},     {U'\u200D', 0},     {U'\uFF21', 2}, {U'\uFF61', 1},
        {U'\u3000', 2},  {U'\U0001F600', 2}, {U'\U00016FE0', 2}, {U'\uAC00', 2},
    };
    // The width is 2 for a wide character, 0 for a mark that joins the one before it, and -1 for a
    // control character, which callers must not add up as a width.
    for (auto [cp, w] : widths) {
        EXPECT_EQ(char_width(cp), w) << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(char_width(U'日'), 2);
    EXPECT_EQ(char_width(U'a'), 1);
    EXPECT_EQ(char_width(U'\u0301'), 0);
    EXPECT_EQ(char_width(U'\x1b'), -1);
    // Three wide characters take 6 cells, the space 1 and "ok" 2.
    EXPECT_EQ(text_width("日本語 ok"), 9);
    Canvas c(6, 1);
    // put() returns the cells it used: three characters of two cells fill the row of 6 exactly.
    EXPECT_EQ(c.put(0, 0, "日本語", CellStyle{}), 6);
    // The second cell of a wide character holds empty text, so joining the cells of a row yields
    // the character once, with no gap after it.
    EXPECT_EQ(c.at(1, 0).text, "");
    EXPECT_EQ(c.row_text(0), "日本語");
    // Overwriting half of a wide character leaves a blank, never half a glyph.
    c.put(1, 0, "x", CellStyle{});
    // Column 1 is the right half of the first character. The x takes that cell, column 0 turns
    // blank, and the other two characters keep columns 2 to 5.
    EXPECT_EQ(c.row_text(0), " x本語");
    // A wide character that does not fit the clip is not drawn by half.
    Canvas d(3, 1);
    // "ab" fills columns 0 and 1; the wide character would need columns 2 and 3, but the canvas
    // ends at 2. The blank left there is missing from row_text(), which drops blanks at the end of
    // a row.
    d.put(0, 0, "ab日", CellStyle{});
    EXPECT_EQ(d.row_text(0), "ab");
    // Control characters are drawn as '?'; combining marks join their letter.
    Canvas e(10, 1);
    // The literal is split because a hex escape takes as many hex digits as follow: written in one
    // piece, the letter e would become part of the escape.
    e.put(0, 0,
          "a\x1b"
          "e\u0301",
          CellStyle{});
    EXPECT_EQ(e.row_text(0), "a?e\u0301");
    // A cell holds a character and the marks that fit whole in its 11 bytes; further marks
    // are dropped and a character is never cut.
    std::string marks;
    for (int i = 0; i < 10; ++i) {
        marks += "\u0301";  // two bytes each
    }
    Canvas f(3, 1);
    f.put(0, 0, "e" + marks + "x", CellStyle{});
    // The letter takes 1 byte and five marks take 10, which makes 11; a sixth would need 13. The
    // dropped marks use up no column, so x still lands in the next cell.
    EXPECT_EQ(f.at(0, 0).text, "e" + marks.substr(0, 10));
    EXPECT_EQ(f.at(1, 0).text, "x");
    // Ten ASCII bytes leave room for one more, but the accented letter needs two, so it is left
    // out whole.
    EXPECT_EQ(CellText("abcdefghij\u00e9"), "abcdefghij");

    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<ShowScreen>());
    EXPECT_TRUE(contains(pilot.screen_text(), "日本語 ok"));
}

TEST(RenderTest, WrappingBreaksAtSpacesAndCutsLongWords) {
    // ASCII text takes a path of its own (one cell a byte); the others are measured by
    // their characters' widths. Both break the same way.
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    // Widths count cells, not bytes. A break at a space drops that space, while spaces inside a
    // line stay, and empty text still gives one empty line. With wide characters a line may end
    // short: at width 3, "ab" plus a two-cell character would make 4, so that character starts the
    // next line, where c fills the third cell and d wraps again. At width 6, a four-character word
    // of 8 cells is cut after three characters.
    const Case cases[] = {
        {"the quick brown fox", 10, {"the quick", "brown fox"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"one\ntwo three", 5, {"one", "two", "three"}},
        {"a  b", 10, {"a  b"}},
        {"", 5, {""}},
        {"tab\there", 20, {"tab\there"}},
        {"\u00e9 caf\u00e9 au lait", 6, {"\u00e9 caf\u00e9", "au", "lait"}},
        {"\u65e5\u672c\u8a9e \u30c6\u30ad\u30b9\u30c8",
         6,
         {"\u65e5\u672c\u8a9e", "\u30c6\u30ad\u30b9", "\u30c8"}},
        {"ab\u65e5cd", 3, {"ab", "\u65e5c", "d"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text << " at " << c.width;
    }
    // The tab counts as one cell: 3 + 1 + 4.
    EXPECT_EQ(text_width("tab\there"), 8);
    EXPECT_EQ(text_width("caf\u00e9"), 4);
}

TEST(RenderTest, TooSmallTerminalShowsANoticeAndRecovers) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<ShowScreen>());
    pilot.press("tab");
    const std::string focus = pilot.focused_id();
    // The first two sizes each miss the 40x12 minimum by one, in columns and then in rows; the
    // rest go down to a terminal with no cells at all.
    for (auto [w, h] : {std::pair{39, 24}, {80, 11}, {1, 1}, {0, 0}, {10, 3}}) {
        pilot.resize(w, h);
        const std::string text = pilot.screen_text();
        // The notice is cut to the terminal's width, so at width 0 both sides are empty.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  std::string(kTooSmallNotice).substr(0, static_cast<std::size_t>(w)))
            << w << "x" << h;
        EXPECT_EQ(text.find("Install"), std::string::npos);
        // The line with the sizes goes below the notice and so needs a second row; "needs 40x12,
        // has 39x24" is exactly 22 characters long.
        if (h >= 2 && w >= 22) {
            EXPECT_TRUE(
                contains(text, "needs 40x12, has " + std::to_string(w) + "x" + std::to_string(h)))
                << text;
        }
    }
    // No key reaches the screen nobody can see (ctrl+c aside): the focus stays put and a
    // blind Enter presses nothing.
    int presses = 0;
    // Both widgets are watched because the keys below would reach them if they acted: the focus is
    // one Tab past Install, so shift+tab would lead back to it and enter would press it.
    pilot.app().query_one<Button>("install").on_pressed([&] { ++presses; });
    pilot.app().query_one<Checkbox>("extras").on_changed([&](bool) { ++presses; });
    pilot.press("shift+tab", "enter", "space", "tab", "enter");
    pilot.click_at(0, 0);
    // Exactly the minimum, which already counts as large enough.
    pilot.resize(40, 12);
    const std::string text = pilot.screen_text();
    EXPECT_FALSE(contains(text, kTooSmallNotice));
    EXPECT_TRUE(contains(text, "Tamsk's Velmora"));
    EXPECT_EQ(pilot.focused_id(), focus);
    EXPECT_EQ(presses, 0);
    pilot.press("tab");  // at the minimum size keys act again
    EXPECT_NE(pilot.focused_id(), focus);
    pilot.resize(200, 60);
    EXPECT_TRUE(contains(pilot.screen_text(), "[ Install ]"));
}

TEST(RenderTest, NotificationShowsInTheCornerUntilItsTimeout) {
    App app;
    Pilot pilot(app);
    app.push_screen(std::make_unique<ShowScreen>());
    app.notify("A number of these wallpapers are AI generated or enhanced.", "Note",
               Severity::information, std::chrono::seconds(4));
    std::string text = pilot.screen_text();
    EXPECT_TRUE(contains(text, "Note")) << text;
    EXPECT_TRUE(contains(text, "A number of these")) << text;
    // Bottom-right, inside the frame of a full-screen box: the toast's corner is one row
    // and one column in from the screen's last row and column, which stay the screen's.
    const Canvas& f = *pilot.terminal().last_frame();
    // The last column is width - 1, so the corner is looked for two columns left of it and one row
    // above the last.
    EXPECT_EQ(f.at(f.width() - 3, f.height() - 2).text, "╯");
    EXPECT_EQ(f.at(f.width() - 1, f.height() - 1).text, " ");
    EXPECT_EQ(f.at(f.width() - 2, f.height() - 2).text, " ");
    // 3.9 seconds is just short of the 4 second time-out; the 200 ms that follow bring the total
    // to 4.1 and past it.
    pilot.advance(std::chrono::milliseconds(3900));
    EXPECT_TRUE(contains(pilot.screen_text(), "Note"));
    pilot.advance(std::chrono::milliseconds(200));
    text = pilot.screen_text();
    EXPECT_FALSE(contains(text, "Note")) << text;
    // The expired notification has to leave the application's list too, not just the drawing.
    EXPECT_TRUE(app.notifications().empty());
}

TEST(RenderTest, ScrollContainerKeepsTheFocusedWidgetInView) {
    class Long : public Screen {
      public:
        Long() {
            add<Static>("Header", WidgetOptions{.id = "header"});
            auto& scroll = add<VerticalScroll>(WidgetOptions{.id = "scroll"});
            for (int i = 0; i < 30; ++i) {
                scroll.add<Checkbox>("item " + std::to_string(i), false,
                                     WidgetOptions{.id = "c" + std::to_string(i)});
            }
            add<Button>("Next", WidgetOptions{.id = "next"});
            // The screen's own binding replaces the built-in handling of Tab. If both ran, each
            // press would move two stops and the counts below would no longer hold.
            bind("tab", "next", "Next", [this] { focus_next(); });
        }
    };
    App app;
    // Thirty items cannot fit in 12 rows, so the area has to scroll.
    Pilot pilot(app, {40, 12});
    app.push_screen(std::make_unique<Long>());
    std::string text = pilot.screen_text();
    EXPECT_TRUE(contains(text, "item 0"));
    EXPECT_FALSE(contains(text, "item 20"));
    EXPECT_TRUE(contains(text, "[ Next ]")) << "the scroll area leaves room for what follows";
    // The focus starts on c0, so twenty presses end on c20.
    for (int i = 0; i < 20; ++i) {
        pilot.press("tab");
    }
    EXPECT_EQ(pilot.focused_id(), "c20");
    text = pilot.screen_text();
    EXPECT_TRUE(contains(text, "item 20")) << text;
    EXPECT_FALSE(contains(text, "item 0\n")) << text;
    // Eleven presses from c20: nine reach c29, the tenth Next, and the last wraps round to c0,
    // which must scroll back into view.
    pilot.press("tab", "tab", "tab", "tab", "tab", "tab", "tab", "tab", "tab", "tab", "tab");
    EXPECT_EQ(pilot.focused_id(), "c0") << "wrapped through Next";
    EXPECT_TRUE(contains(pilot.screen_text(), "item 0"));
    pilot.scroll("scroll", 3);
    EXPECT_FALSE(contains(pilot.screen_text(), "item 0\n"));
}

}  // namespace
}  // namespace velmora::tui
