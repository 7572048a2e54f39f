// The configuration form on the real application shell: widgets and initial values, the
// probe's effect, the edge navigation, Next's validations and the InstallConfig that the
// progress screen receives.
#include "screens/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "screens/confirm.hpp"
#include "screens/menu.hpp"
#include "screens/progress.hpp"
#include "support/installer_fixture.hpp"
#include "unattended/answers.hpp"

namespace velmora::screens {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::testing::InstallerHarness;
using Probe = env_probe::ProbeResult;

// A harness with the form opened directly (as by a start option).
struct Form {
    // Keeps a pointer to the form while it is the top screen, so form() and validation() still
    // reach it when another screen covers it.
    explicit Form(RunMode mode = RunMode::install, bool dry_run = false)
        : h(dry_run, mode), form_(h.top_as<ConfigScreen>()) {}

    ConfigScreen& form() { return *form_; }
    bool shown(std::string_view id) { return h.query(id).is_visible(); }
    // Names the pressed button by its id, or by its label when it has no id: "kb_us" in the layout
    // set, but "< 1440p" in the resolution set. No pressed button gives an empty string.
    std::string pressed(std::string_view set) {
        const tui::RadioButton* b = h.query<tui::RadioSet>(set).pressed_button();
        return b == nullptr ? "" : (b->id().empty() ? b->label() : b->id());
    }
    std::string input() { return h.query<tui::Input>("kb_layout_custom").value(); }
    // Read from the form also while a dialog or the progress screen lies on top.
    std::string validation() { return form_->query_one<tui::Static>("validation").text(); }
    // Gives the ids in focus order for whichever screen is on top, so it describes the form only
    // while nothing covers it.
    std::vector<std::string> stops() {
        std::vector<std::string> out;
        for (tui::Widget* w : h.top().focus_chain()) {
            out.push_back(w->id());
        }
        return out;
    }
    // Next, then the answer to the layout dialog; returns the dialog's message.
    std::string next_and_answer(const char* key) {
        // Presses the button itself and not a key, so it works wherever the focus is. Settling
        // lets the dialog open before the top screen is examined.
        h.query<tui::Button>("next").press();
        h.pilot().settle();
        auto* dialog = h.top_as<ConfirmScreen>();
        // No dialog means that Next refused the form. The key is then not sent, so it cannot
        // change the form, and the empty string tells the caller that nothing was asked.
        if (dialog == nullptr) {
            return "";
        }
        // Copied before the key is pressed, because the answer may close the dialog.
        const std::string message = dialog->message();
        h.pilot().press(key);
        return message;
    }
    // The configuration handed to the progress screen after Next and "Yes".
    std::optional<InstallConfig> submitted() {
        // Enter accepts the layout question, so a form that passes validation ends on the progress
        // screen.
        next_and_answer("enter");
        auto* progress = h.top_as<ProgressScreen>();
        // Still being on another screen means the form was refused. Tests that expect success may
        // dereference the result directly.
        if (progress == nullptr) {
            return std::nullopt;
        }
        EXPECT_EQ(progress->progress_task().kind, TaskKind::install);
        return progress->progress_task().config;
    }

    // Must stay declared before form_, whose initializer asks h for its top screen; members are
    // initialized in declaration order.
    InstallerHarness h;

  private:
    ConfigScreen* form_;
};

// Describes the form before any probe answer has arrived. Upgrade mode is used, in which the
// wallpaper download is still offered.
TEST(ConfigScreen, WidgetsInitialValuesAndHiddenStates) {
    Form f(RunMode::upgrade);
    EXPECT_EQ(f.h.query<tui::Static>("title").text(), "Configuration (upgrade)");
    struct Hidden {
        const char* id;
        bool shown;
    };
    for (const Hidden& w : std::vector<Hidden>{{"distro-warning", false},
                                               {"distro-confirm", false},
                                               {"resolution", true},
                                               {"kb-unset-warning", false},
                                               {"kb_layout_mode", true},
                                               {"kb_layout_custom", false},
                                               {"clock", true},
                                               {"editor_label", false},
                                               {"editor", false},
                                               {"extra_wallpapers", true},
                                               {"validation", true},
                                               {"actions", true},
                                               {"help", true}}) {
        EXPECT_EQ(f.shown(w.id), w.shown) << w.id;
        // Checks the class as well as the visibility, so that a widget out of sight for some other
        // reason does not count as hidden by the form.
        EXPECT_EQ(f.h.query(w.id).has_class("hidden"), !w.shown) << w.id;
    }
    // This button has no id, so pressed() falls back to its label.
    EXPECT_EQ(f.pressed("resolution"), "< 1440p");
    EXPECT_EQ(f.pressed("kb_layout_mode"), "kb_us");
    EXPECT_EQ(f.pressed("editor"), "editor_no_change");
    EXPECT_TRUE(f.h.query<tui::Switch>("clock_24h").value());
    struct Box {
        const char* id;
        const char* label;
        bool checked;
    };
    // The distro-confirm box is listed too: it has its label and its unchecked value even while it
    // is hidden.
    for (const Box& b :
         std::vector<Box>{{"distro-confirm", "Continue anyway (required)", false},
                          {"extra_wallpapers", "Download additional wallpapers (1GB)", false},
                          {"extra_sddm", "Apply wallpaper to SDDM", true},
                          {"enable_blueman", "Blueman (Bluetooth Manager)", true},
                          {"enable_quickshell", "Quickshell", true},
                          {"enable_ags", "AGS (Orrin's GTK Shell)", false},
                          {"enable_asus", "AsusCtl (ROG Control Center)", false}}) {
        auto& c = f.h.query<tui::Checkbox>(b.id);
        EXPECT_EQ(c.label(), b.label);
        EXPECT_EQ(c.value(), b.checked) << b.id;
    }
    EXPECT_EQ(f.h.query<tui::Input>("kb_layout_custom").placeholder(),
              "Enter layout code (e.g. kr, gb, ru)");
    EXPECT_EQ(f.h.query<tui::Button>("next").variant(), tui::ButtonVariant::success);
    EXPECT_EQ(f.h.query<tui::Button>("back").label(), "Back");
    EXPECT_EQ(f.validation(), "");
    EXPECT_EQ(f.h.pilot().focused_id(), "resolution");
    // The hidden distro-confirm, kb_layout_custom and editor are missing here, so the focus cannot
    // land on a widget the user does not see.
    EXPECT_THAT(f.stops(),
                ElementsAre("resolution", "kb_layout_mode", "clock_24h", "extra_wallpapers",
                            "extra_sddm", "enable_blueman", "enable_quickshell", "enable_ags",
                            "enable_asus", "next", "back"));
    const std::string text = f.h.pilot().screen_text();
    EXPECT_THAT(text, HasSubstr("Keyboard layout"));
    EXPECT_THAT(text, HasSubstr("Use 12h"));
    EXPECT_THAT(text, HasSubstr("hjkl/arrows/tab: nav • space: toggle • q: back"));
    EXPECT_THAT(text, Not(HasSubstr("STOP AND READ")));
}

// What the form shows after the probe's answer; a case names only what differs from a
// plain answer (no Debian warning, layout "us" pressed, no editor section, focus on the
// first field).
struct ProbeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    Probe probe;
    bool debian_warning = false;
    const char* kb_pressed = "kb_us";
    bool kb_warning = false;
    bool input_shown = false;
    const char* input = "";
    // The focus goes to the input whenever the answer leads to "Other", so the user can correct or
    // type the layout at once.
    const char* focus = "resolution";
    std::vector<const char*> editor_buttons = {};  // shown buttons; empty: no editor section
    // Compared even when the editor section is hidden; "No change" is then the pressed button.
    const char* editor_pressed = "editor_no_change";
};

class FormProbe : public ::testing::TestWithParam<ProbeCase> {};

// Opens the form first and answers the probe afterwards, so each expectation is about widgets
// being changed on a form already on screen.
TEST_P(FormProbe, AppliesTheAnswer) {
    const ProbeCase& c = GetParam();
    Form f;
    f.h.answer(c.probe);
    EXPECT_EQ(f.form().is_debian_ubuntu(), c.debian_warning);
    EXPECT_EQ(f.shown("distro-warning"), c.debian_warning);
    EXPECT_EQ(f.shown("distro-confirm"), c.debian_warning);
    EXPECT_EQ(f.pressed("kb_layout_mode"), c.kb_pressed);
    EXPECT_EQ(f.shown("kb-unset-warning"), c.kb_warning);
    EXPECT_EQ(f.shown("kb_layout_custom"), c.input_shown);
    EXPECT_EQ(f.input(), c.input);
    EXPECT_EQ(f.h.pilot().focused_id(), c.focus);
    // The label and the set must appear and disappear together.
    EXPECT_EQ(f.shown("editor_label"), !c.editor_buttons.empty());
    EXPECT_EQ(f.shown("editor"), !c.editor_buttons.empty());
    std::vector<std::string> buttons;
    // Collects the visible buttons in their order. In the cases without an editor the buttons of
    // the hidden set must count as not visible too, or the list would not come out empty.
    for (tui::RadioButton* b : f.h.query<tui::RadioSet>("editor").buttons()) {
        if (b->is_visible()) {
            buttons.push_back(b->label());
        }
    }
    EXPECT_EQ(buttons, std::vector<std::string>(c.editor_buttons.begin(), c.editor_buttons.end()));
    EXPECT_EQ(f.pressed("editor"), c.editor_pressed);
}

// Fills the result by position, so the arguments must follow the order of its fields. The two
// editor flags are adjacent booleans, and swapping them would still compile. An absent id or
// layout stands for nothing detected.
Probe probe(std::optional<std::string> id, std::vector<std::string> like,
            std::optional<std::string> kb, bool nvim = false, bool vim = false) {
    return Probe{std::move(id), std::move(like), std::move(kb), false, nvim, vim};
}

// Shared by the parameterized test and the comparison with an answers file. The cases show that
// distribution names match whole and without regard to case: "UBUNTU" and "Debian" count,
// "ubuntu-core" does not. They also show that blanks around a layout are dropped, and that nvim is
// preselected when both editors exist.
const ProbeCase kProbeCases[] = {
    {.name = "pop_like_ubuntu_debian",
     .probe = probe("pop", {"ubuntu", "debian"}, "us"),
     .debian_warning = true},
    {.name = "upper_case_id", .probe = probe("UBUNTU", {}, "us"), .debian_warning = true},
    {.name = "ubuntu_core_is_not_ubuntu", .probe = probe("arch", {"ubuntu-core"}, "us")},
    {.name = "empty_id", .probe = probe("", {"Debian"}, "us"), .debian_warning = true},
    {.name = "layout_de",
     .probe = probe("arch", {}, "de"),
     .kb_pressed = "kb_other",
     .input_shown = true,
     .input = "de",
     .focus = "kb_layout_custom"},
    {.name = "layout_with_blanks",
     .probe = probe("arch", {}, " fr "),
     .kb_pressed = "kb_other",
     .input_shown = true,
     .input = "fr",
     .focus = "kb_layout_custom"},
    {.name = "no_layout",
     .probe = probe(std::nullopt, {}, std::nullopt),
     .kb_pressed = "kb_other",
     .kb_warning = true,
     .input_shown = true,
     .focus = "kb_layout_custom"},
    {.name = "vim_only",
     .probe = probe("arch", {}, "us", false, true),
     .editor_buttons = {"No change", "vim"},
     .editor_pressed = "editor_vim"},
    {.name = "nvim_only",
     .probe = probe("arch", {}, "us", true, false),
     .editor_buttons = {"No change", "nvim"},
     .editor_pressed = "editor_nvim"},
    {.name = "both_editors",
     .probe = probe("arch", {}, "us", true, true),
     .editor_buttons = {"No change", "nvim", "vim"},
     .editor_pressed = "editor_nvim"},
};

// Names each test after its case, as in Cases/FormProbe.AppliesTheAnswer/layout_de, so a failure
// says which answer caused it.
INSTANTIATE_TEST_SUITE_P(Cases, FormProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What an untouched form gives in install mode with layout "us" and no editor found. Tests compare
// the whole struct, so an unexpected change in one field is enough to fail them.
const InstallConfig kDefaults{
    .run_mode = RunMode::install,
    .resolution = ResolutionChoice::lt_1440p,
    .keyboard_layout = "us",
    .clock_24h = true,
    .default_editor = std::nullopt,
    .download_wallpapers = false,
    .enable_asus = false,
    .enable_blueman = true,
    .enable_ags = false,
    .enable_quickshell = true,
    .apply_sddm_wallpaper = true,
    .dry_run = false,
};

// Next does not wait for the probe: without an answer the layout is "us" and the editor is left
// alone.
TEST(ConfigScreen, DefaultsBeforeTheProbeAnswers) {
    Form f;
    EXPECT_EQ(f.submitted(), kDefaults);
    // The form was opened directly, so no menu lies under it.
    EXPECT_EQ(f.h.stack().size(), 2u);  // form, progress
}

// Fills in the whole form by keyboard in one pass. Each press depends on where the one before left
// the focus, so a new widget in the form shifts all that follow it.
TEST(ConfigScreen, ChangedFormGivesItsValues) {
    Form f(RunMode::upgrade, /*dry_run=*/true);
    // With both editors present the form starts on "nvim", so choosing "vim" below is a real
    // change.
    f.h.answer(probe("arch", {}, "us", true, true));
    auto& p = f.h.pilot();
    p.press("down", "enter");  // resolution: highlight ">= 1440p", press it
    EXPECT_EQ(f.pressed("resolution"), ">= 1440p");
    // The highlight is already on the last resolution button, so the first down leaves the set,
    // the second highlights "Other" and space presses it. That shows the input and moves the focus
    // there.
    p.press("down", "down", "space");  // leave resolution; kb_layout_mode: "Other"
    EXPECT_EQ(p.focused_id(), "kb_layout_custom");
    // The blanks around the text must be gone from the submitted layout.
    p.type(" gb ");
    p.press("down", "space");          // clock_24h off
    p.press("down", "down", "enter");  // editor: highlight from "nvim" to "vim", press it
    EXPECT_EQ(f.pressed("editor"), "editor_vim");
    p.press("down", "space");  // extra_wallpapers on (the editor set is left)
    p.press("down", "enter");  // extra_sddm off
    p.press("down", "space");  // blueman off
    p.press("down", "space");  // quickshell off
    p.press("down", "space");  // ags on
    p.press("down", "space");  // asus on
    // Confirms that the presses above met the widgets they were meant for; one step too many or
    // too few would end elsewhere.
    EXPECT_EQ(p.focused_id(), "enable_asus");
    // Each field differs from kDefaults, so a choice that was not carried over from the form would
    // show up as its default.
    const InstallConfig expected{
        .run_mode = RunMode::upgrade,
        .resolution = ResolutionChoice::gte_1440p,
        .keyboard_layout = "gb",
        .clock_24h = false,
        .default_editor = EditorChoice::vim,
        .download_wallpapers = true,
        .enable_asus = true,
        .enable_blueman = false,
        .enable_ags = true,
        .enable_quickshell = false,
        .apply_sddm_wallpaper = false,
        .dry_run = true,
    };
    EXPECT_EQ(f.submitted(), expected);
}

// The form and an answers file preset from the same defaults: after the probe the form
// shows form_defaults, and Next on the untouched form gives what an answers file that
// names no choice gives on the same machine.
TEST(ConfigScreen, UntouchedFormGivesWhatAnEmptyAnswersFileGives) {
    for (const ProbeCase& c : kProbeCases) {
        Form f;
        f.h.answer(c.probe);
        const form_choices::FormFacts facts = form_choices::form_facts(c.probe);
        // Compared before the box below is ticked, while the form is still as the probe left it.
        EXPECT_EQ(f.form().choices(), form_choices::form_defaults(facts)) << c.name;
        // Both sides must accept a Debian-like system explicitly: the form through its box, the
        // file through continue_anyway. Ticking one side alone would compare a refusal with a
        // configuration.
        if (facts.debian_ubuntu) {
            f.h.query<tui::Checkbox>("distro-confirm").set_value(true);
        }
        const auto answers = unattended::parse_answers(
            facts.debian_ubuntu ? "[choices]\ncontinue_anyway = true\n" : "", "a.toml");
        // std::get throws if parsing gave something other than an answers file, which fails the
        // test here instead of comparing a wrong result.
        const auto resolved = unattended::resolve(std::get<unattended::AnswersFile>(answers),
                                                  RunMode::install, facts, false);
        // With a layout known, resolve gives a configuration and it must equal the one from Next.
        // Otherwise the case has no layout, and both ways must refuse to go on.
        if (const auto* config = std::get_if<InstallConfig>(&resolved)) {
            EXPECT_EQ(f.submitted(), *config) << c.name;
        } else {
            // Nothing detected: the file must name a layout, the form asks for one.
            EXPECT_EQ(form_choices::chosen_layout(f.form().choices()), "") << c.name;
            EXPECT_EQ(f.next_and_answer("enter"), "") << c.name;
            EXPECT_EQ(f.validation(), "Please enter a keyboard layout (e.g. us).") << c.name;
        }
    }
}

// Uses a fresh form for each part, because a submitted form lies under the progress screen. A sole
// vim is preselected, "No change" gives no editor, and so does a machine where neither editor was
// found.
TEST(ConfigScreen, EditorDefaultsAndNoChange) {
    {
        Form f;
        f.h.answer(probe("arch", {}, "us", false, true));
        EXPECT_EQ(f.submitted()->default_editor, EditorChoice::vim);
    }
    {
        Form f;
        f.h.answer(probe("arch", {}, "us", false, true));
        // Index 0 is "No change", which overrides the preselected vim.
        f.h.query<tui::RadioSet>("editor").press_index(0, true);
        EXPECT_EQ(f.submitted()->default_editor, std::nullopt);
    }
    {
        Form f;
        f.h.answer(probe("arch", {}, "us"));
        EXPECT_EQ(f.submitted()->default_editor, std::nullopt);
    }
}

// Next is refused until the box is ticked. After that the configuration equals the plain defaults,
// so the confirmation itself leaves no trace in it.
TEST(ConfigScreen, DebianMustBeConfirmed) {
    Form f;
    f.h.answer(probe("debian", {}, "us"));
    EXPECT_EQ(f.next_and_answer("enter"), "");  // no dialog
    EXPECT_EQ(f.validation(),
              "Ubuntu/Debian detected. You must confirm you want to continue anyway.");
    EXPECT_EQ(f.h.pilot().focused_id(), "distro-confirm");
    // The refusal has put the focus on the box, so space ticks it without any navigation.
    f.h.pilot().press("space");
    auto config = f.submitted();
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, kDefaults);
    // The message stays after a successful Next.
    EXPECT_EQ(f.validation(),
              "Ubuntu/Debian detected. You must confirm you want to continue anyway.");
}

// A layout holding a line boundary or a control (here as the probe read it) is refused by
// the form's own message: it never reaches the layout question, nor the settings file.
TEST(ConfigScreen, LayoutWithALineBoundaryOrAControlIsRefused) {
    for (const char* bad : {"us\u2028exec-once = x", "us\u0085exec-once = x", "us\u009b31m",
                            "us\u2029x", "us\x1ex"}) {
        // A fresh form for each value keeps the message and focus of one refusal from satisfying
        // the checks of the next.
        Form f;
        f.h.answer(probe("arch", {}, bad));
        EXPECT_EQ(f.next_and_answer("enter"), "") << bad;  // no dialog
        EXPECT_EQ(f.validation(),
                  "A keyboard layout is one line of text without control characters.")
            << bad;
        // The focus lands on the input, where the refused text can be corrected.
        EXPECT_EQ(f.h.pilot().focused_id(), "kb_layout_custom") << bad;
        EXPECT_EQ(f.h.top_as<ProgressScreen>(), nullptr) << bad;
    }
}

TEST(ConfigScreen, MissingLayoutMustBeTypedAndIsTrimmed) {
    Form f;
    f.h.answer(probe("arch", {}, std::nullopt));
    EXPECT_EQ(f.next_and_answer("enter"), "");
    EXPECT_EQ(f.validation(), "Please enter a keyboard layout (e.g. us).");
    EXPECT_EQ(f.h.pilot().focused_id(), "kb_layout_custom");
    // The refusal has focused the input, so the blanks are typed into it. Text made of blanks
    // counts as no layout and is refused as well.
    f.h.pilot().type("   ");
    EXPECT_EQ(f.next_and_answer("enter"), "");
    f.h.query<tui::Input>("kb_layout_custom").focus();
    // The blanks are dropped before the layout is shown, so the question names plain "fr".
    f.h.pilot().type(" fr  ");
    // Escape refuses the layout, so the form is back on top with its message and with the typed
    // text kept.
    EXPECT_EQ(f.next_and_answer("escape"), "Current keyboard layout is: fr\n\nIs this correct?");
    EXPECT_EQ(f.validation(), "Keyboard layout not confirmed. Please re-enter it.");
    EXPECT_EQ(f.h.pilot().focused_id(), "kb_layout_custom");
    // The same text can be submitted again without retyping; this time the question is accepted.
    EXPECT_EQ(f.submitted()->keyboard_layout, "fr");
}

TEST(ConfigScreen, DetectedLayoutIsConfirmedOrRefused) {
    // Escape and h refuse at once. The key n does nothing in this dialog, so that case goes on to
    // refuse with q and must then end in the same state.
    for (const char* refuse : {"escape", "h", "n"}) {
        Form f;
        f.h.answer(probe("arch", {}, "de"));
        const std::string message = f.next_and_answer(refuse);
        EXPECT_EQ(message, "Current keyboard layout is: de\n\nIs this correct?");
        if (std::string(refuse) == "n") {
            // Not a key of the dialog: it stays open and answers later.
            ASSERT_NE(f.h.top_as<ConfirmScreen>(), nullptr);
            f.h.pilot().press("q");
        }
        ASSERT_NE(f.h.top_as<ConfigScreen>(), nullptr);
        EXPECT_EQ(f.validation(), "Keyboard layout not confirmed. Please re-enter it.");
        EXPECT_EQ(f.h.pilot().focused_id(), "kb_layout_custom");
    }
    Form us;
    us.h.answer(probe("arch", {}, "us"));
    EXPECT_EQ(us.next_and_answer("no"), "Current keyboard layout is: us\n\nIs this correct?");
    us.h.pilot().press("left");  // the dialog's "no"
    // With "us" pressed the input is hidden, so a refusal focuses the layout set instead of
    // kb_layout_custom.
    EXPECT_EQ(us.h.pilot().focused_id(), "kb_layout_mode");
    Form de;
    de.h.answer(probe("arch", {}, "de"));
    EXPECT_EQ(de.submitted()->keyboard_layout, "de");
}

// Up and down treat the form as one ring: inside a radio set they move the highlight, and at its
// edge they go to the neighbouring widget. Left and right stay in the set, and tab follows the
// focus chain.
TEST(ConfigScreen, EdgeNavigation) {
    Form f;
    f.h.answer(probe("arch", {}, "us", false, true));  // vim only: editor shows 2 of 3
    auto& p = f.h.pilot();
    auto& res = f.h.query<tui::RadioSet>("resolution");
    EXPECT_EQ(res.highlighted(), 0);
    // The highlight is on the first button, so up leaves the set at once and wraps from the first
    // field to the last one, Back.
    p.press("up");
    EXPECT_EQ(p.focused_id(), "back");
    p.press("down");
    EXPECT_EQ(p.focused_id(), "resolution");
    EXPECT_EQ(res.highlighted(), 0);
    EXPECT_EQ(f.pressed("resolution"), "< 1440p");  // moving the highlight never presses
    p.press("j");
    EXPECT_EQ(p.focused_id(), "resolution");
    EXPECT_EQ(res.highlighted(), 1);
    // On the last button j leaves the set, and the highlight stays where it was.
    p.press("j");
    EXPECT_EQ(p.focused_id(), "kb_layout_mode");
    EXPECT_EQ(res.highlighted(), 1);
    // The j cycle; radio sets are walked button by button, hidden buttons do not count.
    // The editor set gains the focus with its highlight on the pressed, last shown button.
    const std::vector<const char*> cycle = {
        "kb_layout_mode", "kb_layout_mode", "clock_24h",         "editor",     "extra_wallpapers",
        "extra_sddm",     "enable_blueman", "enable_quickshell", "enable_ags", "enable_asus",
        "next",           "back",           "resolution",        "resolution"};
    p.press("k");  // back to the first kb button
    p.press("k");
    EXPECT_EQ(p.focused_id(), "resolution");  // up from the first kb button leaves the set
    p.press("j", "j");
    std::vector<std::string> seen;
    // Notes the focus before each press, so the list begins with the starting widget. The last
    // press goes one step beyond the list, to the layout set, which is checked after the loop.
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        seen.push_back(p.focused_id());
        p.press("j");
    }
    EXPECT_EQ(seen, std::vector<std::string>(cycle.begin(), cycle.end()));
    // Left/right move the highlight without the edge rules (wrapping inside the set).
    EXPECT_EQ(p.focused_id(), "kb_layout_mode");
    auto& kb = f.h.query<tui::RadioSet>("kb_layout_mode");
    EXPECT_EQ(kb.highlighted(), 1);
    // The set has two buttons, so right from index 1 wraps to 0, and left from 0 wraps back to 1.
    // The focus stays on the set both times.
    p.press("right");
    EXPECT_EQ(p.focused_id(), "kb_layout_mode");
    EXPECT_EQ(kb.highlighted(), 0);
    p.press("left");
    EXPECT_EQ(kb.highlighted(), 1);
    EXPECT_EQ(f.pressed("kb_layout_mode"), "kb_us");
    // tab and shift+tab reach distro-confirm only when shown; here they wrap.
    f.h.query<tui::Button>("next").focus();
    // From Next the first tab reaches Back and the second wraps to the first field.
    p.press("tab", "tab");
    EXPECT_EQ(p.focused_id(), "resolution");
    p.press("shift+tab");
    EXPECT_EQ(p.focused_id(), "back");
}

// On a Debian-like system the box is the first stop of the tab order, ahead of resolution, which
// still has the focus when the form opens. One shift+tab reaches the box and another wraps to
// Back.
TEST(ConfigScreen, DistroConfirmIsReachedByTab) {
    Form f;
    f.h.answer(probe("ubuntu", {}, "us"));
    auto& p = f.h.pilot();
    p.press("shift+tab");
    EXPECT_EQ(p.focused_id(), "distro-confirm");
    p.press("shift+tab");
    EXPECT_EQ(p.focused_id(), "back");
    // Going forward from Back, the first tab wraps to the box and the second moves on to
    // resolution.
    p.press("tab", "tab");
    EXPECT_EQ(p.focused_id(), "resolution");
    p.press("up");
    EXPECT_EQ(p.focused_id(), "back");  // the j/k cycle leaves distro-confirm out
}

TEST(ConfigScreen, ResolutionNeedsHighlightThenPress) {
    // Both keys must press the highlighted button; a highlight alone would leave the default
    // resolution in the configuration.
    for (const char* press : {"enter", "space"}) {
        Form f;
        f.h.pilot().press("down", press);
        EXPECT_EQ(f.submitted()->resolution, ResolutionChoice::gte_1440p);
    }
}

TEST(ConfigScreen, LayoutModeChangeShowsAndHidesTheInput) {
    Form f;
    auto& p = f.h.pilot();
    // The first j highlights the second resolution button, the next enters the layout set, the
    // third highlights "Other" and enter presses it.
    p.press("j", "j", "j", "enter");  // "Other" pressed by the user
    EXPECT_TRUE(f.shown("kb_layout_custom"));
    EXPECT_EQ(p.focused_id(), "kb_layout_custom");
    // Outside the input these letters navigate or go back, so this shows that the focused input
    // takes them first.
    p.type("jkhq");  // text, never keys of the form
    EXPECT_EQ(f.input(), "jkhq");
    EXPECT_NE(f.h.top_as<ConfigScreen>(), nullptr);
    // The first up returns to the layout set with "Other" highlighted, the second highlights "us"
    // and enter presses it.
    p.press("up", "up", "enter");  // back to "us"
    EXPECT_EQ(f.pressed("kb_layout_mode"), "kb_us");
    EXPECT_FALSE(f.shown("kb_layout_custom"));
    EXPECT_EQ(f.input(), "jkhq");  // kept while hidden
    // The pressed button decides: text left in the hidden input does not reach the configuration.
    EXPECT_EQ(f.submitted()->keyboard_layout, "us");
}

// The download must be gone from the screen, from the focus order and from the configuration, so
// it can neither be reached nor requested in express mode.
TEST(ConfigScreen, ExpressHidesTheWallpaperDownload) {
    Form f(RunMode::express);
    EXPECT_FALSE(f.shown("extra_wallpapers"));
    EXPECT_THAT(f.h.pilot().screen_text(), Not(HasSubstr("Download additional wallpapers")));
    EXPECT_THAT(f.stops(), Not(::testing::Contains("extra_wallpapers")));
    const auto config = f.submitted();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->run_mode, RunMode::express);
    EXPECT_FALSE(config->download_wallpapers);
}

// Ticking the box brings up one note, and unticking it brings up none.
TEST(ConfigScreen, WallpaperNoteOnCheckOnly) {
    Form f;
    auto& box = f.h.query<tui::Checkbox>("extra_wallpapers");
    box.focus();
    f.h.pilot().press("space");
    ASSERT_EQ(f.h.app().notifications().size(), 1u);
    const auto& n = f.h.app().notifications().front();
    EXPECT_EQ(n.message, "A number of these wallpapers are AI generated or enhanced.");
    EXPECT_EQ(n.title, "Note");
    EXPECT_EQ(n.severity, tui::Severity::information);
    EXPECT_THAT(f.h.pilot().screen_text(), HasSubstr("wallpapers are AI"));
    // Steps to one millisecond before the note ends and then over it, which pins its life to
    // exactly 4000 ms. The pilot moves the time forward, so the test does not have to wait.
    f.h.pilot().advance(std::chrono::milliseconds(3999));
    EXPECT_EQ(f.h.app().notifications().size(), 1u);
    f.h.pilot().advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(f.h.app().notifications().empty());
    // The box still has the focus, and enter toggles it just as space does.
    f.h.pilot().press("enter");  // unchecked: nothing
    EXPECT_FALSE(box.value());
    EXPECT_TRUE(f.h.app().notifications().empty());
}

TEST(ConfigScreen, BackFromTheMenuPopsToIt) {
    // Tries three keys and the Back button, each on a new harness, since going back removes the
    // form.
    for (const char* key : {"h", "q", "escape", "button"}) {
        InstallerHarness h;
        // Moves from Install to Upgrade and opens the form from there, so the menu stays below it.
        h.pilot().press("j", "enter");
        ASSERT_NE(h.top_as<ConfigScreen>(), nullptr);
        // Kept to show afterwards that the very same menu object is on top again, and not a new
        // one.
        tui::Screen* menu = h.stack().front();
        if (std::string(key) == "button") {
            // Up on the first field wraps to Back, and enter presses it.
            h.pilot().press("up", "enter");
        } else {
            h.pilot().press(key);
        }
        EXPECT_EQ(h.stack(), std::vector<tui::Screen*>{menu}) << key;
        EXPECT_EQ(h.pilot().focused_id(), "upgrade");  // as it was
    }
}

// Without a menu below it, the form cannot simply be popped. Going back puts a new menu in its
// place, which must take over the dry-run setting and the probe's answer.
TEST(ConfigScreen, BackFromAStartOptionOpensANewMenu) {
    InstallerHarness h(/*dry_run=*/true, RunMode::upgrade);
    Probe answer;
    answer.express_supported = true;
    h.answer(answer);
    h.pilot().press("escape");
    // A single screen means that the form was replaced and not covered by the menu.
    ASSERT_EQ(h.stack().size(), 1u);
    auto* menu = h.top_as<MenuScreen>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->dry_run());
    // The stored answer reaches the new menu at once.
    EXPECT_EQ(h.query<tui::Button>("express").label(), "Express");
    // The probe ran once in all; the new menu did not start it again.
    EXPECT_EQ(h.held().runs(), 1);
}

// The form is gone before the probe answers, so the answer must not touch its widgets. The change
// of the Express label shows that the menu received it, and the last check that the app kept
// running.
TEST(ConfigScreen, AnswerAfterTheFormHasGoneReachesOnlyTheNewMenu) {
    InstallerHarness h(false, RunMode::install);
    h.pilot().press("q");
    ASSERT_NE(h.top_as<MenuScreen>(), nullptr);
    EXPECT_EQ(h.query<tui::Button>("express").label(), "Express (checking...)");
    h.answer(probe("arch", {}, "de"));
    EXPECT_EQ(h.query<tui::Button>("express").label(), "Express (disabled)");
    EXPECT_TRUE(h.running());
}

// The configuration is built when Next is pressed. An answer that arrives during the question
// changes the form below it, but neither closes the dialog nor alters what "Yes" submits: the
// layout stays "us" although the probe found "de".
TEST(ConfigScreen, AnswerWhileTheLayoutDialogIsOpenKeepsTheBuiltConfig) {
    Form f;
    f.h.query<tui::Button>("next").press();
    f.h.pilot().settle();
    ASSERT_NE(f.h.top_as<ConfirmScreen>(), nullptr);
    f.h.answer(probe("arch", {}, "de"));
    EXPECT_NE(f.h.top_as<ConfirmScreen>(), nullptr);  // still asking
    f.h.pilot().press("enter");
    auto* progress = f.h.top_as<ProgressScreen>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->progress_task().config->keyboard_layout, "us");
}

// A form whose widgets fail to show the given sections.
class FailingForm : public ConfigScreen {
  public:
    // Takes the sections that are to fail and passes the rest to the real form. It gets no menu to
    // go back to.
    FailingForm(RunMode mode, ShellServices services, std::vector<FormSection> failing)
        : ConfigScreen(mode, false, services, /*menu=*/nullptr), failing_(std::move(failing)) {}

  protected:
    // Throws before the base class does anything, so a failing section keeps the state it had. The
    // sections not listed are shown as usual.
    void show(FormSection section) override {
        if (std::ranges::find(failing_, section) != failing_.end()) {
            throw std::runtime_error("cannot show it");
        }
        ConfigScreen::show(section);
    }

  private:
    std::vector<FormSection> failing_;
};

// Each step that changes widgets after mount guards itself: a failure becomes one
// developer-console warning, and the other steps still show what they set.
TEST(ConfigScreen, FailedStepsWarnOnTheConsole) {
    using S = FormSection;
    // One set of failing sections with the warnings it must produce, in the order in which the
    // steps run.
    struct Case {
        const char* name;
        std::vector<FormSection> failing;
        RunMode mode;
        std::vector<std::string> warnings;
    };
    // The case named keyboard fails two sections at once, which shows that the second step still
    // runs and warns after the first has failed.
    const std::vector<Case> cases = {
        {"wallpapers",
         {S::wallpapers},
         RunMode::express,
         {"WARNING: Failed to hide extra_wallpapers in express mode: cannot show it"}},
        {"distro",
         {S::distro},
         RunMode::install,
         {"WARNING: Failed to show distro warning: cannot show it"}},
        {"layout_text",
         {S::layout_text},
         RunMode::install,
         {"WARNING: Failed to set keyboard input default: cannot show it"}},
        {"keyboard",
         {S::layout_text, S::layout},
         RunMode::install,
         {"WARNING: Failed to set keyboard input default: cannot show it",
          "WARNING: Failed to configure keyboard layout UI: cannot show it"}},
        {"layout",
         {S::layout},
         RunMode::install,
         {"WARNING: Failed to configure keyboard layout UI: cannot show it"}},
        {"editor",
         {S::editor},
         RunMode::install,
         {"WARNING: Failed to configure editor UI: cannot show it"}},
    };
    for (const Case& c : cases) {
        // A new directory for each case means that the log holds the warnings of that case alone.
        velmora::testing::TempTree t;
        const auto console = t / "console.log";
        // Both variables are set before the harness creates the app, so they are in place from its
        // start.
        velmora::testing::ScopedEnv features("VELMORA_TUI_FEATURES", "devtools");
        velmora::testing::ScopedEnv path("VELMORA_TUI_CONSOLE", console.string());
        InstallerHarness h;
        // push_screen returns the base type; the cast relies on the object having been created as
        // a FailingForm in the same statement.
        auto& f = static_cast<ConfigScreen&>(h.app().push_screen(
            std::make_unique<FailingForm>(c.mode, h.app().services(), c.failing)));
        // This answer gives each section work to do: a Debian warning, a layout other than "us"
        // and one editor. Otherwise a failing section would have nothing to show and would look
        // the same as a working one.
        h.answer(probe("debian", {}, "de", false, true));
        std::vector<std::string> warnings;
        std::istringstream in(velmora::testing::read_text(console));
        // Keeps the form's own warnings and skips whatever else was written to the console.
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("WARNING: Failed")) {
                warnings.push_back(line);
            }
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
        // The other steps still ran, and each shows what it set.
        const auto ok = [&](FormSection s) {
            return std::ranges::find(c.failing, s) == c.failing.end();
        };
        EXPECT_TRUE(f.is_debian_ubuntu()) << c.name;
        EXPECT_EQ(f.detected_keyboard_layout(), "de") << c.name;
        if (c.mode == RunMode::express) {
            // The sense is reversed here: success hides the box, so it stays visible when the step
            // fails.
            EXPECT_EQ(h.query("extra_wallpapers").is_visible(), !ok(S::wallpapers)) << c.name;
        }
        EXPECT_EQ(h.query("distro-warning").is_visible(), ok(S::distro)) << c.name;
        EXPECT_EQ(h.query("distro-confirm").is_visible(), ok(S::distro)) << c.name;
        // Both steps fill in the input, so it holds "de" as long as one of them works and stays
        // empty only in the case where both fail.
        EXPECT_EQ(h.query<tui::Input>("kb_layout_custom").value(),
                  ok(S::layout_text) || ok(S::layout) ? "de" : "")
            << c.name;
        EXPECT_EQ(h.query<tui::RadioButton>("kb_other").value(), ok(S::layout)) << c.name;
        EXPECT_EQ(h.query("kb_layout_custom").is_visible(), ok(S::layout)) << c.name;
        EXPECT_EQ(h.query("editor").is_visible(), ok(S::editor)) << c.name;
        EXPECT_EQ(h.query<tui::RadioButton>("editor_vim").value(), ok(S::editor)) << c.name;
        EXPECT_TRUE(h.running()) << c.name;
    }
}

// Builds the full stack from the menu up. Leaving the finished run must remove the form together
// with the progress screen, so the user does not land on a form already submitted.
TEST(ConfigScreen, BackAfterTheRunReturnsToTheMenuThroughTheForm) {
    InstallerHarness h(/*dry_run=*/true);
    h.answer(probe("arch", {}, "us"));
    h.pilot().press("enter");              // Install
    h.query<tui::Button>("next").press();  // layout dialog
    h.pilot().press("enter");              // "Yes"
    auto* progress = h.top_as<ProgressScreen>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(h.stack().size(), 3u);  // menu, form, progress
    // No checkout in the working directory: the run ends at once with an error.
    ASSERT_TRUE(h.pilot().wait_until([&]() { return progress->is_finished(); }));
    // Waiting for the end comes first, because this tests leaving a finished run. One key then
    // takes away two screens.
    h.pilot().press("q");
    ASSERT_EQ(h.stack().size(), 1u);
    EXPECT_NE(h.top_as<MenuScreen>(), nullptr);
    // The menu still has the focus on the button that opened the form.
    EXPECT_EQ(h.pilot().focused_id(), "install");
}

}  // namespace
}  // namespace velmora::screens
