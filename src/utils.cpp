#include "utils.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <exception>

#include "errors.hpp"
#include "text/regex.hpp"
#include "text/utf8.hpp"
#include "unique_fd.hpp"

extern char** environ;

namespace velmora::utils {

namespace fs = std::filesystem;

namespace {

// ---- environment --------------------------------------------------------------------

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The environment as it is at the call. Runs may come from several threads; the
// installer sets no variables while they are in progress (tests do, between runs).
EnvList current_environment() {
    EnvList env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        env.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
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

std::string default_search_path() {
    const std::size_t n = confstr(_CS_PATH, nullptr, 0);
    if (n == 0)
        return "/bin:/usr/bin";
    std::string buf(n, '\0');
    confstr(_CS_PATH, buf.data(), n);
    buf.resize(n - 1);
    return buf;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The search-path lookup shared by `which` and `run_cmd`. `path_var` is the PATH value,
// or nullptr when unset (then the system's default search path). Empty PATH entries are
// skipped rather than taken as the working directory.
std::optional<std::string> lookup(std::string_view cmd, const std::string* path_var) {
    if (cmd.empty())
        return std::nullopt;
    const std::string name(cmd);
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name))
            return name;
        return std::nullopt;
    }
    const std::string path = path_var ? *path_var : default_search_path();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// ---- small RAII helpers ---------------------------------------------------------------

using Fd = UniqueFd;

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Blocks SIGPIPE for this thread while we feed a child's standard input, so a child that
// exits without reading yields EPIPE instead of killing the installer. A SIGPIPE raised
// by our own write is consumed before the mask is restored.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec zero{0, 0};
                while (sigtimedwait(&only, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t old_{};
    bool was_pending_ = false;
};

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1;
}

// Splits streamed bytes at LF; each complete line is handed to `on_line` without its LF.
class LineSplitter {
  public:
    template <class F>
    void feed(const char* data, std::size_t n, F&& on_line) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] != '\n')
                continue;
            partial_.append(data + start, i - start);
            on_line(partial_);
            partial_.clear();
            start = i + 1;
        }
        partial_.append(data + start, n - start);
    }
    template <class F>
    void finish(F&& on_line) {
        if (!partial_.empty())
            on_line(partial_);
        partial_.clear();
    }

  private:
    std::string partial_;
};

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
    if (argv.empty())
        throw OsError(ENOENT, "", "run_cmd: empty argument vector");

    EnvList env = current_environment();
    for (const auto& [k, v] : options.env) set_var(env, k, v);
    set_default(env, "NO_COLOR", "1");
    set_default(env, "CLICOLOR", "0");
    set_default(env, "CLICOLOR_FORCE", "0");
    set_default(env, "PY_COLORS", "0");
    set_default(env, "FORCE_COLOR", "0");
    // A child must never prompt on the terminal that the full-screen interface owns:
    // git fails on missing credentials instead of asking for them (its standard input
    // is /dev/null below for the same reason).
    set_default(env, "GIT_TERMINAL_PROMPT", "0");

    // A name with a slash is started as given, so posix_spawn reports why it cannot run
    // (EACCES for a file without execute permission); a bare name is searched for.
    const auto program = argv[0].find('/') != std::string::npos
                             ? std::optional<std::string>(argv[0])
                             : lookup(argv[0], find_var(env, "PATH"));
    if (!program)
        throw OsError(ENOENT, argv[0]);
    if (options.cwd) {
        struct stat st {};
        if (::stat(options.cwd->c_str(), &st) != 0)
            throw OsError(errno, *options.cwd);
        if (!S_ISDIR(st.st_mode))
            throw OsError(ENOTDIR, *options.cwd);
        if (::access(options.cwd->c_str(), X_OK) != 0)
            throw OsError(errno, *options.cwd);
    }

    std::vector<std::string> env_strings;
    env_strings.reserve(env.size());
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Close-on-exec pipes: children started concurrently by other threads never inherit
    // our ends.
    int out_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0)
        throw OsError(errno, "pipe");
    Fd out_r(out_fds[0]), out_w(out_fds[1]);
    Fd in_r, in_w;
    if (has_input) {
        int in_fds[2];
        if (::pipe2(in_fds, O_CLOEXEC) != 0)
            throw OsError(errno, "pipe");
        in_r.fd = in_fds[0];
        in_w.fd = in_fds[1];
    }

    FileActions fa;
    if (has_input) {
        posix_spawn_file_actions_adddup2(&fa.fa, in_r.fd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa.fa, out_w.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa.fa, out_w.fd, STDERR_FILENO);
    if (options.cwd)
        posix_spawn_file_actions_addchdir_np(&fa.fa, options.cwd->c_str());

    // The child starts with no blocked signals and default handling of the signals a
    // terminal program typically changes.
    SpawnAttr attr;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGWINCH, SIGTSTP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr.attr, &empty);
    posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program->c_str(), &fa.fa, &attr.attr, args.data(), envp.data());
    if (rc != 0)
        throw OsError(rc, *program);
    out_w.reset();
    in_r.reset();

    // The raw lines are joined as they arrive: one copy of the output, however long.
    std::string output;
    bool first_line = true;
    LineSplitter splitter;
    std::exception_ptr failure;
    auto on_line = [&](const std::string& bytes) {
        std::string line = text::decode_utf8_lossy(bytes);
        if (!first_line)
            output.push_back('\n');
        first_line = false;
        output += line;
        if (options.log)
            options.log(_sanitize_for_tui(line));
    };

    try {
        std::optional<SigpipeGuard> guard;
        std::string_view pending;
        if (has_input) {
            guard.emplace();
            ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
            pending = *options.input_text;
        }
        // Input and output are serviced together, so a child that writes a lot before
        // reading its input can never deadlock against us.
        char buf[65536];
        while (out_r.fd >= 0) {
            pollfd fds[2];
            nfds_t n = 0;
            fds[n++] = {out_r.fd, POLLIN, 0};
            if (in_w.fd >= 0)
                fds[n++] = {in_w.fd, POLLOUT, 0};
            if (::poll(fds, n, -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw OsError(errno, "poll");
            }
            if (n == 2 && fds[1].revents) {
                const ssize_t w = ::write(in_w.fd, pending.data(), pending.size());
                if (w >= 0) {
                    pending.remove_prefix(static_cast<std::size_t>(w));
                    if (pending.empty())
                        in_w.reset();  // end of input for the child
                } else if (errno != EAGAIN && errno != EINTR) {
                    in_w.reset();  // EPIPE and the like: the child does not want it
                }
            }
            if (fds[0].revents) {
                const ssize_t r = ::read(out_r.fd, buf, sizeof buf);
                if (r < 0) {
                    if (errno == EINTR || errno == EAGAIN)
                        continue;
                    throw OsError(errno, "read");
                }
                if (r == 0) {
                    out_r.reset();
                    break;
                }
                splitter.feed(buf, static_cast<std::size_t>(r), on_line);
            }
        }
        in_w.reset();
        splitter.finish(on_line);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever happened, the child is reaped before we return or fail.
    out_r.reset();
    in_w.reset();
    const int code = wait_for(pid);
    if (failure)
        std::rethrow_exception(failure);

    CmdResult result;
    result.argv = argv;
    result.returncode = code;
    result.output = std::move(output);
    return result;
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
    const auto path = get_env("PATH");
    return lookup(cmd, path ? &*path : nullptr);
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

}  // namespace

std::string _sanitize_for_tui(std::string_view line) {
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

// ---- home and configuration root ----------------------------------------------------------

std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

fs::path home_dir() {
    if (auto home = get_env("HOME"))
        return fs::path(*home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    // Never fall back to "/": the path guard would then accept every absolute path.
    throw InstallerError("Could not determine the home directory");
}

fs::path config_root() {
    if (auto xdg = get_env("XDG_CONFIG_HOME")) {
        if (xdg->empty())
            return fs::current_path();
        return fs::path(*xdg);
    }
    return home_dir() / ".config";
}

}  // namespace velmora::utils
