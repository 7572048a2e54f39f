// Answers files: reading (every refusal names file, line and key), the form's rules applied
// with the machine's facts, the mode chosen with the command line, and the written file
// reading back to the same configuration.
#include "unattended/answers.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.hpp"

namespace velmora::unattended {
namespace {

using testing::TempTree;

// Follows an answers file from TOML text to the final configuration and back. parse_answers yields
// an AnswersFile with choices, policy and line numbers; choose_mode settles the run mode against
// the command line; resolve combines choices, mode and machine facts into an InstallConfig;
// to_toml and save_answers go the other way. Refused files and choices come back as an
// AnswersError value whose describe() text is compared word for word. This helper serves texts
// that must parse: a refusal is recorded as a test failure and an empty AnswersFile lets the test
// continue.
AnswersFile parsed(const std::string& text) {
    auto result = parse_answers(text, "a.toml");
    if (auto* e = std::get_if<AnswersError>(&result)) {
        ADD_FAILURE() << "refused: " << e->describe();
        return {};
    }
    return std::get<AnswersFile>(result);
}

// A Debian machine with a "us" layout and vim only: what the e2e fakes describe.
const FormFacts kDebianUsVim{
    .debian_ubuntu = true, .detected_keyboard_layout = "us", .has_nvim = false, .has_vim = true};
// Default facts stand for a machine that is not Debian or Ubuntu, has no detected layout and has
// no editor, so a configuration can only resolve if the file names a layout.
const FormFacts kArchNothing{};

TEST(AnswersParse, EveryKeyOfBothTables) {
    const AnswersFile f = parsed(R"(
[choices]
mode = "upgrade"
resolution = "gte_1440p"
keyboard_layout = " de "
clock_24h = false
editor = "none"
download_wallpapers = true
apply_sddm_wallpaper = false
enable_asus = true
enable_blueman = false
enable_ags = true
enable_quickshell = false
continue_anyway = true

[policy]
replace = "yes"
restore = "no"
prune = "delete"
sudo = "non-interactive"
)");
    // Parsing keeps the layout exactly as written, blanks included; resolve does the trimming. The
    // editor is given as an empty choice because "none" must stay distinct from a missing key, for
    // which resolve would pick an installed editor.
    const Choices expected{
        .mode = RunMode::upgrade,
        .resolution = ResolutionChoice::gte_1440p,
        .keyboard_layout = " de ",
        .clock_24h = false,
        .editor = std::optional<EditorChoice>{},
        .download_wallpapers = true,
        .apply_sddm_wallpaper = false,
        .enable_asus = true,
        .enable_blueman = false,
        .enable_ags = true,
        .enable_quickshell = false,
        .continue_anyway = true,
    };
    EXPECT_EQ(f.choices, expected);
    // The file's words differ from the values in code: "yes" and "no" become booleans, and
    // "delete" becomes PruneAnswer::remove.
    EXPECT_EQ(f.policy, (Policy{.replace = true,
                                .restore = false,
                                .prune = PruneAnswer::remove,
                                .sudo = SudoPolicy::non_interactive}));
    // Lines are recorded under the table's name and under "table.key". Later refusals by resolve
    // use them to point into the file, long after the text itself was parsed.
    EXPECT_EQ(f.lines.at("choices"), 2);
    EXPECT_EQ(f.lines.at("choices.keyboard_layout"), 5);
    EXPECT_EQ(f.lines.at("policy.sudo"), 20);
}

TEST(AnswersParse, EmptyFileHasSafePolicy) {
    const AnswersFile f = parsed("");
    // An empty file is valid. The choices stay undecided until resolve fills them in, whereas the
    // policy already has its final values after parsing.
    EXPECT_EQ(f.choices, Choices{});
    EXPECT_EQ(f.policy, (Policy{.replace = false,
                                .restore = true,
                                .prune = PruneAnswer::keep,
                                .sudo = SudoPolicy::skip}));
}

TEST(AnswersParse, RefusalsNameFileLineAndKey) {
    struct Case {
        const char* text;
        const char* message;  // the whole describe() text
    };
    // Three kinds of refusal are covered: an unknown key or table, a value of the wrong type, and
    // a text outside the allowed words. The policy answers are texts, so replace = true is a type
    // error although the parsed field is a boolean. An unknown key is reported by name without its
    // value, and blank lines count towards the line number.
    const Case cases[] = {
        {"[choices]\nresolution = \"lt_1440p\"\ncolour = \"blue\"\n",
         "a.toml:3: choices.colour: unknown key (see velmora_tui-answers(5) for the keys of [choices])"},
        {"[policy]\npassword = \"hunter2\"\n",
         "a.toml:2: policy.password: unknown key (see velmora_tui-answers(5) for the keys of [policy])"},
        {"mode = \"install\"\n",
         "a.toml:1: mode: unknown key (the file holds the tables [choices] and [policy])"},
        {"[settings]\n",
         "a.toml:1: settings: unknown key (the file holds the tables [choices] "
         "and [policy])"},
        {"choices = 3\n", "a.toml:1: choices: expected a table: [choices]"},
        {"[choices]\nclock_24h = \"yes\"\n", "a.toml:2: choices.clock_24h: expected true or false"},
        {"[choices]\n\nkeyboard_layout = 1\n",
         "a.toml:3: choices.keyboard_layout: expected a text in double quotes"},
        {"[choices]\nresolution = \"4k\"\n",
         "a.toml:2: choices.resolution: \"4k\" is not one of \"lt_1440p\", \"gte_1440p\""},
        {"[choices]\nmode = \"update\"\n",
         "a.toml:2: choices.mode: \"update\" is not one of \"install\", \"upgrade\", \"express\""},
        {"[choices]\neditor = \"emacs\"\n",
         "a.toml:2: choices.editor: \"emacs\" is not one of \"nvim\", \"vim\", \"none\""},
        {"[policy]\nprune = \"all\"\n",
         "a.toml:2: policy.prune: \"all\" is not one of \"keep\", \"delete\", \"auto\""},
        {"[policy]\nsudo = \"ask\"\n",
         "a.toml:2: policy.sudo: \"ask\" is not one of \"skip\", \"non-interactive\""},
        {"[policy]\nreplace = true\n",
         "a.toml:2: policy.replace: expected a text in double quotes"},
    };
    for (const auto& c : cases) {
        auto result = parse_answers(c.text, "a.toml");
        ASSERT_TRUE(std::holds_alternative<AnswersError>(result)) << c.text;
        // The whole message is compared, so any change of wording, including the list of allowed
        // words, has to be made in this table as well.
        EXPECT_EQ(std::get<AnswersError>(result).describe(), c.message) << c.text;
    }
}

TEST(AnswersParse, NotTomlNamesTheLine) {
    // The last text is split into two literals because a hex escape takes as many hex digits as
    // follow it: written together, the E of ELF would become part of the escape.
    const char* const texts[] = {
        "[choices]\nresolution = lt_1440p\n",                // bare word
        "[choices]\nclock_24h = true\nclock_24h = false\n",  // a key twice
        "[choices\n",                                        // unclosed header
        "\x7f"
        "ELF binary",  // not text at all
    };
    const int lines[] = {2, 3, 1, 1};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto result = parse_answers(texts[i], "a.toml");
        ASSERT_TRUE(std::holds_alternative<AnswersError>(result)) << texts[i];
        const AnswersError& e = std::get<AnswersError>(result);
        EXPECT_EQ(e.line, lines[i]) << texts[i];
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // explanation after the prefix is left open.
        EXPECT_EQ(e.describe().rfind(
                      "a.toml:" + std::to_string(lines[i]) + ": not a valid TOML file: ", 0),
                  0u)
            << e.describe();
    }
}

TEST(AnswersRead, MissingOrDirectoryIsRefused) {
    TempTree t;
    auto missing = read_answers((t / "nope.toml").string());
    ASSERT_TRUE(std::holds_alternative<AnswersError>(missing));
    // The path appears twice, once as the file being refused and once at the end of the reason.
    // There is no line number, since nothing was read.
    EXPECT_EQ(std::get<AnswersError>(missing).describe(),
              (t / "nope.toml").string() +
                  ": cannot be read: No such file or directory: " + (t / "nope.toml").string());
    auto dir = read_answers(t.root().string());
    ASSERT_TRUE(std::holds_alternative<AnswersError>(dir));
    EXPECT_EQ(std::get<AnswersError>(dir).describe(),
              t.root().string() + ": is a directory, not an answers file");
    const auto file = t.write("ok.toml", "[choices]\nclock_24h = false\n");
    auto ok = read_answers(file.string());
    ASSERT_TRUE(std::holds_alternative<AnswersFile>(ok));
    EXPECT_EQ(std::get<AnswersFile>(ok).choices.clock_24h, false);
}

TEST(AnswersResolve, AbsentChoicesTakeTheFormsDefaults) {
    // The confirmation has to be in the file because the facts used here describe a Debian
    // machine; without it resolve would refuse before giving any defaults.
    const AnswersFile f = parsed("[choices]\ncontinue_anyway = true\n");
    auto r = resolve(f, RunMode::install, kDebianUsVim, false);
    ASSERT_TRUE(std::holds_alternative<InstallConfig>(r));
    // The layout and the editor come from the facts: "us" was detected and vim is the only editor
    // installed. The other settings do not depend on this machine, and dry_run is the last
    // argument passed through.
    EXPECT_EQ(std::get<InstallConfig>(r), (InstallConfig{
                                              .run_mode = RunMode::install,
                                              .resolution = ResolutionChoice::lt_1440p,
                                              .keyboard_layout = "us",
                                              .clock_24h = true,
                                              .default_editor = EditorChoice::vim,
                                              .download_wallpapers = false,
                                              .enable_asus = false,
                                              .enable_blueman = true,
                                              .enable_ags = false,
                                              .enable_quickshell = true,
                                              .apply_sddm_wallpaper = true,
                                              .dry_run = false,
                                          }));
}

TEST(AnswersResolve, GivenChoicesWinAndLayoutIsTrimmed) {
    const AnswersFile f = parsed(
        "[choices]\nkeyboard_layout = \"  fr \"\neditor = \"none\"\nresolution = \"gte_1440p\"\n"
        "clock_24h = false\nenable_ags = true\n");
    // The facts offer a "de" layout and nvim on purpose, so the results "fr" and no editor can
    // only come from the file. The final true is the dry-run flag. No confirmation is needed, as
    // these facts do not mention Debian or Ubuntu.
    auto r =
        resolve(f, RunMode::upgrade, {.detected_keyboard_layout = "de", .has_nvim = true}, true);
    ASSERT_TRUE(std::holds_alternative<InstallConfig>(r));
    const InstallConfig& c = std::get<InstallConfig>(r);
    EXPECT_EQ(c.run_mode, RunMode::upgrade);
    EXPECT_EQ(c.keyboard_layout, "fr");
    EXPECT_EQ(c.default_editor, std::nullopt);
    EXPECT_EQ(c.resolution, ResolutionChoice::gte_1440p);
    EXPECT_FALSE(c.clock_24h);
    EXPECT_TRUE(c.enable_ags);
    EXPECT_TRUE(c.dry_run);
}

TEST(AnswersResolve, LayoutAndEditorFollowTheMachine) {
    // Without a layout in the file, the detected one (trimmed) is used, as the form presets it.
    auto detected =
        resolve(parsed(""), RunMode::install,
                {.detected_keyboard_layout = " de ", .has_nvim = true, .has_vim = true}, false);
    ASSERT_TRUE(std::holds_alternative<InstallConfig>(detected));
    EXPECT_EQ(std::get<InstallConfig>(detected).keyboard_layout, "de");
    // Both editors are installed and the file names neither, so nvim takes precedence over vim.
    EXPECT_EQ(std::get<InstallConfig>(detected).default_editor, EditorChoice::nvim);
    // No editor installed: the form has no editor section, whatever the default would be.
    auto none = resolve(parsed("[choices]\nkeyboard_layout = \"us\"\n"), RunMode::install,
                        kArchNothing, false);
    ASSERT_TRUE(std::holds_alternative<InstallConfig>(none));
    EXPECT_EQ(std::get<InstallConfig>(none).default_editor, std::nullopt);
}

TEST(AnswersResolve, ChoicesTheFormWouldRefuse) {
    struct Case {
        const char* text;
        RunMode mode;
        FormFacts facts;
        const char* message;
    };
    const Case cases[] = {
        {"[choices]\nresolution = \"lt_1440p\"\n", RunMode::install, kDebianUsVim,
         "a.toml:1: choices.continue_anyway: Ubuntu/Debian detected. You must confirm you want "
         "to continue anyway (continue_anyway = true)."},
        {"[choices]\ncontinue_anyway = false\n", RunMode::install, kDebianUsVim,
         "a.toml:2: choices.continue_anyway: Ubuntu/Debian detected. You must confirm you want "
         "to continue anyway (continue_anyway = true)."},
        {"", RunMode::install, kDebianUsVim,
         "a.toml: choices.continue_anyway: Ubuntu/Debian detected. You must confirm you want "
         "to continue anyway (continue_anyway = true)."},
        {"[choices]\nkeyboard_layout = \"   \"\n", RunMode::install, kArchNothing,
         "a.toml:2: choices.keyboard_layout: Please enter a keyboard layout (e.g. us)."},
        {"[choices]\nkeyboard_layout = \"us\\nexec-once = evil\"\n", RunMode::install, kArchNothing,
         "a.toml:2: choices.keyboard_layout: A keyboard layout is one line of text without "
         "control characters."},
        {"[choices]\nenable_ags = true\n", RunMode::install, kArchNothing,
         "a.toml:1: choices.keyboard_layout: missing: no keyboard layout was detected on this "
         "machine, so the file must name one (e.g. keyboard_layout = \"us\")"},
        {"[choices]\nkeyboard_layout = \"us\"\neditor = \"nvim\"\n",
         RunMode::install,
         {.has_vim = true},
         "a.toml:3: choices.editor: nvim is not installed here, and the form offers only "
         "installed editors (use \"none\" to leave it unchanged)"},
        {"[choices]\nkeyboard_layout = \"us\"\ndownload_wallpapers = true\n", RunMode::express,
         kArchNothing,
         "a.toml:3: choices.download_wallpapers: an express upgrade never downloads the "
         "additional wallpapers; leave it false or out"},
    };
    for (const auto& c : cases) {
        // Each text passes through parsed() first, so it must be a well-formed file with known
        // keys and values; the refusal expected here comes from resolve alone.
        auto r = resolve(parsed(c.text), c.mode, c.facts, false);
        ASSERT_TRUE(std::holds_alternative<AnswersError>(r)) << c.text;
        EXPECT_EQ(std::get<AnswersError>(r).describe(), c.message) << c.text;
    }
}

TEST(AnswersMode, FileAndCommandLine) {
    struct Case {
        const char* text;
        std::optional<StartMode> option;
        std::variant<RunMode, std::string> expected;
    };
    // With no mode on either side the result is install; if one side names a mode, it decides; if
    // both do, they must agree. Update cannot be combined with an answers file at all, not even an
    // empty one.
    const Case cases[] = {
        {"", std::nullopt, RunMode::install},
        {"", RunMode::upgrade, RunMode::upgrade},
        {"[choices]\nmode = \"express\"\n", std::nullopt, RunMode::express},
        {"[choices]\nmode = \"express\"\n", RunMode::express, RunMode::express},
        {"[choices]\nmode = \"install\"\n", RunMode::upgrade,
         std::string("argument --upgrade: conflicts with mode = \"install\" in a.toml")},
        {"[choices]\nmode = \"upgrade\"\n", RunMode::express,
         std::string("argument --express-upgrade: conflicts with mode = \"upgrade\" in a.toml")},
        {"", RunMode::update,
         std::string("argument --answers: not allowed with argument --update")},
    };
    for (const auto& c : cases) {
        // The conflict text mentions a.toml although only the parsed file and the option are
        // passed in, so the AnswersFile has to carry its own name.
        EXPECT_EQ(choose_mode(parsed(c.text), c.option), c.expected) << c.text;
    }
}

TEST(AnswersWrite, WrittenFileReadsBackToTheSameConfig) {
    // The first configuration sets each switch and the resolution to the opposite of resolve's
    // default, so a key lost in writing would come back with the wrong value. Its nvim would be
    // the default here anyway; the second configuration covers the editor, since a lost "none"
    // would come back as nvim. The express one must leave the wallpaper download off, or resolve
    // would refuse it.
    const InstallConfig configs[] = {
        {.run_mode = RunMode::upgrade,
         .resolution = ResolutionChoice::gte_1440p,
         .keyboard_layout = "de \"neo\" \\ é",  // quoting and escapes survive
         .clock_24h = false,
         .default_editor = EditorChoice::nvim,
         .download_wallpapers = true,
         .enable_asus = true,
         .enable_blueman = false,
         .enable_ags = true,
         .enable_quickshell = false,
         .apply_sddm_wallpaper = false},
        {.run_mode = RunMode::express,
         .resolution = ResolutionChoice::lt_1440p,
         .keyboard_layout = "us",
         .clock_24h = true,
         .default_editor = std::nullopt,
         .download_wallpapers = false,
         .enable_asus = false,
         .enable_blueman = true,
         .enable_ags = false,
         .enable_quickshell = true},
    };
    for (const auto& config : configs) {
        // Passing true makes the text read back with continue_anyway = true, which the Debian
        // facts used below require.
        const std::string text = to_toml(config, true);
        EXPECT_NE(text.find("# "), std::string::npos) << "commented";
        const AnswersFile f = parsed(text);
        EXPECT_EQ(f.policy, Policy{});
        EXPECT_EQ(f.choices.continue_anyway, true);
        auto mode = choose_mode(f, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<RunMode>(mode));
        // The facts give no detected layout, so the layout must come from the written text. Both
        // editors are marked as installed because resolve refuses one that is not.
        auto back = resolve(f, std::get<RunMode>(mode),
                            {.debian_ubuntu = true, .has_nvim = true, .has_vim = true}, false);
        ASSERT_TRUE(std::holds_alternative<InstallConfig>(back)) << text;
        EXPECT_EQ(std::get<InstallConfig>(back), config) << text;
    }
}

TEST(AnswersWrite, SaveReplacesAtomicallyAndLeavesNoTemporaryFile) {
    TempTree t;
    const InstallConfig config{.run_mode = RunMode::install,
                               .resolution = ResolutionChoice::lt_1440p,
                               .keyboard_layout = "gb",
                               .clock_24h = true,
                               .default_editor = std::nullopt,
                               .download_wallpapers = false,
                               .enable_asus = false,
                               .enable_blueman = true,
                               .enable_ags = false,
                               .enable_quickshell = true};
    // The target already exists with other content, so the save has to replace it completely; the
    // comparison below would reveal any remainder of the old text.
    const auto path = t.write("answers.toml", "old content\n", 0600);
    save_answers(path, config, false);
    EXPECT_EQ(testing::read_text(path), to_toml(config, false));
    // A new file gets the user's usual permissions (no secret inside), whatever mkstemp gave.
    const mode_t old_mask = ::umask(022);
    save_answers(t / "fresh.toml", config, false);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((t / "fresh.toml").c_str(), &st), 0);
    // A new file's 0666 less the mask 022 gives 0644. The mask belongs to the whole process, so it
    // is fixed for this save only and then put back.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Listing the whole directory reveals a leftover temporary file whatever its name is. The
    // names are sorted because directory iteration has no fixed order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.root())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"answers.toml", "fresh.toml"}));
    // An unwritable place: an error, and nothing left behind.
    EXPECT_THROW(save_answers(t / "no-such-dir" / "a.toml", config, false), std::exception);
    // A missing parent directory is an error for the caller and is not created along the way.
    EXPECT_FALSE(std::filesystem::exists(t / "no-such-dir"));
}

TEST(AnswersWrite, AnExistingFileKeepsItsModeAndADirectoryOrPipeIsRefused) {
    TempTree t;
    const InstallConfig config{.run_mode = RunMode::install,
                               .resolution = ResolutionChoice::gte_1440p,
                               .keyboard_layout = "us",
                               .clock_24h = false,
                               .default_editor = std::nullopt,
                               .download_wallpapers = false,
                               .enable_asus = false,
                               .enable_blueman = false,
                               .enable_ags = false,
                               .enable_quickshell = false};
    // Under this mask a newly created file could not end up as 0664, since 022 would cut it to
    // 0644. That case therefore shows that the old file's mode is carried over.
    const mode_t old_mask = ::umask(022);
    for (const int mode : {0600, 0640, 0664}) {
        // The mode is written into the name in decimal, so 0600 gives answers-384.toml, the file
        // looked up again at the end of the test.
        const auto path = t.write("answers-" + std::to_string(mode) + ".toml", "old\n", mode);
        save_answers(path, config, false);
        EXPECT_EQ(testing::read_text(path), to_toml(config, false));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The wider mask 07777 includes the set-user, set-group and sticky bits, so the save must
        // not add any of those either.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode));
    }
    ::umask(old_mask);

    const auto dir = t.mkdir("answers.d");
    const auto pipe = t / "answers.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path target;
        std::string kind;
    };
    // The pipe has no reader, so an ordinary open for writing would block the test; the kind of
    // target has to be checked before it is opened.
    for (const Case& c : {Case{dir, "a directory"}, Case{pipe, "a named pipe"}}) {
        const std::string message = c.target.string() + " is " + c.kind +
                                    ", not a file; name a file to save the answers to";
        // The check made in advance and the exception from save_answers must give the same text,
        // so a caller can ask before saving and show the same message.
        EXPECT_EQ(save_target_problem(c.target), message);
        try {
            save_answers(c.target, config, false);
            ADD_FAILURE() << "saved into " << c.target;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    struct stat st {};
    // lstat looks at the entry itself without following a link, so a pipe replaced by a file or a
    // link would be noticed.
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // A path that does not exist yet and an existing regular file are both acceptable targets,
    // reported as no problem.
    EXPECT_EQ(save_target_problem(t / "new.toml"), std::nullopt);
    EXPECT_EQ(save_target_problem(t / "answers-384.toml"), std::nullopt);
}

}  // namespace
}  // namespace velmora::unattended
