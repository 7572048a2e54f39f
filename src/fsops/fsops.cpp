#include "fsops/fsops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/environment.hpp"
#include "base/errors.hpp"
#include "base/shared_inodes.hpp"
#include "base/unique_fd.hpp"

namespace velmora::fsops {

namespace {

using Fd = UniqueFd;

// Owns a directory stream, so that it is closed also when an exception leaves the reading loop.
struct Dir {
    DIR* d = nullptr;
    ~Dir() {
        if (d)
            ::closedir(d);
    }
};

// The default argument is evaluated at each call site, so it picks up errno as the failed call
// left it. Where another call comes in between, the caller saves errno first and passes it.
[[noreturn]] void fail(const fs::path& p, int err = errno) {
    throw OsError(err, p);
}

// The next entry of an open directory other than "." and "..", or nullptr at its end; a
// read error fails for `path`.
const dirent* next_entry(DIR* d, const fs::path& path) {
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be zero before each call.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno)
                fail(path);
            return nullptr;
        }
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            return e;
    }
}

// Copies all bytes from in to out: copy_file_range first (in-kernel, reflinks where the
// file system can), then sendfile, then plain read/write for whatever refuses both.
// `src()` and `dst()` name the files in an error (only then built). `size`, when known
// (the source's size as its fstat gave it), ends the copy once that much is copied instead
// of asking again for the end of the file.
template <class SrcPath, class DstPath>
void copy_content(int in, int out, const SrcPath& src, const DstPath& dst, off_t size = -1) {
    bool try_cfr = true, try_sendfile = true;
    off_t copied = 0;
    std::size_t chunk = 1u << 30;
    for (;;) {
        ssize_t n = -1;
        if (try_cfr) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM || errno == EBADF)) {
                try_cfr = false;
                continue;
            }
        } else if (try_sendfile) {
            n = ::sendfile(out, in, nullptr, chunk);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                try_sendfile = false;
                continue;
            }
        } else {
            char buf[1 << 16];
            n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(src());
            if (n == 0)
                return;
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    fail(dst());
                done += w;
            }
            continue;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(dst());
        }
        if (n == 0)
            return;
        copied += n;
        if (copied == size)
            return;
    }
}

void set_times(const fs::path& p, const struct stat& st, bool follow) {
    if (follow)
        shared_inodes::detach(p);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, p.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        fail(p);
}

struct stat lstat_or_throw(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        fail(p);
    return st;
}

void make_dir(const fs::path& p, bool exist_ok) {
    if (::mkdir(p.c_str(), 0777) == 0)
        return;
    const int err = errno;
    // EEXIST also comes for a plain file of that name, so only a directory, or a link to one, is
    // accepted as existing.
    if (err == EEXIST && exist_ok && fsops::is_dir(p))
        return;
    fail(p, err);
}

void copy_file_impl(const fs::path& src, const fs::path& dst, bool fresh_dst);

// Hard-links `d` to the regular file `s`; false when the file system or the file's owner
// refuses a link (the caller copies instead).
bool link_file(const fs::path& s, const fs::path& d) {
    // A file the copy could not read fails here, as the copy would, before any change.
    if (::access(s.c_str(), R_OK) != 0)
        fail(s);
    if (::link(s.c_str(), d.c_str()) == 0)
        return true;
    const int err = errno;
    if (err == EXDEV || err == EPERM || err == EMLINK || err == EACCES || err == ENOTSUP ||
        err == EOPNOTSUPP)
        return false;
    fail(d, err);
}

void copy_tree_into(const fs::path& src, const fs::path& dst, const CopyTreeOptions& options) {
    make_dir(dst, options.dirs_exist_ok);
    for (const std::string& name : list_dir(src)) {
        const fs::path s = src / name;
        const fs::path d = dst / name;
        struct stat st = lstat_or_throw(s);
        if (S_ISLNK(st.st_mode)) {
            if (options.keep_symlinks) {
                // When merging, an existing file or link is replaced, never written through.
                if (options.dirs_exist_ok && fsops::lexists(d) &&
                    !(fsops::is_dir(d) && !fsops::is_symlink(d)))
                    fsops::remove_file(d);
                make_symlink(read_link(s), d);
                set_times(d, st, false);
                continue;
            }
            if (::stat(s.c_str(), &st) != 0)
                fail(s);
        }
        if (S_ISDIR(st.st_mode)) {
            copy_tree_into(s, d, options);
        } else if (S_ISREG(st.st_mode)) {
            if (options.dirs_exist_ok && fsops::is_symlink(d))
                fsops::remove_file(d);
            if (options.link_files && !options.dirs_exist_ok && link_file(s, d))
                continue;
            copy_file_impl(s, d, !options.dirs_exist_ok);
        }
        // Sockets, pipes and devices carry no configuration; they are not copied.
    }
    // Directory times last: filling the directory changed them.
    copy_metadata(src, dst);
}

// How many directories of the chain being removed stay open at once. Deeper ones are
// reopened through ".." when the walk climbs back, so a chain of any depth costs no more
// descriptors than this (and no stack: the walk is a loop).
constexpr std::size_t kOpenLevels = 32;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// One directory of the chain from the top of the tree to the one being emptied.
struct Level {
    std::string name;  // in its parent (empty for the top)
    dev_t dev = 0;
    ino_t ino = 0;
    DirPtr dir;  // null while closed to save descriptors
};

// The path of the innermost level, for messages only (it may be longer than PATH_MAX).
fs::path level_path(const fs::path& top, const std::vector<Level>& chain) {
    fs::path p = top;
    for (std::size_t i = 1; i < chain.size(); ++i) p /= chain[i].name;
    return p;
}

// Fails for the entry `name` of the innermost level (the level itself when empty) with
// `err`, taken before the path is built.
[[noreturn]] void fail_in(const fs::path& top, const std::vector<Level>& chain,
                          std::string_view name = {}, int err = errno) {
    fs::path p = level_path(top, chain);
    if (!name.empty())
        p /= name;
    fail(p, err);
}

// Takes ownership of the directory descriptor `fd` and opens it for reading; `path()`
// names it in an error (only then built: a deep chain's path is long).
template <class PathFn>
Level open_level(int fd, std::string name, const PathFn& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail(path(), err);
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        fail(path(), err);
    }
    return Level{std::move(name), st.st_dev, st.st_ino, DirPtr(d)};
}

// Owner's read, write and search permission on the directory open as `fd`, for a tree
// of our own whose copy kept a read-only mode; false when it cannot be given.
bool make_writable(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
           ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

bool denied(int err) {
    return err == EACCES || err == EPERM;
}

// unlinkat, once more after making the directory writable when `own` allows.
int unlink_in(int dir_fd, const char* name, int flags, bool own) {
    int rc = ::unlinkat(dir_fd, name, flags);
    if (rc != 0 && own && denied(errno) && make_writable(dir_fd))
        rc = ::unlinkat(dir_fd, name, flags);
    return rc;
}

// Opens the subdirectory `name` (never a link), once more after giving its owner access
// when `own` allows.
int open_subdir(int dir_fd, const char* name, bool own) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir_fd, name, kFlags);
    if (fd < 0 && own && denied(errno) &&
        ::fchmodat(dir_fd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
        fd = ::openat(dir_fd, name, kFlags);
    return fd;
}

// Empties the directory open as `top_fd` (its path `top` names it in errors), never
// following a link: only names under directories opened with O_NOFOLLOW are removed.
// `own`: the tree is ours (a temporary copy), so read-only directories in it are made
// writable to empty them.
void empty_tree(int top_fd, const fs::path& top, bool own) {
    const int fd0 = ::fcntl(top_fd, F_DUPFD_CLOEXEC, 0);
    if (fd0 < 0)
        fail(top);
    std::vector<Level> chain;
    chain.push_back(open_level(fd0, {}, [&] { return top; }));
    for (;;) {
        DIR* const here = chain.back().dir.get();
        const int here_fd = ::dirfd(here);
        if (const dirent* e = next_entry(here, top)) {
            bool is_directory = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(here_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    fail_in(top, chain, e->d_name);
                is_directory = S_ISDIR(st.st_mode);
            }
            if (!is_directory) {
                if (unlink_in(here_fd, e->d_name, 0, own) != 0)
                    fail_in(top, chain, e->d_name);
                continue;
            }
            std::string name = e->d_name;
            const int fd = open_subdir(here_fd, name.c_str(), own);
            if (fd < 0)
                fail_in(top, chain, name);
            Level child = open_level(fd, name, [&] { return level_path(top, chain) / name; });
            if (chain.size() >= kOpenLevels)
                chain[chain.size() - kOpenLevels].dir.reset();
            chain.push_back(std::move(child));
            continue;
        }
        // This directory is empty: climb to its parent and remove it there.
        if (chain.size() == 1)
            return;
        Level done = std::move(chain.back());
        chain.pop_back();
        Level& parent = chain.back();
        if (!parent.dir) {
            const int fd =
                ::openat(::dirfd(done.dir.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                fail_in(top, chain);
            Level again = open_level(fd, parent.name, [&] { return level_path(top, chain); });
            // Moved away meanwhile: ".." is no longer the directory we came down from.
            if (again.dev != parent.dev || again.ino != parent.ino)
                fail_in(top, chain, {}, ESTALE);
            parent.dir = std::move(again.dir);
        }
        done.dir.reset();
        if (unlink_in(::dirfd(parent.dir.get()), done.name.c_str(), AT_REMOVEDIR, own) != 0)
            fail_in(top, chain, done.name);
    }
}

}  // namespace

// ---- queries ------------------------------------------------------------------------------

std::optional<struct stat> stat_of(const fs::path& p, bool follow) {
    struct stat st {};
    const int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (rc != 0)
        return std::nullopt;
    return st;
}

bool exists(const fs::path& p) {
    return stat_of(p, true).has_value();
}
bool lexists(const fs::path& p) {
    return stat_of(p, false).has_value();
}
bool is_dir(const fs::path& p) {
    const auto st = stat_of(p, true);
    return st && S_ISDIR(st->st_mode);
}
bool is_file(const fs::path& p) {
    const auto st = stat_of(p, true);
    return st && S_ISREG(st->st_mode);
}
bool is_symlink(const fs::path& p) {
    const auto st = stat_of(p, false);
    return st && S_ISLNK(st->st_mode);
}

std::optional<long long> mtime_ns(const fs::path& p) {
    const auto st = stat_of(p, true);
    if (!st)
        return std::nullopt;
    return mtime_ns(*st);
}

std::vector<std::string> list_dir(const fs::path& dir) {
    Dir d;
    d.d = ::opendir(dir.c_str());
    if (!d.d)
        fail(dir);
    std::vector<std::string> names;
    while (const dirent* e = next_entry(d.d, dir)) names.emplace_back(e->d_name);
    return names;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // fnmatch needs null-terminated strings, which a string_view does not promise. With flags 0 a
    // '*' also matches a leading dot, so "*.conf" matches ".x.conf".
    const std::string p(pattern), n(name);
    return ::fnmatch(p.c_str(), n.c_str(), 0) == 0;
}

// ---- copies ----------------------------------------------------------------------------------

namespace {

// `fresh_dst`: the destination directory was just created by us, so dst cannot be the
// source and the same-file check (one more stat per file) is skipped.
void copy_file_impl(const fs::path& src, const fs::path& dst, bool fresh_dst) {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        fail(src);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        fail(src);
    if (S_ISDIR(st.st_mode))
        fail(src, EISDIR);
    // Truncating a file onto itself would destroy it.
    if (const auto ds = fresh_dst ? std::nullopt : stat_of(dst, true);
        ds && ds->st_dev == st.st_dev && ds->st_ino == st.st_ino)
        throw OsError(EINVAL, dst, "source and destination are the same file: " + dst.string());
    if (!fresh_dst)
        shared_inodes::detach(dst);
    Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.fd < 0)
        fail(dst);
    copy_content(
        in.fd, out.fd, [&] { return src; }, [&] { return dst; }, st.st_size);
    if (::fchmod(out.fd, st.st_mode & 07777) != 0)
        fail(dst);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.fd, times) != 0)
        fail(dst);
    if (::close(out.release()) != 0)
        fail(dst);
}

}  // namespace

namespace {

// True when creating with `mode` under the umask `mask` (-1: unknown) gives exactly `mode`
// (no umask bit in it, no set-id or sticky bit, which creation may drop).
bool created_exactly(mode_t mode, int mask) {
    return mask >= 0 && (mode & 07000) == 0 && (mode & static_cast<mode_t>(mask)) == 0;
}

// How many directory levels the copy walks through open descriptors (two each: the
// source and the copy); below that depth it goes on by paths, so a chain of any depth
// costs no more descriptors than this.
constexpr std::size_t kCopyOpenLevels = 32;

struct ListedEntry {
    std::string name;
    unsigned char type;
};

// Fails with ENAMETOOLONG for `dir/name` when that path is longer than the system can
// name: the copy keeps the limits of the copy by paths, whatever way it walks.
void check_length(const fs::path& dir, const char* name) {
    if (dir.native().size() + 1 + std::strlen(name) >= PATH_MAX)
        fail(dir / name, ENAMETOOLONG);
}

// Copies the directory open as `src_fd` (taken over; its path `src`) into the new, empty
// directory open as `dst_fd` (its path `dst`), every entry looked at and made by its name
// in its open directory. `depth`: levels above this one walked the same way; `made_mode`:
// the mode the copy was made with, when exactly that (else -1); `mask`: the umask.
void copy_tree_at(int src_fd, const fs::path& src, int dst_fd, const fs::path& dst,
                  const CopyTreeOptions& options, std::size_t depth, int made_mode, int mask) {
    DIR* listing = ::fdopendir(src_fd);
    if (!listing) {
        const int err = errno;
        ::close(src_fd);
        fail(src, err);
    }
    const DirPtr dir(listing);
    const int sfd = ::dirfd(listing);
    std::vector<ListedEntry> entries;
    while (const dirent* e = next_entry(listing, src)) entries.push_back({e->d_name, e->d_type});
    for (const ListedEntry& entry : entries) {
        const char* name = entry.name.c_str();
        check_length(src, name);
        check_length(dst, name);
        struct stat st {};
        if (::fstatat(sfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(src / name);
        if (S_ISLNK(st.st_mode)) {
            if (options.keep_symlinks) {
                std::string target(256, '\0');
                for (;;) {
                    const ssize_t n = ::readlinkat(sfd, name, target.data(), target.size());
                    if (n < 0)
                        fail(src / name);
                    if (static_cast<std::size_t>(n) < target.size()) {
                        target.resize(static_cast<std::size_t>(n));
                        break;
                    }
                    target.resize(target.size() * 2);
                }
                if (::symlinkat(target.c_str(), dst_fd, name) != 0)
                    fail(dst / name);
                const timespec times[2] = {st.st_atim, st.st_mtim};
                if (::utimensat(dst_fd, name, times, AT_SYMLINK_NOFOLLOW) != 0)
                    fail(dst / name);
                continue;
            }
            if (::fstatat(sfd, name, &st, 0) != 0)
                fail(src / name);
        }
        if (S_ISDIR(st.st_mode)) {
            const fs::path s = src / name;
            const fs::path d = dst / name;
            if (depth + 1 >= kCopyOpenLevels) {
                copy_tree_into(s, d, options);
                continue;
            }
            // Made with its final mode when that leaves its owner free to fill it.
            const mode_t mode = st.st_mode & 07777;
            const bool exact = created_exactly(mode, mask) && (mode & S_IRWXU) == S_IRWXU;
            if (::mkdirat(dst_fd, name, exact ? mode : S_IRWXU) != 0)
                fail(d);
            const Fd child(::openat(dst_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd < 0)
                fail(d);
            const int child_src = ::openat(sfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child_src < 0)
                fail(s);
            copy_tree_at(child_src, s, child.fd, d, options, depth + 1,
                         exact ? static_cast<int>(mode) : -1, mask);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;  // sockets, pipes and devices carry no configuration
        if (options.link_files) {
            // A file the copy could not read fails here, as the copy would, before any change
            // (asked of the kernel only when the owner's read bit does not settle it).
            static const uid_t uid = ::getuid();  // never changes: the program is not set-id
            const bool own_readable = st.st_uid == uid && (st.st_mode & S_IRUSR);
            if (!own_readable && ::faccessat(sfd, name, R_OK, 0) != 0)
                fail(src / name);
            if (::linkat(sfd, name, dst_fd, name, 0) == 0)
                continue;
            const int err = errno;
            if (err != EXDEV && err != EPERM && err != EMLINK && err != EACCES && err != ENOTSUP &&
                err != EOPNOTSUPP)
                fail(dst / name, err);
        }
        const Fd in(open_to_read_at(sfd, name));
        if (in.fd < 0)
            fail(src / name);
        struct stat ist {};
        if (::fstat(in.fd, &ist) != 0)
            fail(src / name);
        if (S_ISDIR(ist.st_mode))
            fail(src / name, EISDIR);
        // Made with its final mode, so no chmod follows unless the umask takes some of it.
        Fd out(create_file_at(dst_fd, name, ist.st_mode, mask));
        if (out.fd < 0)
            fail(dst / name);
        copy_content(
            in.fd, out.fd, [&] { return src / name; }, [&] { return dst / name; }, ist.st_size);
        const timespec times[2] = {ist.st_atim, ist.st_mtim};
        if (::futimens(out.fd, times) != 0)
            fail(dst / name);
        if (::close(out.release()) != 0)
            fail(dst / name);
    }
    // Mode and times last: filling the directory changed them.
    struct stat st {};
    if (::fstat(sfd, &st) != 0)
        fail(src);
    const mode_t mode = st.st_mode & 07777;
    if (static_cast<int>(mode) != made_mode && ::fchmod(dst_fd, mode) != 0)
        fail(dst);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(dst_fd, times) != 0)
        fail(dst);
}

}  // namespace

void copy_file_with_metadata(const fs::path& src, const fs::path& dst) {
    copy_file_impl(src, dst, false);
}

void copy_metadata(const fs::path& src, const fs::path& dst) {
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0)
        fail(src);
    shared_inodes::detach(dst);
    if (::chmod(dst.c_str(), st.st_mode & 07777) != 0)
        fail(dst);
    set_times(dst, st, true);
}

void copy_tree(const fs::path& src, const fs::path& dst, CopyTreeOptions options) {
    if (!fsops::is_dir(src))
        fail(src, fsops::lexists(src) ? ENOTDIR : ENOENT);
    // A merge into an existing tree goes by paths: it replaces and overwrites entries.
    if (options.dirs_exist_ok) {
        copy_tree_into(src, dst, options);
        return;
    }
    make_dir(dst, false);
    const Fd out(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.fd < 0)
        fail(dst);
    const int in = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (in < 0)
        fail(src);
    copy_tree_at(in, src, out.fd, dst, options, 0, -1, current_umask());
}

// ---- removal and the rest --------------------------------------------------------------

namespace {

void remove_tree_impl(const fs::path& p, bool own) {
    const struct stat st = lstat_or_throw(p);
    // Never follow a link: removing "through" it would empty the link's target.
    if (!S_ISDIR(st.st_mode))
        throw OsError(ENOTDIR, p);
    {
        const Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0)
            fail(p);
        empty_tree(fd.fd, p, own);
    }
    if (::rmdir(p.c_str()) != 0)
        fail(p);
}

}  // namespace

void remove_tree(const fs::path& p) {
    remove_tree_impl(p, false);
}

void remove_file(const fs::path& p) {
    if (::unlink(p.c_str()) != 0)
        fail(p);
}

void remove_any(const fs::path& p) {
    // Links are not followed here, so a link to a directory goes to remove_file and its target
    // stays untouched.
    const auto st = stat_of(p, false);
    if (!st)
        return;
    if (S_ISDIR(st->st_mode))
        remove_tree(p);
    else
        fsops::remove_file(p);
}

void rename(const fs::path& from, const fs::path& to) {
    // An existing file at `to` is replaced in one step. Nothing is copied, so a move to another
    // file system fails with EXDEV; errors name `from` even when `to` is the cause.
    if (::rename(from.c_str(), to.c_str()) != 0)
        fail(from);
}

void make_dirs(const fs::path& p) {
    if (p.empty() || fsops::is_dir(p))
        return;
    fs::path partial;
    // For "/a/b" partial grows from "/" to "/a" to "/a/b". The root is not created, and the empty
    // last part of a path that ends in a slash is skipped.
    for (const auto& part : p) {
        partial /= part;
        if (part == "/" || part.empty())
            continue;
        // Creating comes first and checking second, so a directory that another process makes at
        // the same moment is no error.
        if (::mkdir(partial.c_str(), 0777) == 0)
            continue;
        const int err = errno;
        if (err == EEXIST && fsops::is_dir(partial))
            continue;
        // A file in the middle of the path: nothing can be created below it.
        if (err == EEXIST && partial != p)
            fail(p, ENOTDIR);
        fail(partial, err);
    }
}

void make_symlink(const fs::path& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0)
        fail(link);
}

std::string read_link(const fs::path& p) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0)
            fail(p);
        // readlink cuts a long target without notice, so a result that fills the buffer may be
        // incomplete: with 256 bytes, n = 255 is whole, while n = 256 leads to another try with
        // 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

void chmod(const fs::path& p, mode_t mode) {
    shared_inodes::detach(p);
    if (::chmod(p.c_str(), mode) != 0)
        fail(p);
}

void add_exec_bits(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        fail(p);
    // A mode of 0644 becomes 0755; bits that are already set stay.
    chmod(p, (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
}

fs::path resolve(const fs::path& p) {
    fs::path abs = p;
    if (!p.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec)
            throw OsError(ec.value(), p);
        abs = cwd / p;
    }
    // Components still to walk, consumed from the back (so the front is at the end).
    std::vector<std::string> todo;
    // Each part is inserted at the front, so "/a/b/c" becomes {"c", "b", "a"} and back() is the
    // next component to walk.
    for (const auto& part : abs.relative_path()) todo.insert(todo.begin(), part.string());
    std::vector<std::string> done;  // resolved components below "/"
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".")
            continue;
        // Dropping the last component works because links in `done` have already been replaced by
        // their targets. At the root ".." stays at the root.
        if (part == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        std::string current = "/";
        for (const auto& d : done) current += d + "/";
        current += part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // The count runs over the whole walk, so the 41st link ends it with ELOOP; a link that
            // points to itself is stopped this way.
            if (++links > 40)
                throw OsError(ELOOP, p);
            const fs::path target(read_link(current));
            if (target.is_absolute())
                done.clear();
            std::vector<std::string> parts;
            for (const auto& t : target.relative_path()) parts.push_back(t.string());
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
            continue;
        }
        // Missing (or unreadable) components are kept as written.
        done.push_back(std::move(part));
    }
    fs::path out = "/";
    for (const auto& d : done) out /= d;
    return out;
}

// ---- temporary directories ------------------------------------------------------------------

fs::path temp_root() {
    const auto tmp = environment::variable("TMPDIR");
    return (tmp && !tmp->empty()) ? fs::path(*tmp) : fs::path("/tmp");
}

TempDir::TempDir(std::string_view prefix, const fs::path& base) {
    // mkdtemp replaces the six X in place, so it needs a writable string, and path_ can be taken
    // only after it has succeeded.
    std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        fail(tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    remove();
}

std::optional<std::string> TempDir::remove() noexcept {
    if (path_.empty())
        return std::nullopt;
    try {
        if (fsops::lexists(path_))
            remove_tree_impl(path_, true);  // all ours, whatever modes the copy kept
        return std::nullopt;
    } catch (const OsError& e) {
        // The failing entry may lie far deeper than a path can name: then the cause alone.
        if (e.path().native().size() < PATH_MAX)
            return std::string(e.what());
        return std::string(std::strerror(e.error_code()));
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

int current_umask() {
    const Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return -1;
    char buf[4096];
    const ssize_t n = ::read(fd.fd, buf, sizeof buf - 1);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "\nUmask:");
    if (!at)
        return -1;
    char* end = nullptr;
    const long mask = std::strtol(at + 7, &end, 8);
    return end == at + 7 || mask < 0 || mask > 0777 ? -1 : static_cast<int>(mask);
}

int open_to_read_at(int dirfd, const char* name, int flags) {
    flags |= O_RDONLY | O_CLOEXEC;
    const int fd = ::openat(dirfd, name, flags | O_NOATIME);
    // O_NOATIME is refused for a file of another user.
    return fd >= 0 || errno != EPERM ? fd : ::openat(dirfd, name, flags);
}

int create_file_at(int dirfd, const char* name, mode_t mode, int mask) {
    mode &= 07777;
    const bool exact = created_exactly(mode, mask);
    const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            exact ? mode : S_IRUSR | S_IWUSR);
    if (fd >= 0 && !exact && ::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(dirfd, name, 0);
        errno = err;
        return -1;
    }
    return fd;
}

bool read_full(int fd, char* buf, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes makes no progress; treating it as an error keeps the loop from
        // running forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace velmora::fsops
