// The orchestrator's frame: the repository root, the run's log file and its tee, and the
// two operations that run commands with root rights through sudo.
#include "logic/orchestrator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <memory>
#include <mutex>
#include <utility>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/run_lock.hpp"
#include "os/utils.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;

namespace {

// `sudo -n …` failed for lack of authentication (or the command itself ended with 1,
// which sudo's own status cannot be told apart from).
bool auth_failed(const utils::CmdResult& result) {
    std::string lower = result.output;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find("password is required") != std::string::npos || result.returncode == 1;
}

// Overwrites a secret before its memory is released.
void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// `sudo -v -S` with the password on standard input only (never in argv, the environment
// or a log line: the echo shows just the stdin marker). Our copies of the password are
// wiped afterwards. True on exit status 0.
bool validate_password(Host& host, std::string& password, const LogFn& log) {
    utils::RunOptions options;
    options.log = log;
    options.input_text.emplace();
    options.input_text->reserve(password.size() + 1);
    options.input_text->append(password).push_back('\n');
    wipe(password);
    bool ok = host.run({"sudo", "-v", "-S"}, options).returncode == 0;
    wipe(*options.input_text);
    return ok;
}

// Appends one line to the file, opened and closed for this message alone.
// Returns 0 or the errno of the failing call.
int append_line(const fs::path& path, const std::string& message) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    std::string line = message + "\n";
    std::size_t done = 0;
    int err = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

}  // namespace

InstallerOrchestrator::InstallerOrchestrator(Host& host)
    : repo_root(_detect_repo_root()), host(&host) {}

InstallerOrchestrator::InstallerOrchestrator(Host& host, fs::path root)
    : repo_root(std::move(root)), host(&host) {}

RunContext InstallerOrchestrator::_context(const InstallConfig& config,
                                           RunCallbacks callbacks) const {
    RunContext run = context_on(*host, run_lock::state_dir(*host), std::move(callbacks));
    run.config = config;
    run.paths.repo_root = repo_root;
    run.cancel = cancel;
    return run;
}

fs::path InstallerOrchestrator::_detect_repo_root() {
    fs::path start;
    try {
        start = fs::canonical(fs::current_path());
    } catch (const fs::filesystem_error& e) {
        // A working directory removed under us: report it like any other OS failure.
        throw OsError(e.code().value(), e.path1());
    }
    for (fs::path dir = start;; dir = dir.parent_path()) {
        if (fsops::is_dir(dir / "config") && fsops::is_dir(dir / "scripts"))
            return dir;
        if (dir == dir.parent_path())
            break;
    }
    return start;
}

void InstallerOrchestrator::_assert_repo_root() const {
    if (!fsops::is_dir(repo_root / "config"))
        throw InstallerError("Expected repo root with config/: " + repo_root.string());
}

fs::path InstallerOrchestrator::_copy_logs_dir() const {
    fs::path dir = repo_root / "Copy-Logs";
    fsops::make_dirs(dir);
    return dir;
}

fs::path InstallerOrchestrator::_log_file_path(std::string_view prefix) const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y-%m-%d_%H%M%S", &local);
    std::string name = prefix == "update" ? "update-" + std::string(ts) + "_git.log"
                                          : "install-" + std::string(ts) + "_dotfiles.log";
    return _copy_logs_dir() / name;
}

LogSink InstallerOrchestrator::create_log_sink(std::string_view prefix, LogFn ui_log) const {
    fs::path path = _log_file_path(prefix);
    fsops::make_dirs(path.parent_path());
    // Like `touch`: create it empty when missing, keep an existing file's content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        throw OsError(errno, path);
    if (::futimens(fd, nullptr) != 0) {
        int err = errno;
        ::close(fd);
        throw OsError(err, path);
    }
    ::close(fd);

    // The screen always gets the message first. A file that can no longer be appended to
    // (disk full, directory removed, rights changed) must not end the run nor hide its
    // way back: the first failure is reported once on screen, then the file is left alone.
    struct State {
        std::mutex mutex;
        bool failed = false;
    };
    auto state = std::make_shared<State>();
    // Every message is cleaned first, once, whatever its source (an error naming a file,
    // git's stash and summary lines, a child's output), so neither the screen nor a `cat`
    // of the log file ever runs an escape sequence that came from outside. A screen that
    // cleans itself is handed the cleaned line past its own cleaning.
    LogFn show = ui_log;
    if (const auto* screen = ui_log.target<utils::CleaningSink>())
        show = screen->write;
    LogFn tee = utils::CleaningSink{[show = std::move(show), ui_log = std::move(ui_log), path,
                                     state](const std::string& clean) {
        log_to(show, clean);
        std::lock_guard lock(state->mutex);
        if (state->failed)
            return;
        if (int err = append_line(path, clean); err != 0) {
            state->failed = true;
            log_to(ui_log, "[WARN] Could not write to log file " + path.string() + ": " +
                               std::strerror(err));
        }
    }};
    return LogSink{std::move(tee), std::move(path)};
}

bool InstallerOrchestrator::_pre_authenticate_sudo(const LogFn& log,
                                                   const PromptPasswordFn& prompt_password) {
    if (!sudo_allowed) {
        log_to(log, "[NOTE] Sudo skipped: this run makes no privileged changes.");
        return false;
    }
    utils::RunOptions options;
    options.log = log;
    utils::CmdResult first = host->run({"sudo", "-n", "true"}, options);
    if (first.returncode == 0)
        return true;
    if (!auth_failed(first))
        return false;
    if (!prompt_password) {
        log_to(log, "[NOTE] Sudo authentication required for system changes.");
        return false;
    }
    log_to(log, "[NOTE] Sudo authentication required. Please enter your password.");
    for (;;) {
        std::optional<std::string> password =
            prompt_password("Enter sudo password (or Esc to skip):");
        if (!password || password->empty()) {
            log_to(log, "[NOTE] Sudo authentication skipped.");
            return false;
        }
        if (validate_password(*host, *password, log)) {
            log_to(log, "[OK] Sudo authentication successful.");
            return true;
        }
        log_to(log, "[WARN] Authentication failed. Please try again.");
    }
}

bool InstallerOrchestrator::_run_sudo_cmd(const std::vector<std::string>& argv, const LogFn& log,
                                          const PromptPasswordFn& prompt_password,
                                          const std::string& description) {
    if (!sudo_allowed) {
        log_to(log, "[NOTE] Skipped without sudo: " +
                        (description.empty() ? utils::fmt_cmd(argv) : description));
        return false;
    }
    std::vector<std::string> full = {"sudo", "-n"};
    full.insert(full.end(), argv.begin(), argv.end());
    utils::RunOptions options;
    options.log = log;

    utils::CmdResult first = host->run(full, options);
    if (first.returncode == 0)
        return true;
    if (!auth_failed(first))
        return false;

    if (prompt_password) {
        if (!_sudo_warned)
            log_to(log, "[NOTE] Sudo authentication required for this step.");
        for (;;) {
            std::optional<std::string> password =
                prompt_password("Enter sudo password to proceed (or Esc to skip):");
            if (!password || password->empty())
                break;
            if (validate_password(*host, *password, log))
                return host->run(full, options).returncode == 0;
            log_to(log, "[WARN] Authentication failed. Please try again.");
        }
    }

    if (!_sudo_warned) {
        log_to(log,
               "[NOTE] Some system changes require passwordless sudo or a password. Skipping this "
               "step.");
        _sudo_warned = true;
    }
    if (!description.empty())
        log_to(log, "[NOTE] Skipped (auth failed): " + description);
    return false;
}

}  // namespace velmora::orchestrator
