/*
 * Turns a TOML answers file into the configuration of a run, and writes such a file back. Text
 * goes through read_answers and parse_answers, choose_mode settles the mode, and resolve lays the
 * file's choices over the form's defaults. Line numbers stored while parsing let resolve point at
 * the value it refuses. Problems in reading come back as error values, while saving throws. The
 * texts the readers accept and those to_toml writes must stay in step, or a saved file could not
 * be replayed.
 */
#include "unattended/answers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/errors.hpp"
#include "logic/form_rules.hpp"
#include "text/utf8.hpp"

namespace velmora::unattended {

namespace fs = std::filesystem;

namespace {

// Stands in error messages where a file's path would, since "-" would tell the user little.
constexpr const char* kStdinName = "standard input";

// One error while reading: thrown inside the parser, returned as AnswersError.
struct Refusal {
    AnswersError error;
};

// toml++ counts lines from 1, so 0 means that the position is unknown.
std::optional<int> line_of(const toml::source_region& source) {
    if (source.begin.line == 0) {
        return std::nullopt;
    }
    return static_cast<int>(source.begin.line);
}

// A carriage return is dropped at the end only, so that a header in a file with CRLF line ends
// still ends in ']'. The result points into the caller's text.
std::string_view strip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_bare_key(std::string_view s) {
    if (s.empty())
        return false;
    // The cast matters: isalnum has undefined behaviour for a negative char, which a byte of a
    // non-ASCII character can be.
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

// An answers file is UTF-8 text. A line holding bytes that are not is refused by its line
// and, when it assigns a bare key (keyboard_layout = "..."), by that key, as every other
// refused value is; the TOML reader alone would name only the line.
std::optional<AnswersError> invalid_utf8(std::string_view text, const std::string& name) {
    // Decoding puts replacements where bytes are invalid, so a difference from the input marks bad
    // text. The usual valid file leaves here without the line scan.
    if (text::decode_utf8_lossy(text) == text)
        return std::nullopt;
    std::string table;
    int line = 0;
    for (std::size_t start = 0; start <= text.size();) {
        // On the last line find gives npos, which min turns into the text's size; start then
        // becomes size + 1 and ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view raw = text.substr(start, end - start);
        const std::string_view l = strip_blanks(raw);
        ++line;
        // Remembers the table for the lines below it, so that a bad editor line under [choices] is
        // reported as choices.editor. The l[1] test leaves out [[...]] headers.
        if (l.size() > 2 && l.front() == '[' && l.back() == ']' && l[1] != '[')
            table = std::string(strip_blanks(l.substr(1, l.size() - 2)));
        if (text::decode_utf8_lossy(raw) != raw) {
            std::string key;
            // The key is looked for before the first '='. If there is none, or the part before it
            // is not a bare key, the error carries the line alone.
            if (const std::size_t eq = l.find('='); eq != std::string_view::npos) {
                const std::string_view k = strip_blanks(l.substr(0, eq));
                if (is_bare_key(k))
                    key = table.empty() ? std::string(k) : table + "." + std::string(k);
            }
            return AnswersError{name, line, key, "not valid UTF-8 text"};
        }
        start = end + 1;
    }
    // Reached when no single line showed the difference; the error then names just the file.
    return AnswersError{name, std::nullopt, "", "not valid UTF-8 text"};
}

// Reads one table's keys through a handler per key.
class TableReader {
  public:
    // The file name and out are held by reference and must outlive the reader. Callers pass
    // out.name, which lives as long as out itself.
    TableReader(const std::string& file, std::string table_name, AnswersFile& out)
        : file_(file), table_(std::move(table_name)), out_(out) {}

    using Handler = std::function<void(const toml::node& value, const std::string& key)>;
    // Handlers must be registered before read(), which refuses a key without one. For a name
    // registered twice the first handler stays, as emplace does not replace.
    void on(std::string key, Handler handler) { handlers_.emplace(std::move(key), handler); }

    void read(const toml::table& table) {
        for (auto&& [key, value] : table) {
            const std::string name(key.str());
            const std::string full = table_ + "." + name;
            const std::optional<int> line = line_of(key.source());
            if (line) {
                // Stored under the full name, such as choices.editor, which is the key resolve()
                // later looks up when a well-formed value does not fit this machine.
                out_.lines[full] = *line;
            }
            const auto it = handlers_.find(name);
            if (it == handlers_.end()) {
                fail(line, full,
                     "unknown key (see velmora_tui-answers(5) for the keys of [" + table_ + "])");
            }
            it->second(value, full);
        }
    }

    // Leaves through an exception so that handlers need no error path; parse_answers catches it.
    // [[noreturn]] lets the typed readers below end without a return.
    [[noreturn]] void fail(std::optional<int> line, const std::string& key,
                           const std::string& message) const {
        throw Refusal{AnswersError{file_, line, key, message}};
    }

    bool boolean(const toml::node& value, const std::string& key) const {
        // No conversion is made: the text "true" or the number 1 is refused.
        if (const auto* b = value.as_boolean()) {
            return b->get();
        }
        fail(line_of(value.source()), key, "expected true or false");
    }

    std::string string(const toml::node& value, const std::string& key) const {
        if (const auto* s = value.as_string()) {
            return s->get();
        }
        fail(line_of(value.source()), key, "expected a text in double quotes");
    }

    // A text out of a closed set; `choices` lists the accepted texts for the message.
    template <class T>
    T one_of(const toml::node& value, const std::string& key,
             const std::vector<std::pair<std::string_view, T>>& choices) const {
        // The comparison is exact, case included. The names gathered on the way are complete once
        // the loop finds no match, so "x" for sudo gives: "x" is not one of "skip",
        // "non-interactive".
        const std::string text = string(value, key);
        std::string names;
        for (const auto& [name, v] : choices) {
            if (name == text) {
                return v;
            }
            names += (names.empty() ? "" : ", ") + fmt::format("\"{}\"", name);
        }
        fail(line_of(value.source()), key, fmt::format("\"{}\" is not one of {}", text, names));
    }

  private:
    const std::string& file_;
    std::string table_;
    AnswersFile& out_;
    std::map<std::string, Handler> handlers_;
};

void read_choices(const toml::table& table, AnswersFile& out) {
    // The handlers refer to c and r, which is sound because they are kept in r and run inside this
    // function. A key absent from the file leaves its choice unset, and resolve() then takes the
    // form's default.
    Choices& c = out.choices;
    TableReader r(out.name, "choices", out);
    r.on("mode", [&](const toml::node& v, const std::string& k) {
        c.mode = r.one_of<RunMode>(v, k,
                                   {{"install", RunMode::install},
                                    {"upgrade", RunMode::upgrade},
                                    {"express", RunMode::express}});
    });
    r.on("resolution", [&](const toml::node& v, const std::string& k) {
        c.resolution = r.one_of<ResolutionChoice>(
            v, k,
            {{"lt_1440p", ResolutionChoice::lt_1440p}, {"gte_1440p", ResolutionChoice::gte_1440p}});
    });
    r.on("keyboard_layout",
         [&](const toml::node& v, const std::string& k) { c.keyboard_layout = r.string(v, k); });
    r.on("clock_24h",
         [&](const toml::node& v, const std::string& k) { c.clock_24h = r.boolean(v, k); });
    r.on("editor", [&](const toml::node& v, const std::string& k) {
        // Two levels of optional: the outer one tells whether the key was given, the inner one
        // which editor. "none" sets the outer with an empty inner, which differs from leaving the
        // key out.
        c.editor = r.one_of<std::optional<EditorChoice>>(
            v, k,
            {{"nvim", EditorChoice::nvim}, {"vim", EditorChoice::vim}, {"none", std::nullopt}});
    });
    const std::pair<const char*, std::optional<bool> Choices::*> flags[] = {
        {"download_wallpapers", &Choices::download_wallpapers},
        {"apply_sddm_wallpaper", &Choices::apply_sddm_wallpaper},
        {"enable_asus", &Choices::enable_asus},
        {"enable_blueman", &Choices::enable_blueman},
        {"enable_ags", &Choices::enable_ags},
        {"enable_quickshell", &Choices::enable_quickshell},
        {"continue_anyway", &Choices::continue_anyway},
    };
    for (const auto& [name, member] : flags) {
        // member is captured by value through an initializer, because a structured binding cannot
        // portably be captured by its plain name, and it ends with this turn of the loop while the
        // handler runs later.
        r.on(name, [&c, &r, member = member](const toml::node& v, const std::string& k) {
            c.*member = r.boolean(v, k);
        });
    }
    r.read(table);
}

void read_policy(const toml::table& table, AnswersFile& out) {
    Policy& p = out.policy;
    TableReader r(out.name, "policy", out);
    // These answers are the texts "yes" and "no", so a bare true is refused here although the
    // flags in [choices] require it.
    const std::vector<std::pair<std::string_view, bool>> yes_no = {{"yes", true}, {"no", false}};
    r.on("replace",
         [&](const toml::node& v, const std::string& k) { p.replace = r.one_of(v, k, yes_no); });
    r.on("restore",
         [&](const toml::node& v, const std::string& k) { p.restore = r.one_of(v, k, yes_no); });
    r.on("prune", [&](const toml::node& v, const std::string& k) {
        p.prune = r.one_of<PruneAnswer>(v, k,
                                        {{"keep", PruneAnswer::keep},
                                         {"delete", PruneAnswer::remove},
                                         {"auto", PruneAnswer::preselected}});
    });
    r.on("sudo", [&](const toml::node& v, const std::string& k) {
        p.sudo = r.one_of<SudoPolicy>(
            v, k, {{"skip", SudoPolicy::skip}, {"non-interactive", SudoPolicy::non_interactive}});
    });
    r.read(table);
}

// The text of a TOML value as toml++ writes it (quoting and escapes included). Texts in
// double quotes, as the comments show them; UTF-8 stays readable.
template <class T>
std::string toml_value(const T& v) {
    // Passing the flags explicitly replaces the formatter's defaults, which would allow
    // single-quoted texts.
    std::ostringstream os;
    const toml::value<T> node(v);
    os << toml::toml_formatter(node, toml::format_flags::allow_unicode_strings);
    return os.str();
}

std::string yes_no(bool v) {
    return toml_value(std::string(v ? "yes" : "no"));
}

// Writes all of `text` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view text) {
    // write() may take only part of the text, so what it took is cut off and the rest is tried
    // again. Empty text succeeds without a call.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal arrived before anything was written; that is no failure.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old content or the new, not a half-written file. On failure the temporary file is removed and
// OsError carries the target's path.
void write_file_atomically(const fs::path& path, std::string_view text) {
    if (const auto problem = save_target_problem(path)) {
        throw InstallerError(*problem);
    }
    // An existing file keeps its permissions (a file the user made private stays private).
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // The temporary file must be in the target's own directory, since rename does not work across
    // file systems. A plain name such as answers.toml has no parent path, hence the dot.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // For out/answers.toml this is out/.answers.toml.XXXXXX. mkstemp overwrites the six X's in
    // place, so the string must be writable and holds the real name afterwards.
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw OsError(errno, path);
    }
    const fs::path temp = pattern;
    // mkstemp makes the file 0600; a new answers file holds no secret, so it gets the
    // permissions any new file of the user would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // 07777 drops the file type bits from st_mode. For a new file a umask of 022 gives 0666 & ~022
    // = 0644. The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~mask);
    // Stops at the first step that fails. fsync comes before the rename, so that after a crash the
    // name does not lead to content that had not reached the disk.
    const bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // Saved now because close() may change errno.
    const int err = errno;
    // close() stands first in the test so that it runs in both cases; it can also report a write
    // error that shows up late.
    if (::close(fd) != 0 || !ok) {
        ::unlink(temp.c_str());
        throw OsError(ok ? errno : err, path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved before unlink(), which may set errno itself.
        const int rename_err = errno;
        ::unlink(temp.c_str());
        throw OsError(rename_err, path);
    }
}

}  // namespace

std::optional<std::string> save_target_problem(const fs::path& path) {
    struct stat st {};
    // A failing stat is not reported here: the file may just not exist yet, and a real obstacle
    // shows when the temporary file is created.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return std::nullopt;  // a new file, or a file replaced whole
    }
    // These are refused because the rename would put a regular file in the place of a pipe, socket
    // or device, and cannot replace a directory by a file.
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a named pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return fmt::format("{} is {}, not a file; name a file to save the answers to", path.string(),
                       kind);
}

// Gives for example "answers.toml:4: choices.editor: ..."; a missing line or key is left out
// together with its colon.
std::string AnswersError::describe() const {
    std::string out = file;
    if (line) {
        out += ":" + std::to_string(*line);
    }
    if (!key.empty()) {
        out += ": " + key;
    }
    return out + ": " + message;
}

// to_toml writes these texts and read_policy reads them, so both must change together. An added
// value needs a case here, or it yields empty text.
std::string_view to_string(PruneAnswer v) {
    switch (v) {
        case PruneAnswer::keep:
            return "keep";
        case PruneAnswer::remove:
            return "delete";
        case PruneAnswer::preselected:
            return "auto";
    }
    return {};
}

std::string_view to_string(SudoPolicy v) {
    return v == SudoPolicy::skip ? "skip" : "non-interactive";
}

std::variant<AnswersFile, AnswersError> parse_answers(std::string_view text,
                                                      const std::string& name) {
    AnswersFile out;
    out.name = name;
    // Runs before the TOML parser, which would refuse the same bytes without naming the key.
    if (auto bad = invalid_utf8(text, name)) {
        return *bad;
    }
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        return AnswersError{name, line_of(e.source()), "",
                            "not a valid TOML file: " + std::string(e.description())};
    }
    try {
        for (auto&& [key, value] : root) {
            const std::string table_name(key.str());
            const std::optional<int> line = line_of(key.source());
            // A key written above the first table header ends up here too and is refused under its
            // own name.
            if (table_name != "choices" && table_name != "policy") {
                throw Refusal{AnswersError{name, line, table_name,
                                           "unknown key (the file holds the tables [choices] "
                                           "and [policy])"}};
            }
            // Null for a plain value such as choices = 1 and also for [[choices]], which is an
            // array of tables.
            const toml::table* table = value.as_table();
            if (table == nullptr) {
                throw Refusal{
                    AnswersError{name, line, table_name, "expected a table: [" + table_name + "]"}};
            }
            if (line) {
                // The header's line serves resolve() when a needed key is missing and so has no
                // line of its own.
                out.lines[table_name] = *line;
            }
            if (table_name == "choices") {
                read_choices(*table, out);
            } else {
                read_policy(*table, out);
            }
        }
    } catch (const Refusal& r) {
        return r.error;
    }
    return out;
}

std::variant<AnswersFile, AnswersError> read_answers(const std::string& path) {
    std::string text;
    if (path == "-") {
        char chunk[8192];
        std::size_t n = 0;
        // fread returns 0 at the end and on an error alike; ferror below tells them apart.
        while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
            text.append(chunk, n);
        }
        if (std::ferror(stdin) != 0) {
            return AnswersError{kStdinName, std::nullopt, "", "cannot be read"};
        }
        return parse_answers(text, kStdinName);
    }
    std::error_code ec;
    // Opening a directory for reading succeeds on Linux and only the read fails, so it is caught
    // here with a clearer message. With ec, a missing path gives false and is left to open() to
    // report.
    if (fs::is_directory(path, ec)) {
        return AnswersError{path, std::nullopt, "", "is a directory, not an answers file"};
    }
    try {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw OsError(errno, path);
        }
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                // close() may change errno, so the cause is kept first.
                const int err = errno;
                ::close(fd);
                throw OsError(err, path);
            }
            if (n == 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    } catch (const OsError& e) {
        return AnswersError{path, std::nullopt, "", std::string("cannot be read: ") + e.what()};
    }
    return parse_answers(text, path);
}

std::variant<RunMode, std::string> choose_mode(const AnswersFile& file,
                                               std::optional<StartMode> start_option) {
    // Refused whatever the file holds, so this test comes before the file's mode is looked at.
    if (start_option == RunMode::update) {
        return std::string("argument --answers: not allowed with argument --update");
    }
    const std::optional<RunMode> in_file = file.choices.mode;
    // Mode and option may both be given if they agree. With --upgrade and mode = "install" the
    // message names both. After this test the file's mode, then the option, then install is taken.
    if (in_file && start_option && *in_file != *start_option) {
        const char* option = *start_option == RunMode::upgrade ? "--upgrade" : "--express-upgrade";
        return fmt::format("argument {}: conflicts with mode = \"{}\" in {}", option,
                           to_string(*in_file), file.name);
    }
    if (in_file) {
        return *in_file;
    }
    return start_option.value_or(RunMode::install);
}

std::variant<InstallConfig, AnswersError> resolve(const AnswersFile& file, RunMode mode,
                                                  const FormFacts& facts, bool dry_run) {
    const Choices& c = file.choices;
    // The line of a key when given, else of its table's header (a missing key).
    const auto error = [&](const std::string& key, const std::string& message) {
        std::optional<int> line;
        // A refused choices.editor gets its own line; a missing choices.keyboard_layout gets that
        // of [choices]; without that table the error has no line.
        if (auto it = file.lines.find(key); it != file.lines.end()) {
            line = it->second;
        } else if (auto table = file.lines.find("choices"); table != file.lines.end()) {
            line = table->second;
        }
        return AnswersError{file.name, line, key, message};
    };

    // Comparing the optional with true refuses an absent key as well as false, so consent has to
    // be written out.
    if (facts.debian_ubuntu && c.continue_anyway != true) {
        return error("choices.continue_anyway",
                     "Ubuntu/Debian detected. You must confirm you want to continue anyway "
                     "(continue_anyway = true).");
    }

    // What the form would preset here; the file's choices take their place.
    form_choices::FormChoices chosen = form_choices::form_defaults(facts);
    std::string layout;
    if (c.keyboard_layout) {
        // A layout in the file wins over a detected one, which is then not needed at all. Both
        // pass the check below.
        layout = form_rules::normalize_keyboard_layout(*c.keyboard_layout);
    } else {
        layout = form_choices::chosen_layout(chosen);
        if (layout.empty()) {
            return error("choices.keyboard_layout",
                         "missing: no keyboard layout was detected on this machine, so the "
                         "file must name one (e.g. keyboard_layout = \"us\")");
        }
    }
    if (const auto problem = form_rules::keyboard_layout_problem(layout)) {
        return error("choices.keyboard_layout", *problem);
    }

    if (c.editor) {
        chosen.editor = *c.editor;
        // An empty inner value is "none" and needs no check. An editor named in the file must be
        // installed here, so a file from another machine can be refused.
        if (chosen.editor &&
            !form_rules::editor_offered(*chosen.editor, facts.has_nvim, facts.has_vim)) {
            return error("choices.editor",
                         fmt::format("{} is not installed here, and the form offers only "
                                     "installed editors (use \"none\" to leave it unchanged)",
                                     to_string(*chosen.editor)));
        }
    }
    if (!facts.has_nvim && !facts.has_vim) {
        chosen.editor = std::nullopt;  // the form has no editor section then
    }

    // Only an explicit true is refused. The mode is the parameter, as settled by choose_mode, not
    // the file's own entry.
    if (mode == RunMode::express && c.download_wallpapers == true) {
        return error("choices.download_wallpapers",
                     "an express upgrade never downloads the additional wallpapers; leave it "
                     "false or out");
    }

    using form_choices::FormChoices;
    chosen.resolution = c.resolution.value_or(chosen.resolution);
    // Pairs a choice in the file with its field in the form: a given value, false included,
    // replaces the preset, and an unset one leaves it. A new flag needs an entry here and in
    // read_choices.
    const std::pair<std::optional<bool> Choices::*, bool FormChoices::*> flags[] = {
        {&Choices::clock_24h, &FormChoices::clock_24h},
        {&Choices::download_wallpapers, &FormChoices::download_wallpapers},
        {&Choices::apply_sddm_wallpaper, &FormChoices::apply_sddm_wallpaper},
        {&Choices::enable_blueman, &FormChoices::enable_blueman},
        {&Choices::enable_quickshell, &FormChoices::enable_quickshell},
        {&Choices::enable_ags, &FormChoices::enable_ags},
        {&Choices::enable_asus, &FormChoices::enable_asus},
    };
    for (const auto& [given, field] : flags) {
        chosen.*field = (c.*given).value_or(chosen.*field);
    }
    return form_choices::install_config(chosen, mode, layout, dry_run);
}

// Writes out all keys, so a replay does not depend on the defaults of the machine it runs on.
// continue_anyway and policy are passed separately from the configuration.
std::string to_toml(const InstallConfig& config, bool continue_anyway, const Policy& policy) {
    const auto flag = [](bool v) { return toml_value(v); };
    std::string out;
    out += "# velmora_tui answers: replay with  velmora_tui --answers FILE\n";
    out += "# An absent key takes the form's default (choices) or the safe answer (policy).\n\n";
    out += "[choices]\n";
    out += "# \"install\", \"upgrade\" or \"express\"\n";
    out += "mode = " + toml_value(std::string(to_string(config.run_mode))) + "\n";
    out += "# \"lt_1440p\" (below 1440p) or \"gte_1440p\" (1440p and above)\n";
    out += "resolution = " + toml_value(std::string(to_string(config.resolution))) + "\n";
    out += "# a keyboard layout code such as \"us\", \"de\" or \"gb\"\n";
    // Goes through toml_value so that quotes or backslashes in the text are escaped and the file
    // stays valid TOML.
    out += "keyboard_layout = " + toml_value(config.keyboard_layout) + "\n";
    out += "# true: 24-hour clock; false: 12-hour clock\n";
    out += "clock_24h = " + flag(config.clock_24h) + "\n";
    out += "# \"nvim\", \"vim\" (installed editors only) or \"none\" (leave it unchanged)\n";
    // No editor is written as "none", not left out, since an absent key would bring back the
    // form's preset on replay.
    out += "editor = " +
           toml_value(std::string(config.default_editor ? to_string(*config.default_editor)
                                                        : std::string_view("none"))) +
           "\n";
    out += "# download the additional wallpapers (about 1 GB; never in express mode)\n";
    out += "download_wallpapers = " + flag(config.download_wallpapers) + "\n";
    out += "# apply the wallpaper to the SDDM login theme (needs sudo, see [policy])\n";
    out += "apply_sddm_wallpaper = " + flag(config.apply_sddm_wallpaper) + "\n";
    out += "# optional components\n";
    out += "enable_blueman = " + flag(config.enable_blueman) + "\n";
    out += "enable_quickshell = " + flag(config.enable_quickshell) + "\n";
    out += "enable_ags = " + flag(config.enable_ags) + "\n";
    out += "enable_asus = " + flag(config.enable_asus) + "\n";
    out += "# \"Continue anyway (required)\": must be true on Debian and Ubuntu\n";
    out += "continue_anyway = " + flag(continue_anyway) + "\n\n";

    out += "[policy]\n";
    out +=
        "# replace an existing configuration directory (a backup is made): \"yes\" or "
        "\"no\"\n";
    out += "replace = " + yes_no(policy.replace) + "\n";
    out +=
        "# restore your own files from the previous hypr backup (upgrades): \"yes\" or "
        "\"no\"\n";
    out += "restore = " + yes_no(policy.restore) + "\n";
    out +=
        "# older backups: \"keep\", \"delete\" or \"auto\" (the dialog's preselected "
        "answer)\n";
    out += "prune = " + toml_value(std::string(to_string(policy.prune))) + "\n";
    out += "# privileged steps: \"skip\" or \"non-interactive\" (sudo -n; never a password)\n";
    out += "sudo = " + toml_value(std::string(to_string(policy.sudo))) + "\n";
    return out;
}

void save_answers(const fs::path& path, const InstallConfig& config, bool continue_anyway) {
    // No policy is passed, so the file gets the one to_toml declares as its default argument.
    write_file_atomically(path, to_toml(config, continue_anyway));
}

}  // namespace velmora::unattended
