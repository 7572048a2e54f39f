/*
 * Reads files through a raw descriptor in chunks of up to 64 KiB, throwing OsError when an open or
 * read fails. The line reader keeps its unread bytes in buffer_ from pos_ onward; next() looks
 * there for a line feed and calls fill() for more when it finds none. The whole-file reader shares
 * only the open and read helpers and keeps no state between calls.
 */
#include "fsops/bounded_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.hpp"

namespace velmora::fsops {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

int open_nofollow(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw OsError(errno, file);
    return fd;
}

// One read(2) of up to `size` bytes into `out`, retried on EINTR; 0 at the end.
std::size_t read_some(int fd, char* out, std::size_t size, const std::filesystem::path& file) {
    for (;;) {
        const ssize_t n = ::read(fd, out, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw OsError(errno, file);
    }
}

}  // namespace

BoundedLineReader::BoundedLineReader(const std::filesystem::path& file, std::size_t max_line)
    : file_(file), fd_(open_nofollow(file)), max_line_(max_line) {}

bool BoundedLineReader::fill() {
    if (eof_)
        return false;
    // Only the unread part is kept: the buffer never holds more than one bounded line
    // plus one chunk.
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    const std::size_t n = read_some(fd_.fd, buffer_.data() + old, kChunk, file_);
    buffer_.resize(old + n);
    if (n == 0)
        eof_ = true;
    return n > 0;
}

BoundedLineReader::Got BoundedLineReader::next(std::string& line) {
    line.clear();
    std::size_t scanned = pos_;
    for (;;) {
        const void* nl = std::memchr(buffer_.data() + scanned, '\n', buffer_.size() - scanned);
        if (nl) {
            const std::size_t end =
                static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
            ++number_;
            // A complete line can still be too long, since one chunk may bring it in whole. With
            // max_line_ 10 and pos_ 0, a line feed at index 10 passes and one at 11 does not.
            if (end - pos_ > max_line_) {
                pos_ = end + 1;
                return Got::too_long;
            }
            line.assign(buffer_, pos_, end - pos_);
            pos_ = end + 1;
            return Got::line;
        }
        // Exactly max_line_ bytes are not too long yet: the next byte may be the line feed.
        if (buffer_.size() - pos_ > max_line_) {
            // Too long already: read past the rest of it, keeping nothing.
            ++number_;
            buffer_.clear();
            pos_ = 0;
            for (;;) {
                if (!fill())
                    return Got::too_long;
                if (const void* at = std::memchr(buffer_.data(), '\n', buffer_.size())) {
                    pos_ =
                        static_cast<std::size_t>(static_cast<const char*>(at) - buffer_.data()) + 1;
                    return Got::too_long;
                }
                buffer_.clear();
            }
        }
        // Taken before fill(), which may reset pos_ to 0.
        const std::size_t have = buffer_.size() - pos_;
        if (!fill()) {
            // A file ending in a line feed gives no extra empty line.
            if (have == 0)
                return Got::end;
            ++number_;  // a last line without its line feed
            line.assign(buffer_, pos_, have);
            pos_ = buffer_.size();
            return Got::line;
        }
        // With pos_ 100 and 150 bytes buffered, have is 50 and the search resumes at index 50, so
        // old bytes are not searched twice.
        scanned = pos_ + have;  // fill() moved the unread part to the front
    }
}

std::optional<std::string> read_bounded_file(const std::filesystem::path& file,
                                             std::size_t max_bytes) {
    UniqueFd fd(open_nofollow(file));
    std::string text;
    char buf[kChunk];
    for (;;) {
        const std::size_t n = read_some(fd.fd, buf, sizeof buf, file);
        if (n == 0)
            return text;
        // Tested before appending, so text never outgrows max_bytes; a file of exactly that size
        // passes.
        if (text.size() + n > max_bytes)
            return std::nullopt;
        text.append(buf, n);
    }
}

}  // namespace velmora::fsops
