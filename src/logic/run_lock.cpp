#include "logic/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/state_safety.hpp"
#include "os/utils.hpp"
#include "text/whitespace.hpp"

namespace velmora::run_lock {

namespace {

// The process id the holder wrote (the first line), or "unknown" while it has not written
// one yet.
std::string holder_of(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string line = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    line = text::trim(line.substr(0, line.find('\n')));
    return line.empty() ? "unknown" : line;
}

[[noreturn]] void refuse(int fd, const std::string& message) {
    ::close(fd);
    throw InstallerError(message);
}

// Opens the lock file without following a link and without truncating anything: an entry
// that is not a regular file of this user's with this one name is refused, never written.
int open_lock(const fs::path& file) {
    if (const auto problem = state_safety::file_problem(file))
        throw InstallerError(*problem);
    // Close-on-exec: a program the run starts must not keep the lock alive after us.
    // Non-blocking: a named pipe put there between the check and the open never hangs us.
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (const auto problem = state_safety::file_problem(file))
            throw InstallerError(*problem);
        throw OsError(err, file);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw OsError(err, file);
    }
    if (!S_ISREG(st.st_mode))
        refuse(fd, state_safety::file_problem(file).value_or(
                       file.string() + " is not a regular file; move it away and run the "
                                       "installer again. Nothing was changed."));
    if (st.st_uid != ::geteuid() || st.st_nlink != 1)
        refuse(fd, fmt::format("{} is not the installer's own lock file ({}); move it away and "
                               "run the installer again. Nothing was changed.",
                               file.string(),
                               st.st_uid != ::geteuid() ? "it belongs to another user"
                                                        : "it has other names, hard links"));
    return fd;
}

}  // namespace

fs::path state_dir(Host& host) {
    return host.state_dir() / "velmora_tui";
}

fs::path lock_file(const fs::path& state) {
    return state / "run.lock";
}

RunLock::RunLock(const fs::path& file) {
    fsops::make_dirs(file.parent_path());
    fd_ = open_lock(file);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR)
            continue;
        const std::string holder = holder_of(fd_);
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            throw InstallerError(
                fmt::format("Another installer run is in progress (process {}). Nothing was "
                            "changed; start again when that run has finished.",
                            holder));
        throw OsError(err, file);
    }
    // Written over the start, never truncated: padded to a fixed width, so a longer id an
    // earlier holder wrote is covered whole (the reader takes the first line).
    // (A process id has at most 7 digits: pid_max is at most 2^22.)
    const std::string pid = fmt::format("{:<10}\n", ::getpid());
    if (const ssize_t n = ::pwrite(fd_, pid.data(), pid.size(), 0);
        n != static_cast<ssize_t>(pid.size())) {
        const int err = n < 0 ? errno : EIO;
        ::close(fd_);
        fd_ = -1;
        throw OsError(err, file);
    }
}

RunLock::~RunLock() {
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock
}

}  // namespace velmora::run_lock
