#include "os/utils.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/environment.hpp"
#include "base/errors.hpp"
#include "os/spawn.hpp"
#include "text/regex.hpp"
#include "text/utf8.hpp"

namespace velmora::utils {

namespace fs = std::filesystem;

namespace {

// ---- environment --------------------------------------------------------------------

using EnvList = std::vector<std::pair<std::string, std::string>>;

EnvList current_environment() {
    return environment::all();
}

const std::string* find_var(const EnvList& env, const std::string& name) {
    for (const auto& [k, v] : env) {
        if (k == name)
            return &v;
    }
    return nullptr;
}

void set_var(EnvList& env, const std::string& name, const std::string& value) {
    for (auto& [k, v] : env) {
        if (k == name) {
            v = value;
            return;
        }
    }
    env.emplace_back(name, value);
}

void set_default(EnvList& env, const std::string& name, const std::string& value) {
    if (!find_var(env, name))
        env.emplace_back(name, value);
}

// What every child gets unless the caller or the user set it: colour off, and no way to
// prompt. A child must never ask on the terminal that the full-screen interface owns: git
// fails on missing credentials instead of asking for them, and ssh started by git fails
// instead of asking for a passphrase or a host key (a user's own GIT_SSH_COMMAND or
// GIT_SSH is kept).
void apply_child_defaults(EnvList& env) {
    set_default(env, "NO_COLOR", "1");
    set_default(env, "CLICOLOR", "0");
    set_default(env, "CLICOLOR_FORCE", "0");
    set_default(env, "PY_COLORS", "0");
    set_default(env, "FORCE_COLOR", "0");
    set_default(env, "GIT_TERMINAL_PROMPT", "0");
    if (!find_var(env, "GIT_SSH"))
        set_default(env, "GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
}

}  // namespace

// ---- run_cmd ----------------------------------------------------------------------------

CmdResult run_cmd(const std::vector<std::string>& argv, const RunOptions& options) {
    const bool has_input = options.input_text.has_value() && !options.input_text->empty();
    if (options.log) {
        std::string echo = "$ " + fmt_cmd(argv);
        if (has_input)
            echo += "  < (stdin input)";
        options.log(echo);
    }
    EnvList env = current_environment();
    for (const auto& [k, v] : options.env) set_var(env, k, v);
    apply_child_defaults(env);

    SpawnRequest request{.argv = argv, .cwd = options.cwd, .input = options.input_text};
    request.env.reserve(env.size());
    for (const auto& [k, v] : env) request.env.push_back(k + "=" + v);
    // A sink cleans the lines itself; any other log gets them cleaned here.
    const bool raw_lines = cleans_itself(options.log);
    const auto logged = [&](std::string line) {
        options.log(raw_lines ? line : _sanitize_for_tui(line));
    };
    if (options.log)
        request.on_note = [&](std::string_view note) { logged(std::string(note)); };

    // The raw lines are joined as they arrive: one copy of the output, however long.
    std::string output;
    bool first_line = true;
    const int code = spawn_lines(request, [&](std::string_view bytes) {
        std::string line = text::decode_utf8_lossy(bytes);
        if (!first_line)
            output.push_back('\n');
        first_line = false;
        output += line;
        if (options.log)
            logged(std::move(line));
    });

    CmdResult result;
    result.argv = argv;
    result.returncode = code;
    result.output = std::move(output);
    return result;
}

std::optional<RawOutput> capture_raw(const std::vector<std::string>& argv) {
    SpawnRequest request{.argv = argv};
    for (const auto& [k, v] : current_environment()) request.env.push_back(k + "=" + v);
    RawOutput out;
    bool first_line = true;
    try {
        out.returncode = spawn_lines(request, [&](std::string_view bytes) {
            if (!first_line)
                out.bytes.push_back('\n');
            first_line = false;
            out.bytes.append(bytes);
        });
    } catch (const OsError&) {
        return std::nullopt;
    }
    return out;
}

// ---- small services -----------------------------------------------------------------------

std::string fmt_cmd(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i)
            out.push_back(' ');
        const std::string& a = argv[i];
        if (a.empty()) {
            out += "''";
            continue;
        }
        bool safe = true;
        for (unsigned char c : a) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') ||
                            std::strchr("_@%+=:,./-", static_cast<char>(c)) != nullptr;
            if (!ok) {
                safe = false;
                break;
            }
        }
        if (safe) {
            out += a;
            continue;
        }
        out.push_back('\'');
        for (char c : a) {
            if (c == '\'')
                out += "'\"'\"'";
            else
                out.push_back(c);
        }
        out.push_back('\'');
    }
    return out;
}

std::optional<std::string> which(std::string_view cmd) {
    const auto path = environment::variable("PATH");
    return lookup_program(cmd, path ? &*path : nullptr);
}

bool is_root() {
    return ::geteuid() == 0;
}

namespace {

bool strip_char(char32_t c) {
    if (c <= 0x1F)
        return c != 0x09;
    if (c >= 0x7F && c <= 0x9F)
        return true;
    switch (c) {
        case 0x00AD:
        case 0x034F:
        case 0x061C:
        case 0x180E:
        case 0x200B:
        case 0x200C:
        case 0x200D:
        case 0x200E:
        case 0x200F:
        case 0x2028:
        case 0x2029:
        case 0x202A:
        case 0x202B:
        case 0x202C:
        case 0x202D:
        case 0x202E:
        case 0x2060:
        case 0x2066:
        case 0x2067:
        case 0x2068:
        case 0x2069:
        case 0xFEFF:
        case 0xFFF9:
        case 0xFFFA:
        case 0xFFFB:
            return true;
        default:
            return false;
    }
}

// Printable ASCII that cannot start one of the broken colour prefixes: nothing to clean.
// Most lines are like this; they skip the pattern searches and the code point pass.
bool plainly_clean(std::string_view line) {
    if (!line.empty() && std::strchr("[0123456789;m", line.front()) != nullptr)
        return false;
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c > 0x7E)
            return false;
    }
    return true;
}

// One cleaning pass, the rules in their order.
std::string clean_pass(std::string_view line) {
    static const text::Regex kAnsiOscRe(R"((?:\x1b\]|\x9d).*?(?:\x07|\x1b\\))");
    static const text::Regex kAnsiCsiRe(R"((?:\x1b\[|\x9b)[0-?]*[ -/]*[@-~])");
    static const text::Regex kAnsiDcsRe(R"((?:\x1bP|\x90).*?(?:\x1b\\))");
    static const text::Regex kAnsiSingleRe(R"(\x1b[@-Z\\-_])");
    static const text::Regex kBrokenSgrPrefixRe(R"(^(?:\[[0-9;]*m)+)");
    static const text::Regex kBrokenSgrPrefixSpaceRe(R"(^(?:[0-9;]*m)+\s+)");

    // A progress line redrawn with carriage returns shows only its last non-empty state.
    std::string s;
    if (line.find('\r') != std::string_view::npos) {
        std::size_t end = line.size();
        for (;;) {
            const std::size_t cr = end == 0 ? std::string_view::npos : line.rfind('\r', end - 1);
            const std::size_t begin = cr == std::string_view::npos ? 0 : cr + 1;
            if (end > begin) {
                s.assign(line.substr(begin, end - begin));
                break;
            }
            if (cr == std::string_view::npos)
                break;  // every piece was empty
            end = cr;
        }
    } else {
        s.assign(line);
    }

    // The escape patterns all start with ESC or a C1 introducer (U+0090, U+009B, U+009D);
    // most lines hold none, so those four searches are skipped then.
    const bool has_escape =
        s.find('\x1b') != std::string::npos || s.find("\xC2\x90") != std::string::npos ||
        s.find("\xC2\x9B") != std::string::npos || s.find("\xC2\x9D") != std::string::npos;
    if (has_escape) {
        for (const text::Regex* re : {&kAnsiOscRe, &kAnsiCsiRe, &kAnsiDcsRe, &kAnsiSingleRe}) {
            if (!s.empty())
                s = re->sub("", s);
        }
    }
    for (const text::Regex* re : {&kBrokenSgrPrefixRe, &kBrokenSgrPrefixSpaceRe}) {
        if (!s.empty())
            s = re->sub("", s);
    }

    std::u32string cps = text::to_u32(s);
    std::u32string kept;
    kept.reserve(cps.size());
    for (char32_t c : cps) {
        if (!strip_char(c))
            kept.push_back(c);
    }
    return text::to_utf8(kept);
}

}  // namespace

std::string _sanitize_for_tui(std::string_view line) {
    if (plainly_clean(line))
        return std::string(line);
    // A pass can uncover what the next one takes (a colour prefix behind an invisible
    // character it removed), so the passes go on until one changes nothing: a line
    // cleaned once is the line cleaned again, wherever it is shown or written.
    std::string s = clean_pass(line);
    while (!plainly_clean(s)) {
        std::string again = clean_pass(s);
        if (again == s)
            break;
        s = std::move(again);
    }
    return s;
}

bool cleans_itself(const LogFn& log) {
    return log.target<CleaningSink>() != nullptr;
}

// ---- the environment -----------------------------------------------------------------------

std::optional<std::string> get_env(const char* name) {
    return environment::variable(name);
}

}  // namespace velmora::utils
