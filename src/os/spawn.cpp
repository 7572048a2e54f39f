#include "os/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>

#include "base/errors.hpp"

namespace velmora::utils {

namespace {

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

// Empty PATH entries are skipped rather than taken as the working directory.
}  // namespace

std::optional<std::string> lookup_program(std::string_view cmd, const std::string* path_var) {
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

namespace {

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
// A line that reaches MAX_LINE_BYTES is handed on at once, cut at a character boundary and
// marked, and the rest of it is skipped up to its line feed.
class LineSplitter {
  public:
    template <class F>
    void feed(const char* data, std::size_t n, F&& on_line) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] != '\n')
                continue;
            if (!skipping_) {
                append(data + start, i - start, on_line);
                if (!skipping_)
                    on_line(std::string_view(partial_));
            }
            partial_.clear();
            skipping_ = false;
            start = i + 1;
        }
        if (!skipping_)
            append(data + start, n - start, on_line);
    }
    template <class F>
    void finish(F&& on_line) {
        if (!partial_.empty() && !skipping_)
            on_line(std::string_view(partial_));
        partial_.clear();
        skipping_ = false;
    }

  private:
    template <class F>
    void append(const char* data, std::size_t n, F&& on_line) {
        const std::size_t room = MAX_LINE_BYTES - partial_.size();
        if (n < room) {
            partial_.append(data, n);
            return;
        }
        partial_.append(data, room);
        // Never end inside a UTF-8 sequence: drop a trailing incomplete one.
        std::size_t cut = partial_.size();
        std::size_t back = 0;
        while (back < 3 && cut > back &&
               (static_cast<unsigned char>(partial_[cut - 1 - back]) & 0xC0) == 0x80)
            ++back;
        if (cut > back) {
            const auto lead = static_cast<unsigned char>(partial_[cut - 1 - back]);
            const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (len > back + 1)
                cut -= back + 1;
        }
        partial_.resize(cut);
        partial_ += LINE_CUT_MARK;
        on_line(std::string_view(partial_));
        partial_.clear();
        skipping_ = true;
    }

    std::string partial_;
    bool skipping_ = false;
};

thread_local CancelToken* tl_current_token = nullptr;

// How long a cancelled child may take to end after SIGTERM before SIGKILL, and how long
// its process group may then hold the output pipe open before we stop reading.
constexpr std::chrono::milliseconds kTermGrace{500};
constexpr std::chrono::milliseconds kKillGrace{500};
// How long what a child left running may keep its output pipe open once the child itself
// has exited (its last words are still read meanwhile) before its process group is stopped.
constexpr std::chrono::milliseconds kExitGrace{500};
// Without a process descriptor, how often we look whether the child has exited.
constexpr int kExitCheckMs = 100;

// A descriptor that becomes readable when the process exits; -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether the child has exited, leaving it to be reaped (its process group id stays taken
// until then, so signalling the group can never reach a stranger).
bool has_exited(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;  // nothing to wait for: gone already
    }
    return info.si_pid == pid;
}

const std::string* path_of(const std::vector<std::string>& env, std::string& storage) {
    for (const std::string& entry : env) {
        if (entry.rfind("PATH=", 0) == 0) {
            storage = entry.substr(5);
            return &storage;
        }
    }
    return nullptr;
}

}  // namespace

// ---- cancellation --------------------------------------------------------------------------

CancelToken::CancelToken() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw OsError(errno, "pipe");
    read_end_.fd = fds[0];
    write_end_.fd = fds[1];
}

void CancelToken::cancel() {
    if (cancelled_.exchange(true))
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t w = ::write(write_end_.fd, &byte, 1);
}

CancelScope::CancelScope(CancelToken& token) : previous_(tl_current_token) {
    tl_current_token = &token;
}

CancelScope::~CancelScope() {
    tl_current_token = previous_;
}

CancelToken* CancelScope::current() {
    return tl_current_token;
}

// ---- the spawning core ---------------------------------------------------------------------

namespace {

// A started child: its process id and our ends of its pipes. The child runs in a process
// group of its own whose id is its pid.
struct Child {
    pid_t pid = -1;
    UniqueFd out_r;    // its standard output and error
    UniqueFd in_w;     // its standard input, when it is fed
    UniqueFd exit_fd;  // readable once it has exited; -1 where the kernel has none
};

// A name with a slash is started as given, so posix_spawn reports why it cannot run
// (EACCES for a file without execute permission); a bare name is searched for.
std::string resolve_program(const SpawnRequest& request) {
    const std::string& name = request.argv[0];
    std::string path_storage;
    const auto program = name.find('/') != std::string::npos
                             ? std::optional<std::string>(name)
                             : lookup_program(name, path_of(request.env, path_storage));
    if (!program)
        throw OsError(ENOENT, name);
    return *program;
}

void check_workdir(const std::filesystem::path& cwd) {
    struct stat st {};
    if (::stat(cwd.c_str(), &st) != 0)
        throw OsError(errno, cwd);
    if (!S_ISDIR(st.st_mode))
        throw OsError(ENOTDIR, cwd);
    if (::access(cwd.c_str(), X_OK) != 0)
        throw OsError(errno, cwd);
}

// Checks the request, starts the program and hands back our ends of its pipes.
Child start_child(const SpawnRequest& request) {
    const std::vector<std::string>& argv = request.argv;
    if (argv.empty())
        throw OsError(ENOENT, "", "run_cmd: empty argument vector");
    const bool has_input = request.input.has_value() && !request.input->empty();
    const std::string program = resolve_program(request);
    if (request.cwd)
        check_workdir(*request.cwd);

    std::vector<char*> envp;
    envp.reserve(request.env.size() + 1);
    for (const std::string& s : request.env) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Close-on-exec pipes: children started concurrently by other threads never inherit
    // our ends.
    int out_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0)
        throw OsError(errno, "pipe");
    UniqueFd out_r(out_fds[0]), out_w(out_fds[1]);
    UniqueFd in_r, in_w;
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
    if (request.cwd)
        posix_spawn_file_actions_addchdir_np(&fa.fa, request.cwd->c_str());

    // The child starts with no blocked signals and default handling of the signals a
    // terminal program typically changes, in a session of its own: it has no controlling
    // terminal, so nothing it starts (ssh asking for a passphrase, say) can reach the
    // keyboard or the screen of the interface, and its process group can be stopped whole.
    // sudo is the exception: its cached authentication belongs to the terminal session, so
    // in a session of its own every call would forget the password just validated. It only
    // gets a process group of its own; it is always run with -n or -S, so it never prompts.
    const bool keeps_session = std::filesystem::path(argv[0]).filename() == "sudo";
    SpawnAttr attr;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGWINCH, SIGTSTP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr.attr, &empty);
    posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    posix_spawnattr_setpgroup(&attr.attr, 0);
    posix_spawnattr_setflags(&attr.attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                 (keeps_session ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID));

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, args.data(), envp.data());
    if (rc != 0)
        throw OsError(rc, program);
    return Child{pid, UniqueFd(out_r.release()), UniqueFd(in_w.release()),
                 UniqueFd(open_pidfd(pid))};
}

// Services a started child until its output ends: feeds its input, hands on its lines,
// watches its exit and the cancel token, and stops its process group when it is cancelled
// or when what it left running holds the output past the grace.
class Pump {
  public:
    Pump(Child& child, CancelToken* token) : child_(child), token_(token) {}

    // Throws what reading or polling fails with; the caller still reaps the child.
    void run(const SpawnRequest& request, const std::function<void(std::string_view)>& on_line);

    bool cancelled() const { return cancelled_; }
    // SIGTERM sent and the child ended within its grace: the rest of its group must go too.
    bool terminating() const { return stop_ == Stop::terminating; }

  private:
    using Clock = std::chrono::steady_clock;
    // Once cancelled, or once the child has exited while something it left behind still
    // holds the pipe: SIGTERM sent to the group (terminating), then SIGKILL after its grace
    // (killing), each phase ending at `deadline_`. Exited: the child is gone and what is
    // left in the pipe is read until `deadline_`.
    enum class Stop { running, exited, terminating, killing };

    struct PollSet {
        pollfd fds[4];
        nfds_t n = 0;
        int in_slot = -1, cancel_slot = -1, exit_slot = -1;
    };

    PollSet poll_set() const;
    int timeout_ms() const;
    void child_exited();
    // Nothing became ready before the deadline: the next stopping phase. False once even
    // SIGKILL left the pipe held (something outside the group holds it): stop reading.
    bool escalate();
    void on_cancel();
    void feed_input();

    Child& child_;
    CancelToken* const token_;
    Stop stop_ = Stop::running;
    bool cancelled_ = false;
    // What the child left running held the pipe past the grace; `escaped_`: even stopping
    // its process group did not free it (a daemon in a session of its own).
    bool held_ = false, escaped_ = false;
    Clock::time_point deadline_{};
    std::string_view pending_;
};

Pump::PollSet Pump::poll_set() const {
    PollSet set;
    set.fds[set.n++] = {child_.out_r.fd, POLLIN, 0};
    if (child_.in_w.fd >= 0) {
        set.in_slot = static_cast<int>(set.n);
        set.fds[set.n++] = {child_.in_w.fd, POLLOUT, 0};
    }
    if (token_ && !cancelled_) {
        set.cancel_slot = static_cast<int>(set.n);
        set.fds[set.n++] = {token_->wake_fd(), POLLIN, 0};
    }
    if (stop_ == Stop::running && child_.exit_fd.fd >= 0) {
        set.exit_slot = static_cast<int>(set.n);
        set.fds[set.n++] = {child_.exit_fd.fd, POLLIN, 0};
    }
    return set;
}

int Pump::timeout_ms() const {
    if (stop_ != Stop::running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }
    return child_.exit_fd.fd < 0 ? kExitCheckMs : -1;
}

void Pump::child_exited() {
    stop_ = Stop::exited;
    deadline_ = Clock::now() + kExitGrace;
    child_.exit_fd.reset();
}

bool Pump::escalate() {
    if (stop_ == Stop::exited) {
        // The child is gone, but what it left running keeps the pipe open.
        held_ = true;
        ::kill(-child_.pid, SIGTERM);
        stop_ = Stop::terminating;
        deadline_ = Clock::now() + kTermGrace;
        return true;
    }
    if (stop_ == Stop::terminating) {
        ::kill(-child_.pid, SIGKILL);
        stop_ = Stop::killing;
        deadline_ = Clock::now() + kKillGrace;
        return true;
    }
    escaped_ = true;
    return false;
}

void Pump::on_cancel() {
    cancelled_ = true;
    if (stop_ == Stop::running || stop_ == Stop::exited) {
        stop_ = Stop::terminating;
        ::kill(-child_.pid, SIGTERM);
        deadline_ = Clock::now() + kTermGrace;
    }
    child_.in_w.reset();
}

void Pump::feed_input() {
    const ssize_t w = ::write(child_.in_w.fd, pending_.data(), pending_.size());
    if (w >= 0) {
        pending_.remove_prefix(static_cast<std::size_t>(w));
        if (pending_.empty())
            child_.in_w.reset();  // end of input for the child
    } else if (errno != EAGAIN && errno != EINTR) {
        child_.in_w.reset();  // EPIPE and the like: the child does not want it
    }
}

void Pump::run(const SpawnRequest& request, const std::function<void(std::string_view)>& on_line) {
    LineSplitter splitter;
    std::optional<SigpipeGuard> guard;
    if (child_.in_w.fd >= 0) {
        guard.emplace();
        ::fcntl(child_.in_w.fd, F_SETFL, ::fcntl(child_.in_w.fd, F_GETFL) | O_NONBLOCK);
        pending_ = *request.input;
    }
    // Input, output, the child's exit and the cancel token are serviced together, so a
    // child that writes a lot before reading its input can never deadlock against us.
    char buf[65536];
    while (child_.out_r.fd >= 0) {
        PollSet set = poll_set();
        const int ready = ::poll(set.fds, set.n, timeout_ms());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, "poll");
        }
        if (stop_ == Stop::running && ready == 0 && child_.exit_fd.fd < 0) {
            if (has_exited(child_.pid))
                child_exited();
            continue;
        }
        if (stop_ != Stop::running && ready == 0) {
            if (escalate())
                continue;
            break;
        }
        if (set.cancel_slot >= 0 && set.fds[set.cancel_slot].revents) {
            on_cancel();
            continue;
        }
        if (set.exit_slot >= 0 && set.fds[set.exit_slot].revents)
            child_exited();
        if (set.in_slot >= 0 && set.fds[set.in_slot].revents)
            feed_input();
        if (set.fds[0].revents) {
            const ssize_t r = ::read(child_.out_r.fd, buf, sizeof buf);
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                throw OsError(errno, "read");
            }
            if (r == 0) {
                child_.out_r.reset();
                break;
            }
            if (!cancelled_)
                splitter.feed(buf, static_cast<std::size_t>(r), on_line);
        }
    }
    child_.in_w.reset();
    if (!cancelled_) {
        splitter.finish(on_line);
        if (held_ && request.on_note) {
            request.on_note("[NOTE] " + request.argv[0] +
                            " left a background process holding its output; " +
                            (escaped_ ? "stopped reading it" : "stopped it"));
        }
    }
}

// Whatever happened, the child is reaped before spawn_lines returns or fails.
int reap(Child& child, bool terminating) {
    child.out_r.reset();
    child.in_w.reset();
    if (terminating) {
        // Ended by SIGTERM within its grace: the rest of its group goes too.
        ::kill(-child.pid, SIGKILL);
    }
    return wait_for(child.pid);
}

}  // namespace

int spawn_lines(const SpawnRequest& request, const std::function<void(std::string_view)>& on_line) {
    CancelToken* const token = tl_current_token;
    if (token && token->cancelled())
        throw CommandCancelled();
    Child child = start_child(request);
    Pump pump(child, token);
    std::exception_ptr failure;
    try {
        pump.run(request, on_line);
    } catch (...) {
        failure = std::current_exception();
        // Never wait forever for a child we no longer read from.
        ::kill(-child.pid, SIGKILL);
    }
    const int code = reap(child, pump.terminating());
    if (failure)
        std::rethrow_exception(failure);
    if (pump.cancelled())
        throw CommandCancelled();
    return code;
}

}  // namespace velmora::utils
