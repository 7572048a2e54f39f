#pragma once
// A file descriptor owned by one scope: closed when dropped or reset, unless released.
#include <unistd.h>

namespace velmora {

struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Gives up ownership (for a close whose result matters) and returns the descriptor.
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace velmora
