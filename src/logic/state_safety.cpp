#include "logic/state_safety.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "base/unique_fd.hpp"
#include "fsops/fsops.hpp"
#include "logic/path_safety.hpp"

namespace velmora::state_safety {

namespace {

// The installer's own entries of the state directory, by the kind each must be. None may be
// a link. Those a run cannot do without must also be of their kind; the manifest and the
// reviews are a run's extras (a run that cannot write them warns and goes on), so only a
// link in their place is refused.
constexpr const char* kDirectories[] = {"runs", "saved", "backups", "base"};
constexpr const char* kFiles[] = {"run.lock", "pending-restore"};
constexpr const char* kExtras[] = {"manifests", "reviews", "manifest.json"};

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a file";
}

std::string link_message(const fs::path& p) {
    return fmt::format(
        "{} is a symbolic link, and the installer never reaches its state through a link; move "
        "the link away and run the installer again. Nothing was changed.",
        p.string());
}

std::string not_a_directory(const fs::path& p) {
    return fmt::format(
        "{} is not a directory; move it away and run the installer again. Nothing was changed.",
        p.string());
}

// Resolves `p` as far as it exists; a link loop on the way is refused in plain words.
fs::path resolved(const fs::path& p) {
    try {
        return fsops::resolve(p);
    } catch (const OsError& e) {
        if (e.error_code() != ELOOP)
            throw;
        throw InstallerError(
            fmt::format("{} is a symbolic link that leads back to itself (a link loop); remove or "
                        "fix that link and run the installer again. Nothing was changed.",
                        p.string()));
    }
}

}  // namespace

std::optional<std::string> file_problem(const fs::path& file) {
    const auto st = fsops::stat_of(file, false);
    if (!st || S_ISREG(st->st_mode))
        return std::nullopt;
    if (S_ISLNK(st->st_mode))
        return link_message(file);
    return fmt::format(
        "{} is not a regular file (it is {}); move it away and run the installer again. Nothing "
        "was changed.",
        file.string(), kind_of(st->st_mode));
}

void check_state_dir(const fs::path& state, const fs::path& home) {
    const fs::path dir = state.is_absolute() ? state : fs::absolute(state);
    // The directory itself a link, wherever it leads: state is never reached through one.
    if (const auto st = fsops::stat_of(dir, false); st && S_ISLNK(st->st_mode))
        throw InstallerError(link_message(dir));
    // Where it really is (links of its components resolved) must be inside HOME.
    const fs::path real = resolved(dir);
    try {
        path_safety::assert_safe_path(real, resolved(home));
    } catch (const path_safety::UnsafePathError&) {
        throw path_safety::UnsafePathError(fmt::format(
            "Refusing to operate outside $HOME: {} is the installer's state directory; keep it in "
            "your home (set XDG_STATE_HOME there, or unset it) and run the installer again. "
            "Nothing was changed.",
            real.string()));
    }
    // Every component that is there must be a directory, or the first write fails with a
    // bare "File exists" / "Not a directory".
    fs::path prefix;
    for (const fs::path& part : dir) {
        prefix /= part;
        const auto st = fsops::stat_of(prefix, true);
        if (!st)
            break;
        if (!S_ISDIR(st->st_mode))
            throw InstallerError(not_a_directory(prefix));
    }
    if (!fsops::is_dir(dir))
        return;  // made by the run's first write, empty
    for (const char* name : kDirectories) {
        const fs::path p = dir / name;
        const auto st = fsops::stat_of(p, false);
        if (!st)
            continue;
        if (S_ISLNK(st->st_mode))
            throw InstallerError(link_message(p));
        if (!S_ISDIR(st->st_mode))
            throw InstallerError(not_a_directory(p));
    }
    for (const char* name : kFiles)
        if (const auto problem = file_problem(dir / name))
            throw InstallerError(*problem);
    for (const char* name : kExtras)
        if (fsops::is_symlink(dir / name))
            throw InstallerError(link_message(dir / name));
}

int create_fresh(const fs::path& file, mode_t mode) {
    // The name is ours: whatever stands there (a temporary a killed run left, a link) goes,
    // as an entry; unlink never follows a link.
    ::unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST)
            if (const auto problem = file_problem(file))
                throw InstallerError(*problem);
        throw OsError(err, file);
    }
    return fd;
}

void replace_file_with(const fs::path& file, const std::function<bool(int fd)>& write) {
    const fs::path tmp =
        file.parent_path() / fmt::format(".{}.tmp-{}", file.filename().string(), ::getpid());
    UniqueFd fd(create_fresh(tmp));
    bool written = false;
    try {
        written = write(fd.fd);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    if (!written || ::close(fd.release()) != 0) {
        const int err = errno ? errno : EIO;
        ::unlink(tmp.c_str());
        throw OsError(err, tmp);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (const auto problem = file_problem(file))
            throw InstallerError(*problem);
        throw OsError(err, file);
    }
}

void replace_file(const fs::path& file, std::string_view text) {
    replace_file_with(file, [&](int fd) { return fsops::write_all(fd, text); });
}

std::optional<std::string> read_small(const fs::path& file, std::size_t limit) {
    // Non-blocking: a named pipe planted there must not hang the run before fstat sees it.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > limit)
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > limit)
            return std::nullopt;
    }
    return text;
}

}  // namespace velmora::state_safety
