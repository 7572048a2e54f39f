#pragma once
// A chain of directories far deeper than any path can name (each level made through the
// descriptor of the one above it), for tests of what must cope with such a tree.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::testing {

// Makes `depth` nested directories named `name` under the existing directory `base`;
// `at_level(dir_fd, level)` (level 1 is the outermost) may add entries to each.
inline void make_deep_chain(const std::filesystem::path& base, int depth,
                            const std::string& name = "d",
                            const std::function<void(int, int)>& at_level = {}) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << base;
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << "level " << level;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << "level " << level;
        fd = next;
        if (at_level)
            at_level(fd, level);
    }
    ::close(fd);
}

// Writes a small file `name` in the directory open as `dir_fd`.
inline void write_at(int dir_fd, const char* name, const std::string& content) {
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// Lowers the soft limit of open descriptors to `soft` for the scope (1024 is the usual
// default; this machine's may be higher), so that what would hold one descriptor per level
// of a deep tree fails here as it would on a user's machine.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft = 1024) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lowered = old_;
        if (lowered.rlim_cur > soft)
            lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit old_{};
};

}  // namespace velmora::testing
