#pragma once
// File primitives of the engine: in-process copies (copy_file_range, no process per file),
// tree removal, listing in directory order, shell wildcards, temporary directories.
// Every failure throws velmora::OsError (errno + path).
// Call these qualified (fsops::exists(p)): with a std::filesystem::path argument,
// argument-dependent lookup also finds std::filesystem's namesakes (exists, is_symlink,
// rename…) and an unqualified call is ambiguous.
#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fsops {

namespace fs = std::filesystem;

// --- queries (never throw) ---------------------------------------------------
bool exists(const fs::path& p);   // links followed: a dangling link is absent
bool lexists(const fs::path& p);  // the entry itself, links not followed
bool is_dir(const fs::path& p);   // links followed
bool is_file(const fs::path& p);  // regular file, links followed
bool is_symlink(const fs::path& p);
std::optional<struct stat> stat_of(const fs::path& p, bool follow = true);
// Modification time in nanoseconds (links followed); nullopt when missing.
std::optional<long long> mtime_ns(const fs::path& p);
// The modification time of `st` in nanoseconds.
inline long long mtime_ns(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Entry names of a directory in the order the directory yields them (no "." / "..").
std::vector<std::string> list_dir(const fs::path& dir);
// Shell wildcard match of one name (fnmatch, case-sensitive, no FNM_PERIOD).
bool wildcard_match(std::string_view pattern, std::string_view name);

// --- copies -------------------------------------------------------------------
// Copies a file's content (links followed), then its mode bits and times.
// `dst` may be an existing file (overwritten) or a new name.
void copy_file_with_metadata(const fs::path& src, const fs::path& dst);
// Copies mode bits and access/modification times from src to dst (links followed).
void copy_metadata(const fs::path& src, const fs::path& dst);

struct CopyTreeOptions {
    bool keep_symlinks = true;   // recreate links as links; false copies their targets
    bool dirs_exist_ok = false;  // merge into an existing dst instead of failing
    // Regular files become hard links to the source's (a copy where the file system refuses
    // a link). Only for a tree registered as a shared_inodes::LinkedTree, whose writes then
    // never reach the source.
    bool link_files = false;
};
// Copies the tree at `src` to `dst` with mode bits and times of every directory and file.
// Fails with EEXIST when dst exists and !dirs_exist_ok.
void copy_tree(const fs::path& src, const fs::path& dst, CopyTreeOptions options = {});

// --- removal and the rest -----------------------------------------------------
// Removes a directory tree, of any depth, through directory descriptors (no path is
// built, so no name is too long). A link (even to a directory) is refused with ENOTDIR,
// and no link inside is ever followed. Throws on the first failure.
void remove_tree(const fs::path& p);
// Removes a file or link (not a directory).
void remove_file(const fs::path& p);
// Removes whatever is there: a tree for a real directory, else the entry itself.
// Missing is fine.
void remove_any(const fs::path& p);
void rename(const fs::path& from, const fs::path& to);
void make_dirs(const fs::path& p);  // like mkdir -p; existing is fine
void make_symlink(const fs::path& target, const fs::path& link);
std::string read_link(const fs::path& p);
void chmod(const fs::path& p, mode_t mode);
// Adds S_IXUSR|S_IXGRP|S_IXOTH to the current mode (links followed).
void add_exec_bits(const fs::path& p);

// Resolves links and "."/".." as far as the path exists, appending the missing rest
// as written (like realpath without requiring existence). Relative paths are made
// absolute against the working directory. Throws OsError on a link loop.
fs::path resolve(const fs::path& p);

// $TMPDIR when set and not empty, else /tmp.
fs::path temp_root();

// A temporary directory "<base>/<prefix>XXXXXX" (base: temp_root()), removed when the
// object is destroyed (silently: callers that can report a failure call remove() first).
// Everything in it is the program's own: read-only directories a copy put there are made
// writable to remove them.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix, const fs::path& base = temp_root());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // Removes the directory now (idempotent; never throws). Returns why it could not be
    // removed, when it could not.
    std::optional<std::string> remove() noexcept;

  private:
    fs::path path_;
};

// The process's umask, read without changing it (/proc/self/status); -1 when the kernel
// does not tell.
int current_umask();
// Creates the new file `name` in the directory open as `dirfd` (never an existing one),
// open for writing, with exactly `mode`: made with it, and a chmod follows only when the
// umask `mask` (current_umask(), read once for many files; -1: unknown) takes some of it.
// Returns the descriptor, or -1 with errno set.
int create_file_at(int dirfd, const char* name, mode_t mode, int mask);

// Opens `name` in the directory open as `dirfd` for reading, with `flags` added, without
// updating its access time where the file is the user's own (a read of a checkout then
// dirties no inode); as a plain open otherwise. Returns the descriptor, or -1 with errno set.
int open_to_read_at(int dirfd, const char* name, int flags = 0);

// Writes all of `text` to `fd`, again after EINTR and short writes; false on an error.
bool write_all(int fd, std::string_view text);
// Reads into `buf` until it holds `size` bytes or the file ends, again after EINTR and short
// reads; `got` is how many it holds. False on an error.
bool read_full(int fd, char* buf, std::size_t size, std::size_t& got);

}  // namespace velmora::fsops
