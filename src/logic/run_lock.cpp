/*
 * Builds the state paths and guards a run with flock on one file. The constructor opens the file,
 * tries the lock without waiting and, once it holds it, writes its process id; a competing process
 * reads that id through holder_of for its message. The destructor closes the descriptor, and the
 * file itself stays on disk.
 */
#include "logic/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "errors.hpp"
#include "fsops/fsops.hpp"
#include "text/whitespace.hpp"
#include "utils.hpp"

namespace velmora::run_lock {

namespace {

// The process id the holder wrote, or "unknown" while it has not written one yet.
std::string holder_of(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    const std::string pid = n > 0 ? text::trim(std::string(buf, static_cast<std::size_t>(n))) : "";
    return pid.empty() ? "unknown" : pid;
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
    // Close-on-exec: a program the run starts must not keep the lock alive after us.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw OsError(errno, file);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because holder_of and close can overwrite errno before it is tested.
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
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Done only under the lock, so a holder's id is not erased. Without the truncation, "99"
    // written over "12345" would leave "45" on a second line.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
        const int err = errno;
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
