/*
 * Turns the command line into either the options to run with or an exit status. handle passes the
 * arguments to parse, which first has expand write abbreviations and bundles out in full, then
 * reads them from left to right and last checks which options may stand together. Errors travel as
 * UsageError values, not as exceptions, and handle prints them below the usage line. A new option
 * needs a row in kOptions for the help, its name in kLongNames for prefixes, and a branch in
 * parse.
 */
#include "cli.hpp"

#include <unistd.h>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/environment.hpp"
#include "base/stdio_stream.hpp"
#include "unattended/answers.hpp"
#include "version.hpp"

namespace velmora::cli {

namespace {

constexpr const char* kProgram = "velmora_tui";

struct OptionSpec {
    const char* long_name;
    const char* short_name;  // nullptr when none
    const char* help;
};

// In the order help lists them, after -h/--help.
constexpr OptionSpec kOptions[] = {
    {"--dry-run", nullptr, "Run in dry-run mode (no filesystem changes)"},
    {"--verbose", "-v", "Enable verbose/debug logging output"},
    {"--upgrade", nullptr, "Start in upgrade mode (skip main menu)"},
    {"--express-upgrade", nullptr, "Start in express upgrade mode (skip main menu)"},
    {"--update", nullptr, "Start in repo update mode (skip main menu)"},
    {"--answers FILE", nullptr, "Run without the interface, choices from FILE (- = stdin)"},
    {"--save-answers FILE", nullptr, "Save the confirmed form's choices to FILE"},
    {"--undo", nullptr, "Undo the last run not undone yet (with --dry-run: only show how)"},
    {"--backups", nullptr, "List runs and backups: undo a run, restore or delete a backup"},
    {"--keep-my-edits", nullptr, "After an upgrade, keep your edits of files it did not change"},
    {"--preview", nullptr, "With --dry-run: also log the preview of the changes to your files"},
    {"--verify", nullptr, "Compare the configuration with the last install (exit 1: differs)"},
};

const char* const kBoldBlue = "\x1b[1;34m";
const char* const kMagenta = "\x1b[35m";
const char* const kBold = "\x1b[1m";
const char* const kReset = "\x1b[0m";

// "--name FILE" or "--name=FILE" for the options that take a file; advances `i` past the
// value. nullopt when args[i] is none of them.
std::optional<std::variant<std::pair<std::string, std::string>, UsageError>> option_value(
    const std::vector<std::string>& args, std::size_t& i, const char* first, const char* second) {
    const std::string& arg = args[i];
    for (const char* name : {first, second}) {
        const std::string n = name;
        // The "=" form takes any non-empty text as the file, even one that begins with a dash:
        // "--answers=-x" gives "-x".
        if (arg.rfind(n + "=", 0) == 0) {
            if (arg.size() == n.size() + 1) {
                return UsageError{"argument " + n + ": expected one argument"};
            }
            return std::pair{n, arg.substr(n.size() + 1)};
        }
        if (arg == n) {
            // A following argument that begins with a dash counts as the next option, not as a
            // file, except a lone "-"; a file with such a name needs the "=" form.
            if (i + 1 >= args.size() || args[i + 1].empty() ||
                (args[i + 1].rfind("-", 0) == 0 && args[i + 1] != "-")) {
                return UsageError{"argument " + n + ": expected one argument"};
            }
            // Leaves i on the value, so that the caller's own increment moves on to the argument
            // after it.
            ++i;
            return std::pair{n, args[i]};
        }
    }
    return std::nullopt;
}

// Every long option the parser knows, for completing unambiguous prefixes.
constexpr const char* kLongNames[] = {
    "--help",          "--dry-run", "--verbose",      "--upgrade", "--express-upgrade",
    "--update",        "--answers", "--save-answers", "--undo",    "--backups",
    "--keep-my-edits", "--preview", "--verify",       "--version",
};

// The short flags a bundle such as "-hv" may hold.
constexpr std::string_view kShortFlags = "hv";

// The same two names parse hands to option_value; a further option with a value has to be added in
// both places.
bool takes_value(std::string_view name) {
    return name == "--answers" || name == "--save-answers";
}

// Rewrites the arguments into their full forms, as the usual parsers of this style accept
// them: bundled short flags ("-vh" is "-v -h") and unambiguous prefixes of long options
// ("--dry" is "--dry-run", also before "=VALUE"). An ambiguous prefix is an error naming its
// candidates, found before anything else is looked at; what is unknown stays as it is.
std::variant<std::vector<std::string>, UsageError> expand(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-vh" holds nothing but known flags and becomes "-v" and "-h"; "-vx" has a letter
        // outside the set, stays whole and ends up among the unrecognized arguments.
        if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
            arg.find_first_not_of(kShortFlags, 1) == std::string::npos) {
            for (std::size_t k = 1; k < arg.size(); ++k) out.push_back({'-', arg[k]});
            continue;
        }
        // Plain words, single flags and a bare "--" need no completing. A lone "-" also passes
        // here unchanged, which keeps "--answers -" working.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            out.push_back(arg);
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string_view name = std::string_view(arg).substr(0, eq);
        std::vector<std::string_view> matches;
        for (std::string_view known : kLongNames) {
            // An exact name settles the matter at once and drops the prefix matches gathered so
            // far.
            if (known == name) {
                matches.assign(1, known);
                break;
            }
            if (known.substr(0, name.size()) == name)
                matches.push_back(known);
        }
        // "--ver" fits --verbose, --verify and --version and is refused, while "--verb" leaves one
        // match.
        if (matches.size() > 1) {
            std::string names;
            for (auto m : matches) names += (names.empty() ? "" : ", ") + std::string(m);
            return UsageError{"ambiguous option: " + arg + " could match " + names};
        }
        // With no match the name is kept, so that parse can report it as the user typed it.
        // "--ans=f" has its "=" at 5 and becomes "--answers=f".
        const std::string full = matches.empty() ? std::string(name) : std::string(matches[0]);
        out.push_back(eq == std::string::npos ? full : full + arg.substr(eq));
        // A value given as the next argument is the user's text, never an option to expand.
        if (eq == std::string::npos && takes_value(full) && i + 1 < args.size() &&
            args[i + 1].rfind("-", 0) != 0)
            out.push_back(args[++i]);
    }
    return out;
}

}  // namespace

std::string usage_line() {
    return std::string("usage: ") + kProgram +
           " [-h] [--dry-run] [-v] [--upgrade | --express-upgrade | --update]";
}

std::string help_text(bool color) {
    auto style = [&](const char* code, const std::string& s) {
        return color ? std::string(code) + s + kReset : s;
    };
    std::string out = usage_line() + "\n\n";
    out += style(kBoldBlue, "Velmora") + " " + style(kMagenta, "TUI Installer") + "\n\n";
    out += style(kBold, "options:") + "\n";
    auto row = [&](const std::string& names, const char* help) {
        std::string padded = names;
        // Pads to 21 columns, or to two more than the names when that is wider: "-v, --verbose"
        // (13) gets 8 spaces, while names of 25 characters would get 2.
        padded.resize(std::max<size_t>(names.size() + 2, 21), ' ');
        // The colour codes go around the names alone, after the padding was measured on the plain
        // text, so the help column lines up with and without colour.
        out += "  " + (color ? style(kBold, names) + padded.substr(names.size()) : padded) + help +
               "\n";
    };
    row("-h, --help", "show this help message and exit");
    for (const auto& o : kOptions) {
        std::string names = o.short_name ? std::string(o.short_name) + ", " + o.long_name
                                         : std::string(o.long_name);
        row(names, o.help);
    }
    row("--version", "show program's version number and exit");
    return out;
}

std::string version_text() {
    return std::string(kProgram) + " " + kVersion;
}

ParseResult parse(const std::vector<std::string>& given) {
    auto expanded = expand(given);
    if (auto* error = std::get_if<UsageError>(&expanded))
        return *error;
    const auto& args = std::get<std::vector<std::string>>(expanded);
    Options options;
    std::optional<std::string> start_option;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help and version return at once, so unknown arguments and the combination checks after
        // the loop no longer matter; an error found further left in this loop still comes first.
        if (arg == "-h" || arg == "--help")
            return ShowHelp{};
        if (arg == "--version")
            return ShowVersion{};
        // option_value moves i on when the file is a separate argument. Given twice, an option
        // keeps its last file.
        if (auto value = option_value(args, i, "--answers", "--save-answers")) {
            if (auto* error = std::get_if<UsageError>(&*value))
                return *error;
            auto& [name, file] = std::get<std::pair<std::string, std::string>>(*value);
            (name == "--answers" ? options.answers : options.save_answers) = file;
            continue;
        }
        if (arg == "--dry-run") {
            options.dry_run = true;
            continue;
        }
        if (arg == "--undo") {
            options.undo = true;
            continue;
        }
        if (arg == "--backups") {
            options.backups = true;
            continue;
        }
        if (arg == "--keep-my-edits") {
            options.keep_my_edits = true;
            continue;
        }
        if (arg == "--preview") {
            options.preview = true;
            continue;
        }
        if (arg == "--verify") {
            options.verify = true;
            continue;
        }
        if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
            continue;
        }
        std::optional<StartMode> mode;
        if (arg == "--upgrade")
            mode = RunMode::upgrade;
        if (arg == "--express-upgrade")
            mode = RunMode::express;
        if (arg == "--update")
            mode = RunMode::update;
        if (mode) {
            // Repeating the same start option is accepted; "--upgrade --update" fails with
            // "argument --update: not allowed with argument --upgrade".
            if (start_option && *start_option != arg)
                return UsageError{"argument " + arg + ": not allowed with argument " +
                                  *start_option};
            start_option = arg;
            options.start = mode;
            continue;
        }
        // Collected rather than refused at once, so that one message names them all and a later
        // --help still works.
        unknown.push_back(arg);
    }
    if (!unknown.empty()) {
        std::string joined;
        for (const auto& u : unknown) joined += (joined.empty() ? "" : " ") + u;
        return UsageError{"unrecognized arguments: " + joined};
    }
    if (options.answers && options.save_answers)
        return UsageError{"argument --save-answers: not allowed with argument --answers"};
    // Without a start option, start is empty and compares unequal to update.
    if (options.answers && options.start == RunMode::update)
        return UsageError{"argument --answers: not allowed with argument --update"};
    if (options.save_answers && options.start == RunMode::update)
        return UsageError{"argument --save-answers: not allowed with argument --update"};
    if (options.undo && options.backups)
        return UsageError{"argument --backups: not allowed with argument --undo"};
    // At most one of undo and backups is set here, as the check above refused the pair. The nested
    // choices follow the order of the condition, so start_option is read only when neither file
    // option is set, and then it holds a value.
    if ((options.undo || options.backups) &&
        (options.answers || options.save_answers || start_option))
        return UsageError{std::string("argument ") + (options.undo ? "--undo" : "--backups") +
                          ": not allowed with argument " +
                          (options.answers        ? std::string("--answers")
                           : options.save_answers ? std::string("--save-answers")
                                                  : *start_option)};
    // The last choice needs no test of its own: with neither undo nor backups set, the condition
    // can only have held through update.
    if (options.keep_my_edits &&
        (options.undo || options.backups || options.start == RunMode::update))
        return UsageError{std::string("argument --keep-my-edits: not allowed with argument ") +
                          (options.undo      ? "--undo"
                           : options.backups ? "--backups"
                                             : "--update")};
    if (options.preview && (options.undo || options.backups || options.start == RunMode::update))
        return UsageError{std::string("argument --preview: not allowed with argument ") +
                          (options.undo      ? "--undo"
                           : options.backups ? "--backups"
                                             : "--update")};
    // --dry-run and --verbose are absent from the list and so may go with --verify. With several
    // conflicts the first in the order below is named: "--verify --preview --undo" complains about
    // --undo.
    if (options.verify &&
        (options.undo || options.backups || options.keep_my_edits || options.preview ||
         options.answers || options.save_answers || start_option))
        return UsageError{std::string("argument --verify: not allowed with argument ") +
                          (options.undo            ? std::string("--undo")
                           : options.backups       ? std::string("--backups")
                           : options.keep_my_edits ? std::string("--keep-my-edits")
                           : options.preview       ? std::string("--preview")
                           : options.answers       ? std::string("--answers")
                           : options.save_answers  ? std::string("--save-answers")
                                                   : *start_option)};
    return options;
}

bool stdout_wants_color() {
    // An empty NO_COLOR counts as not set; any other value turns colour off, even "0".
    const auto no_color = environment::variable("NO_COLOR");
    if (no_color && !no_color->empty())
        return false;
    return ::isatty(STDOUT_FILENO) == 1;
}

// Gives the options when the program is to go on, else its exit status: 0 after help or version, 2
// after a usage error.
std::variant<Options, int> handle(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParseResult result = parse(args);
    if (std::holds_alternative<ShowHelp>(result)) {
        stdio::write(stdout, help_text(stdout_wants_color()), true);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(result)) {
        stdio::write(stdout, version_text() + "\n", true);
        return 0;
    }
    // Has to run before the error branch below, since it may replace the parsed options by a
    // UsageError, which is then printed the same way.
    if (auto* options = std::get_if<Options>(&result); options && options->save_answers) {
        // Said now, before the form is filled in, rather than when the answers are saved.
        if (const auto problem = unattended::save_target_problem(*options->save_answers))
            result = UsageError{"argument --save-answers: " + *problem};
    }
    if (auto* error = std::get_if<UsageError>(&result)) {
        stdio::write(stderr, usage_line() + "\n" + kProgram + ": error: " + error->message + "\n");
        return 2;
    }
    // Help, version and errors have returned above, so only Options is left.
    return std::get<Options>(result);
}

}  // namespace velmora::cli
