/*
 * Reads whole files and writes text back through POSIX descriptors, turning a failed call's errno
 * into OsError. Configuration text passes through the raw reader, then UTF-8 decoding, then
 * line-ending normalisation; writing does not restore the original line endings.
 */
#include "text/files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/errors.hpp"
#include "base/shared_inodes.hpp"
#include "text/utf8.hpp"

namespace velmora::text {

namespace {

// Closes on every way out of a scope, throws included. A copy would close the same descriptor
// twice, so keep one owner; -1 means nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        throw OsError(errno, path);
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, path);
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

std::string read_config_file(const std::filesystem::path& path) {
    const std::string text = decode_utf8_lossy(read_file_bytes(path));
    std::string out;
    out.reserve(text.size());
    // "a\r\nb\rc" becomes "a\nb\nc": the extra step skips the LF of a CR LF pair, which would
    // otherwise give a blank line.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void write_config_file(const std::filesystem::path& path, std::string_view text) {
    // Truncating the existing inode keeps its mode, owner and any hard links (but never
    // those of a staged file linked to the checkout: that one gets its own inode first).
    shared_inodes::detach(path);
    Fd f{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (f.fd < 0 && errno == ENOENT)
        f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0)
        throw OsError(errno, path);
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text: 6 of 10 bytes leaves 4 for the next round.
        const ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, path);
        }
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand because close can report a write error, which the destructor would drop.
    // Clearing the field first prevents a second close.
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0)
        throw OsError(errno, path);
}

}  // namespace velmora::text
