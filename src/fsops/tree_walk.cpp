#include "fsops/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora::fsops {

namespace {

struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
};

// Walks the directory open as `fd` (taken over), whose path relative to the root is
// `prefix` (empty or ending in '/'; restored on return). `dirs`: directories are told too.
bool walk_dir(int fd, std::string& prefix, bool dirs,
              const std::function<bool(const WalkEntry&)>& fn) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;  // unreadable: skipped
    }
    DirCloser closer{dir};
    const int dfd = ::dirfd(dir);
    std::vector<std::string> subdirs;
    std::string rel;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        rel.assign(prefix).append(name);
        if (type == DT_DIR) {
            subdirs.emplace_back(name);
            if (!dirs)
                continue;
        }
        if (!fn(WalkEntry{dfd, name, prefix, rel, type}))
            return false;
    }
    const std::size_t keep = prefix.size();
    for (const std::string& sub : subdirs) {
        const int child =
            ::openat(dfd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        prefix.append(sub).push_back('/');
        const bool go_on = walk_dir(child, prefix, dirs, fn);
        prefix.resize(keep);
        if (!go_on)
            return false;
    }
    return true;
}

}  // namespace

namespace {

bool walk_from(const std::filesystem::path& root, bool dirs,
               const std::function<bool(const WalkEntry&)>& fn) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string prefix;
    return walk_dir(fd, prefix, dirs, fn);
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
