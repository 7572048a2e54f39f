#include "fsops/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velmora::fsops {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Listings are read straight into one buffer for the whole walk (a directory is listed
// whole before any of its subdirectories): no DIR stream, so no fstat and fcntl calls per
// directory as fdopendir makes them.
constexpr std::size_t kListing = 32 * 1024;

// Walks the directory open as `fd` (taken over), whose path relative to the root is
// `prefix` (empty or ending in '/'; restored on return). `dirs`: directories are told too.
bool walk_dir(int fd, std::string& prefix, bool dirs, char* listing,
              const std::function<bool(const WalkEntry&)>& fn) {
    FdCloser closer{fd};
    std::vector<std::string> subdirs;
    std::string rel;
    // A read error ends the listing, as it ends readdir.
    for (ssize_t n; (n = ::getdents64(fd, listing, kListing)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(listing + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;  // gone meanwhile
                type = static_cast<unsigned char>(IFTODT(st.st_mode));
            }
            rel.assign(prefix).append(name);
            if (type == DT_DIR) {
                subdirs.emplace_back(name);
                if (!dirs)
                    continue;
            }
            if (!fn(WalkEntry{fd, name, prefix, rel, type}))
                return false;
        }
    }
    const std::size_t keep = prefix.size();
    for (const std::string& sub : subdirs) {
        const int child =
            ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        prefix.append(sub).push_back('/');
        const bool go_on = walk_dir(child, prefix, dirs, listing, fn);
        prefix.resize(keep);
        if (!go_on)
            return false;
    }
    return true;
}

bool walk_from(const std::filesystem::path& root, bool dirs,
               const std::function<bool(const WalkEntry&)>& fn) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string prefix;
    // Aligned for the records getdents64 puts into it.
    const auto listing =
        std::make_unique_for_overwrite<std::uint64_t[]>(kListing / sizeof(std::uint64_t));
    return walk_dir(fd, prefix, dirs, reinterpret_cast<char*>(listing.get()), fn);
}

}  // namespace

bool walk_files(const std::filesystem::path& root,
                const std::function<bool(const WalkEntry&)>& fn) {
    return walk_from(root, false, fn);
}

bool walk_entries(const std::filesystem::path& root,
                  const std::function<bool(const WalkEntry&)>& fn) {
    return walk_from(root, true, fn);
}

}  // namespace velmora::fsops
