// The log view: line cap, following the newest line at the end, staying put once
// scrolled up, scrolling keys.
#include <gtest/gtest.h>

#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::tui {
namespace {

// Drives a log view through simulated keys, wheel and typing, and checks both its own state and
// the text drawn on screen. The fixture puts this screen, a one-row title above the log, on a
// small terminal. Tests write lines, let the pilot settle so a frame is drawn, then read rows back
// from that frame. Row expectations follow from the log's height of 11, so changing the layout or
// terminal size shifts the expected line numbers.
class LogScreen : public Screen {
  public:
    LogScreen() {
        add<Static>("Execution", WidgetOptions{.id = "title"});
        add<Log>(WidgetOptions{.id = "log"});
    }
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pilot_.emplace(app_, Size{40, 12});  // the log gets 11 rows
        app_.push_screen(std::make_unique<LogScreen>());
        pilot_->settle();
        log_ = &pilot_->query<Log>("log");
        // Nothing sets the focus explicitly; the later key presses reach the log only because it
        // has it.
        ASSERT_EQ(pilot_->focused_id(), "log");
    }
    void write(int from, int to) {
        for (int i = from; i < to; ++i) {
            log_->write_line("line " + std::to_string(i));
        }
        pilot_->settle();
    }
    // The text of a row of the log, without the scroll indicator in its last column.
    static std::string without_indicator(std::string row) {
        // The glyphs take several bytes in UTF-8, so the whole glyph is cut off by its size, not
        // just the last byte.
        for (const std::string glyph : {"█", "│"}) {
            if (row.ends_with(glyph)) {
                row.erase(row.size() - glyph.size());
            }
        }
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        return row;
    }
    std::string first_row() {
        const std::string text = pilot_->screen_text();
        // Skips the title row, then takes the text up to the next line break.
        const auto a = text.find('\n') + 1;
        return without_indicator(text.substr(a, text.find('\n', a) - a));
    }
    std::string last_row() {
        std::string text = pilot_->screen_text();
        return without_indicator(text.substr(text.rfind('\n') + 1));
    }
    // Declared before pilot_, which is built on it, so that the pilot is destroyed first.
    App app_;
    std::optional<Pilot> pilot_;
    Log* log_ = nullptr;
};

TEST_F(LogTest, CapDropsTheOldestLines) {
    log_->set_max_lines(5);
    write(0, 12);
    ASSERT_EQ(log_->line_count(), 5u);
    EXPECT_EQ(log_->lines().front(), "line 7");
    EXPECT_EQ(log_->lines().back(), "line 11");
    EXPECT_EQ(first_row(), "line 7");
    // Lowering the cap later trims at once.
    log_->set_max_lines(2);
    EXPECT_EQ(log_->lines().front(), "line 10");
}

TEST_F(LogTest, FollowsTheNewestLineUntilScrolledUp) {
    EXPECT_EQ(log_->view_height(), 11);
    write(0, 30);
    EXPECT_TRUE(log_->is_following());
    EXPECT_EQ(last_row(), "line 29");
    pilot_->press("up");
    EXPECT_FALSE(log_->is_following());
    EXPECT_EQ(last_row(), "line 28");
    write(30, 40);
    EXPECT_EQ(last_row(), "line 28") << "a scrolled-up view stays put";
    pilot_->press("end");
    EXPECT_EQ(last_row(), "line 39");
    write(40, 41);
    EXPECT_EQ(last_row(), "line 40") << "following again after end";
    pilot_->press("g");
    EXPECT_EQ(first_row(), "line 0");
    pilot_->press("pagedown");
    EXPECT_EQ(first_row(), "line 10");
    pilot_->press("pageup", "home");
    EXPECT_EQ(first_row(), "line 0");
    pilot_->press("G");
    EXPECT_TRUE(log_->is_following());
    for (int i = 0; i < 40; ++i) {
        pilot_->press("down");  // scrolling down past the end is harmless
    }
    EXPECT_EQ(last_row(), "line 40");
}

TEST_F(LogTest, ScrolledUpViewKeepsItsLinesWhileTheCapDropsOldOnes) {
    log_->set_max_lines(20);
    write(0, 20);
    pilot_->press("home", "down", "down");
    EXPECT_EQ(first_row(), "line 2");
    write(20, 22);
    EXPECT_EQ(first_row(), "line 2");
    write(22, 30);
    EXPECT_EQ(first_row(), "line 10") << "the top line itself was dropped";
}

TEST_F(LogTest, SidewaysScrollingAndCleanLines) {
    // At 63 columns the line is wider than the 40-column screen, so END starts out of sight.
    log_->write_line(std::string(60, 'a') + "END");
    log_->write_line("tab\there\x07 and\nsecond");
    pilot_->settle();
    // The tab becomes four spaces, the bell character a question mark, and the line break splits
    // the text into two entries.
    EXPECT_EQ(log_->lines()[1], "tab    here? and");
    EXPECT_EQ(log_->lines()[2], "second");
    for (int i = 0; i < 10; ++i) {
        pilot_->press("right");
    }
    EXPECT_NE(pilot_->screen_text().find("aEND"), std::string::npos);
    pilot_->press("left", "left", "left", "left", "left", "left", "left", "left", "left", "left");
    EXPECT_EQ(pilot_->screen_text().find("END"), std::string::npos);
}

TEST_F(LogTest, WheelScrolls) {
    write(0, 30);
    pilot_->scroll("log", -3);
    // Each wheel unit moves one line: 29 - 3 = 26.
    EXPECT_EQ(last_row(), "line 26");
    pilot_->scroll("log", 3);
    EXPECT_TRUE(log_->is_following());
}

// Whether the row of the screen holding text shows it in reverse video at its first column.
bool reversed_at(const Canvas& c, const std::string& text) {
    for (int y = 0; y < c.height(); ++y) {
        const auto x = c.row_text(y).find(text);
        if (x != std::string::npos) {
            return c.at(static_cast<int>(x), y).style.reverse;
        }
    }
    return false;
}

TEST_F(LogTest, SearchJumpsBetweenMatchesAndHighlightsThem) {
    for (int i = 0; i < 30; ++i) {
        log_->write_line(i == 3 || i == 25 ? "alpha " + std::to_string(i)
                                           : "line " + std::to_string(i));
    }
    pilot_->settle();
    pilot_->press("/");
    EXPECT_TRUE(log_->search_line_open());
    pilot_->type("ALPHA");  // case does not matter; the view follows as it is typed
    EXPECT_EQ(log_->current_match_line(), 25u);
    pilot_->press("enter");
    EXPECT_FALSE(log_->search_line_open());
    EXPECT_EQ(log_->match_count(), 2u);
    EXPECT_EQ(log_->current_match_line(), 25u);
    EXPECT_NE(pilot_->screen_text().find("/ALPHA"), std::string::npos) << "the pattern stays shown";
    EXPECT_NE(pilot_->screen_text().find("line 2 of 2"), std::string::npos);
    EXPECT_TRUE(reversed_at(*pilot_->terminal().last_frame(), "alpha 25"));
    pilot_->press("n");  // wraps to the first
    EXPECT_EQ(log_->current_match_line(), 3u);
    EXPECT_NE(pilot_->screen_text().find("alpha 3"), std::string::npos) << "brought into view";
    // Going backwards from the first match wraps round to the last.
    pilot_->press("N");
    EXPECT_EQ(log_->current_match_line(), 25u);
    pilot_->press("escape");
    EXPECT_FALSE(log_->search_active());
    EXPECT_EQ(pilot_->screen_text().find("/ALPHA"), std::string::npos);
}

TEST_F(LogTest, SearchWithoutMatchSaysSoAndEscapeCloses) {
    write(0, 5);
    pilot_->press("/");
    pilot_->type("zz");
    EXPECT_NE(pilot_->screen_text().find("no match"), std::string::npos);
    // The backspaces empty the pattern first, so escape closes a search line with nothing in it.
    pilot_->press("backspace", "backspace", "escape");
    EXPECT_FALSE(log_->search_line_open());
    EXPECT_FALSE(log_->search_active());
    // With the search line still open, this G would be typed into the pattern.
    pilot_->press("G");  // keys act as bindings again
    EXPECT_TRUE(log_->is_following());
}

TEST(LogTones, LinesTakeTheColoursOfTheirToneFromTheStylesheet) {
    App app;
    Pilot pilot(app, Size{40, 12}, true);
    app.add_stylesheet("#log .-error { color: red; text-style: bold; }", "test");
    app.push_screen(std::make_unique<LogScreen>());
    pilot.settle();
    auto& log = pilot.query<Log>("log");
    // The function gets a line's text and returns one of the listed classes, or an empty string
    // for no tone; the stylesheet rule above then matches that class inside the log.
    log.set_tones({"-error"}, [](std::string_view l) {
        return std::string(l.starts_with("[ERROR]") ? "-error" : "");
    });
    log.write_line("[INFO] fine");
    log.write_line("[ERROR] broken");
    pilot.settle();
    const Canvas& c = *pilot.terminal().last_frame();
    // Row 0 is the title and row 1 the plain line, so the toned line is on row 2.
    EXPECT_EQ(c.row_text(2), "[ERROR] broken");
    EXPECT_EQ(c.at(0, 2).style.fg, 1);
    EXPECT_TRUE(c.at(0, 2).style.bold);
    EXPECT_EQ(c.at(0, 1).style.fg, kDefaultColor);
    EXPECT_EQ(log.lines()[1], "[ERROR] broken") << "the text stays as written";
}

}  // namespace
}  // namespace velmora::tui
