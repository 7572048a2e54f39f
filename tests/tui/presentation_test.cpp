// How screens look beyond their text: one focus highlight (the screens beneath a modal
// show none, and recede when there are colours), scroll indicators where content lies out
// of view, a mark in a box's top border, and on_resume when a screen is on top again.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/scrollbar.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

class Below : public Screen {
  public:
    Below() {
        auto& box = add<Vertical>(WidgetOptions{.id = "box"});
        box.add<Button>("Next", ButtonVariant::success, WidgetOptions{.id = "next"});
        box.add<Checkbox>("Extras", false, WidgetOptions{.id = "extras"});
    }
    void on_resume() override { ++resumed; }
    int resumed = 0;
};

class Question : public ModalScreen<bool> {
  public:
    Question() {
        add<Button>("Yes", ButtonVariant::success, WidgetOptions{.id = "yes"}).on_pressed([this] {
            dismiss(true);
        });
    }
};

// Cells drawn in reverse video: where a focus is highlighted.
int reversed_cells(const Canvas& c) {
    int n = 0;
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            n += c.at(x, y).style.reverse ? 1 : 0;
        }
    }
    return n;
}

// The first row holding a reversed cell, or -1.
int first_reversed_row(const Canvas& c) {
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            if (c.at(x, y).style.reverse) {
                return y;
            }
        }
    }
    return -1;
}

TEST(PresentationTest, OnlyTheTopScreenShowsItsFocusAndTheOneBelowRecedesWithColours) {
    for (const bool colors : {false, true}) {
        App app;
        Pilot pilot(app, {60, 20}, colors);
        auto& below = static_cast<Below&>(app.push_screen(std::make_unique<Below>()));
        pilot.settle();
        const Canvas before = *pilot.terminal().last_frame();
        const int next_row = app.query_one<Button>("next").region().y;
        EXPECT_EQ(first_reversed_row(before), next_row) << "the focused Next is highlighted";

        app.push_screen(std::make_unique<Question>(), [](bool) {});
        pilot.settle();
        const Canvas& with_dialog = *pilot.terminal().last_frame();
        const Rect yes = app.query_one<Button>("yes").region();
        EXPECT_EQ(first_reversed_row(with_dialog), yes.y) << "only the dialog's Yes";
        EXPECT_EQ(reversed_cells(before), 8) << "[ Next ]";
        EXPECT_EQ(reversed_cells(with_dialog), 7) << "one highlight: [ Yes ] alone";
        EXPECT_EQ(below.focused()->id(), "next") << "the screen below keeps its focus";
        // A cell of the screen below, away from the dialog: faint only with colours.
        EXPECT_EQ(with_dialog.at(0, 0).style.dim, colors);
        EXPECT_FALSE(with_dialog.at(yes.x, yes.y).style.dim) << "the dialog itself is not faint";

        EXPECT_EQ(below.resumed, 0);
        pilot.press("enter");  // Yes: the dialog leaves, the form is on top again
        EXPECT_EQ(below.resumed, 1);
        const Canvas& after = *pilot.terminal().last_frame();
        EXPECT_EQ(first_reversed_row(after), next_row) << "the focus shows again";
        EXPECT_FALSE(after.at(0, 0).style.dim);
    }
}

TEST(PresentationTest, ScrollThumbShowsWhereTheViewLies) {
    struct Case {
        int track, total, visible, offset;
        Thumb want;
    };
    const Case cases[] = {
        {10, 5, 10, 0, {0, 10}},    // everything fits: the whole track
        {10, 20, 10, 0, {0, 5}},    // top half
        {10, 20, 10, 10, {5, 5}},   // bottom half
        {10, 100, 10, 1, {1, 1}},   // one line down already leaves the top
        {10, 100, 10, 89, {8, 1}},  // one line short of the end stays off the bottom
        {10, 100, 10, 90, {9, 1}},  // at the end
        {3, 1000, 3, 500, {1, 1}},  // a short track still moves
        {10, 20, 10, 99, {5, 5}},   // offsets past the end are clamped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scroll_thumb(c.track, c.total, c.visible, c.offset), c.want)
            << c.track << " " << c.total << " " << c.visible << " " << c.offset;
    }
}

class Long : public Screen {
  public:
    explicit Long(int items) {
        auto& scroll = add<VerticalScroll>(WidgetOptions{.id = "scroll"});
        for (int i = 0; i < items; ++i) {
            scroll.add<Checkbox>("item " + std::to_string(i), false,
                                 WidgetOptions{.id = "c" + std::to_string(i)});
        }
        add<Log>(WidgetOptions{.id = "log"});
    }
};

// The last column of a widget's content area, top to bottom.
std::string last_column(const Canvas& c, const Rect& r) {
    std::string out;
    for (int y = r.y; y < r.bottom(); ++y) {
        out += c.at(r.right() - 1, y).text;
    }
    return out;
}

TEST(PresentationTest, ScrollAreaAndLogShowAnIndicatorOnlyWhenContentIsOutOfView) {
    App app;
    Pilot pilot(app, {40, 20});
    app.push_screen(std::make_unique<Long>(4));
    auto& scroll = app.query_one<VerticalScroll>("scroll");
    auto& log = app.query_one<Log>("log");
    log.write_line("one line");
    pilot.settle();
    EXPECT_FALSE(scroll.shows_scrollbar());
    EXPECT_FALSE(log.shows_scrollbar());
    EXPECT_EQ(last_column(*pilot.terminal().last_frame(), log.content_region()).find("█"),
              std::string::npos);

    app.switch_screen(std::make_unique<Long>(30));
    auto& long_scroll = app.query_one<VerticalScroll>("scroll");
    auto& long_log = app.query_one<Log>("log");
    for (int i = 0; i < 50; ++i) {
        long_log.write_line("line " + std::to_string(i));
    }
    pilot.settle();
    ASSERT_TRUE(long_scroll.shows_scrollbar());
    ASSERT_TRUE(long_log.shows_scrollbar());
    const Canvas& f = *pilot.terminal().last_frame();
    // The area keeps its first item in view: thumb at the top. The log follows its end:
    // thumb at the bottom. Text never runs into the indicator's column.
    const std::string area_bar = last_column(f, long_scroll.content_region());
    EXPECT_TRUE(area_bar.starts_with("█")) << area_bar;
    EXPECT_TRUE(area_bar.ends_with("│")) << area_bar;
    const std::string log_bar = last_column(f, long_log.content_region());
    EXPECT_TRUE(log_bar.starts_with("│")) << log_bar;
    EXPECT_TRUE(log_bar.ends_with("█")) << log_bar;
    long_log.scroll_home();
    pilot.settle();
    EXPECT_TRUE(
        last_column(*pilot.terminal().last_frame(), long_log.content_region()).starts_with("█"));
}

TEST(PresentationTest, BorderTitleSitsInTheTopBorderBesideTheContent) {
    class Boxed : public Screen {
      public:
        Boxed() {
            auto& box = add<Vertical>(WidgetOptions{.id = "box"});
            box.add<Static>("Title", WidgetOptions{.id = "title"});
            box.set_border_title("DRY RUN");
        }
    };
    App app;
    app.add_stylesheet("#box { border: round; }");
    Pilot pilot(app, {40, 12});
    app.push_screen(std::make_unique<Boxed>());
    const std::string text = pilot.screen_text();
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find(" DRY RUN "), std::string::npos) << text;
    EXPECT_TRUE(first.starts_with("╭")) << first;
    EXPECT_NE(text.find("Title"), std::string::npos) << "the title stays";
    // Drawn as a mark (reverse video), readable without colours.
    const Canvas& f = *pilot.terminal().last_frame();
    int marked = 0;
    for (int x = 0; x < f.width(); ++x) {
        marked += f.at(x, 0).style.reverse ? 1 : 0;
    }
    EXPECT_EQ(marked, 9) << "\" DRY RUN \"";
}

TEST(PresentationTest, NotificationsAreToastsInsideTheFrameOfAFullScreenBox) {
    class Framed : public Screen {
      public:
        Framed() { add<Vertical>(WidgetOptions{.id = "box"}).add<Static>("Form"); }
    };
    App app;
    app.add_stylesheet("#box { height: 1fr; border: round; }");
    Pilot pilot(app, {60, 20});
    app.push_screen(std::make_unique<Framed>());
    app.notify("Saved.", "Note", Severity::information);
    app.notify("Disk almost full, and a long message that the toast wraps onto more lines.",
               "Careful", Severity::warning);
    app.notify("Failed.", "", Severity::error);
    pilot.settle();
    const Canvas& f = *pilot.terminal().last_frame();
    // The box's own border stays whole along its right and bottom edges.
    for (int y = 1; y < f.height() - 1; ++y) {
        EXPECT_EQ(f.at(f.width() - 1, y).text, "│") << "row " << y << "\n" << f.text();
    }
    for (int x = 1; x < f.width() - 1; ++x) {
        EXPECT_EQ(f.at(x, f.height() - 1).text, "─") << "column " << x;
    }
    // Newest at the bottom; without colours the border tells the severity.
    const std::string text = pilot.screen_text();
    const auto at = [&](const char* s) { return text.find(s); };
    ASSERT_NE(at("Saved."), std::string::npos) << text;
    EXPECT_LT(at("Saved."), at("Careful"));
    EXPECT_LT(at("Careful"), at("Failed."));
    EXPECT_NE(at("╔"), std::string::npos) << "warning: double border";
    EXPECT_NE(at("┏"), std::string::npos) << "error: heavy border";
    EXPECT_NE(at("more lines."), std::string::npos) << "the message wraps inside its toast";
}

TEST(PresentationTest, CtrlZSuspendsTheTerminalUnlessABindingTakesIt) {
    App app;
    Pilot pilot(app, {60, 20});
    auto& below = static_cast<Below&>(app.push_screen(std::make_unique<Below>()));
    pilot.press("ctrl+z");
    EXPECT_EQ(pilot.terminal().suspensions(), 1);
    EXPECT_TRUE(pilot.running());
    int taken = 0;
    below.bind("ctrl+z", "mine", "Mine", [&] { ++taken; });
    pilot.press("ctrl+z");
    EXPECT_EQ(pilot.terminal().suspensions(), 1);
    EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace velmora::tui
