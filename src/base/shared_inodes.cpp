/*
 * Keeps a list of directory trees whose files may be hard links and gives such a file its own
 * inode before it is changed. LinkedTree puts its root on the list and takes it off again; detach
 * consults the list and, on a match, swaps in a copy. One mutex guards the list, while an atomic
 * count lets detach return early without locking.
 */
#include "base/shared_inodes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/unique_fd.hpp"

namespace velmora::shared_inodes {

namespace fs = std::filesystem;

namespace {

std::mutex roots_mutex;
std::vector<std::string> roots;  // resolved, each ending in '/'
std::atomic<int> root_count{0};

std::string resolved(const fs::path& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf))
        throw OsError(errno, p);
    return buf;
}

bool inside_a_root(const std::string& file) {
    const std::lock_guard lock(roots_mutex);
    // The closing '/' of a root keeps "/tmp/stage/" from matching a file in "/tmp/stage2".
    return std::any_of(roots.begin(), roots.end(),
                       [&](const std::string& r) { return file.starts_with(r); });
}

void copy_bytes(int in, int out, const fs::path& src, const fs::path& dst) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw OsError(errno, src);
        if (n == 0)
            return;
        // write may take fewer bytes than asked, so the rest is offered again.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                throw OsError(errno, dst);
            done += w;
        }
    }
}

}  // namespace

LinkedTree::LinkedTree(const fs::path& root) : root_(resolved(root) + "/") {
    const std::lock_guard lock(roots_mutex);
    roots.push_back(root_.string());
    ++root_count;
}

LinkedTree::~LinkedTree() {
    const std::lock_guard lock(roots_mutex);
    // Erases a single entry, so a second object for the same root keeps it registered.
    if (const auto it = std::find(roots.begin(), roots.end(), root_.string()); it != roots.end())
        roots.erase(it);
    --root_count;
}

void detach(const fs::path& path) {
    if (root_count.load() == 0)
        return;
    struct stat st {};
    // A path that cannot be examined, such as one not created yet, is left alone without an error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return;
    const std::string file = resolved(path);
    if (!inside_a_root(file))
        return;
    const fs::path real(file);
    // In the same directory, because rename cannot cross file systems.
    std::string tmpl = (real.parent_path() / ".velmora-own-XXXXXX").string();
    UniqueFd out(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (out.fd < 0)
        throw OsError(errno, tmpl);
    const fs::path copy(tmpl);
    try {
        UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd < 0)
            throw OsError(errno, real);
        copy_bytes(in.fd, out.fd, real, copy);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // Set after the bytes, since writing changes the modification time.
        if (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::futimens(out.fd, times) != 0)
            throw OsError(errno, copy);
        // Closed by hand, as the destructor would drop an error from close.
        if (::close(out.release()) != 0)
            throw OsError(errno, copy);
        if (::rename(copy.c_str(), real.c_str()) != 0)
            throw OsError(errno, real);
    } catch (...) {
        ::unlink(copy.c_str());
        throw;
    }
}

}  // namespace velmora::shared_inodes
