/*
 * Writes many contents into one file with a sorted index behind them, and looks contents up in
 * such a file again. Reading starts with the constructor's check of head and trailer; a lookup
 * then bisects the index on disk, and the entry it gives is used to read the content and hash it
 * again. Writing gathers contents in a buffer while the index stays in memory, and finish() sorts
 * it, appends it and renames the file. A content must pass fits() before it is added, and a writer
 * is done once finish() has been called.
 */
#include "logic/base_pack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fsops/fsops.hpp"

namespace velmora::base_pack {

namespace {

constexpr char kMagic[] = "VBPACK1\n";
constexpr char kEndMagic[] = "VBPKEND\n";
constexpr std::size_t kFlushAt = 128 << 10;

void put_le(char* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The cast to unsigned char matters: a byte of 0x80 or more in a signed char would otherwise
// spread ones over the bytes already gathered in v.
std::uint64_t get_le(const char* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
    return v;
}

// The highest byte comes first, so comparing such bytes from the left orders them as the numbers
// themselves.
void put_be(char* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * (7 - i))) & 0xff);
}

std::uint64_t get_be(const char* in) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
    return v;
}

// The hash's 16 bytes in the order manifest::Hash compares them.
void put_hash(char* out, const manifest::Hash& h) {
    const manifest::Digest d = h.digest();
    put_be(out, d.high);
    put_be(out + 8, d.low);
}

manifest::Hash get_hash(const char* in) {
    return manifest::Digest{get_be(in), get_be(in + 8)};
}

// Reads exactly n bytes or fails: an end of file before that counts as a failure. pread leaves the
// descriptor's position alone, so the const methods of Reader can use one descriptor in any order.
bool pread_all(int fd, char* out, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

manifest::Hash hash_of(std::string_view bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return manifest::Digest{h.high64, h.low64};
}

// O_NONBLOCK keeps the open from waiting when the name belongs to a FIFO; the fstat then turns
// down whatever is not a regular file. An early return leaves _valid false, on which find(),
// content() and each() give nothing.
Reader::Reader(int dirfd, const char* name)
    : _fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st {};
    if (_fd.fd < 0 || ::fstat(_fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A file under 32 bytes cannot hold both head and trailer, and size - kTrailer below would
    // wrap around for one under 24.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < kHeader + kTrailer)
        return;
    char head[kHeader], tail[kTrailer];
    if (!pread_all(_fd.fd, head, sizeof head, 0) ||
        !pread_all(_fd.fd, tail, sizeof tail, size - kTrailer) ||
        std::memcmp(head, kMagic, kHeader) != 0 || std::memcmp(tail + 16, kEndMagic, 8) != 0)
        return;
    // For one content of 100 bytes the index starts at 108, its record ends at 140 and the file at
    // 164: 164 - 24 - 108 leaves 32 bytes, room for one record, and 108 + 32 meets the trailer
    // exactly.
    const std::uint64_t index = get_le(tail), count = get_le(tail + 8);
    // Each bound checked before it is used in a sum, so no forged number overflows one.
    if (index < kHeader || index > size - kTrailer || count > (size - kTrailer - index) / kRecord ||
        index + count * kRecord != size - kTrailer)
        return;
    _index = index;
    _count = count;
    _valid = true;
}

// Reads n records starting at record `first`; the caller keeps first + n within _count. One bad
// record fails the whole chunk, and `out` may then hold the records before it.
bool Reader::read_chunk(std::uint64_t first, std::uint64_t n, std::vector<Ref>& out) const {
    out.clear();
    std::string bytes(static_cast<std::size_t>(n * kRecord), '\0');
    if (!pread_all(_fd.fd, bytes.data(), bytes.size(), _index + first * kRecord))
        return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        const char* r = bytes.data() + i * kRecord;
        Ref ref{get_hash(r), get_le(r + 16), get_le(r + 24)};
        // A place outside the contents names nothing.
        if (ref.offset < kHeader || ref.offset > _index || ref.size > _index - ref.offset ||
            ref.size > kMaxContent)
            return false;
        out.push_back(ref);
    }
    return true;
}

// Bisects the index with one 32-byte read a step, so a lookup among 1000 entries takes about ten
// reads and keeps no index in memory. Nothing is returned both for an absent hash and for a failed
// read.
std::optional<Ref> Reader::find(const manifest::Hash& hash) const {
    if (!_valid)
        return std::nullopt;
    std::uint64_t lo = 0, hi = _count;
    std::vector<Ref> one;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (!read_chunk(mid, 1, one))
            return std::nullopt;
        if (one[0].hash == hash)
            return one[0];
        if (one[0].hash < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

std::optional<std::string> Reader::content(const Ref& ref) const {
    // Checked here too, since a Ref is a plain struct a caller can fill in itself. The size is
    // bounded before the string is made, so a wrong one cannot ask for more than kMaxContent
    // bytes.
    if (!_valid || ref.offset < kHeader || ref.offset > _index || ref.size > _index - ref.offset ||
        ref.size > kMaxContent)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(ref.size), '\0');
    if (!pread_all(_fd.fd, bytes.data(), bytes.size(), ref.offset) || hash_of(bytes) != ref.hash)
        return std::nullopt;
    return bytes;
}

Writer::Writer(int dirfd, std::string tmp_name) : _dir(dirfd), _tmp(std::move(tmp_name)) {
    ::unlinkat(_dir, _tmp.c_str(), 0);  // a left-over of an earlier process of this id
    _fd.fd = fsops::create_file_at(_dir, _tmp.c_str(), 0600, fsops::current_umask());
    // _offset starts at kHeader, so it already counts these 8 bytes. The explicit length leaves
    // out the array's closing NUL.
    if (_fd.fd >= 0)
        _buffer.assign(kMagic, Reader::kHeader);
}

// An open descriptor means finish() did not get as far as closing the file. Once finish() has
// released it, the file is either renamed or already removed there.
Writer::~Writer() {
    if (_fd.fd >= 0) {
        _fd.reset();
        ::unlinkat(_dir, _tmp.c_str(), 0);
    }
}

// A failure sticks: later calls write nothing, so no bytes can land behind a gap and shift the
// offsets already recorded.
bool Writer::flush() {
    if (!_failed && !fsops::write_all(_fd.fd, _buffer))
        _failed = true;
    _buffer.clear();
    return !_failed;
}

bool Writer::add(const manifest::Hash& hash, std::string_view content) {
    if (!ok() || _failed || !fits(content.size()))
        return false;
    // Recorded before the bytes are written; if a write then fails, _failed makes finish() give
    // up, so the entry never reaches an index. The casts lose nothing, as fits() keeps offset plus
    // size within 32 bits.
    _added.push_back(
        {hash, static_cast<std::uint32_t>(_offset), static_cast<std::uint32_t>(content.size())});
    _offset += content.size();
    // With 100000 bytes waiting and 50000 more to come, the sum passes 131072, so the waiting
    // bytes are written first and the new ones start an empty buffer.
    if (_buffer.size() + content.size() > kFlushAt && !flush())
        return false;
    // The buffer is empty here: had it held anything, the step above would have flushed it. So a
    // large content can go straight to the file and still land at its recorded offset.
    if (content.size() >= kFlushAt)
        return fsops::write_all(_fd.fd, content) || (_failed = true, false);
    _buffer.append(content);
    return true;
}

std::optional<std::string> Writer::finish() {
    if (!ok())
        return std::nullopt;
    // One entry per hash: a content found at two paths is kept at its first place.
    std::stable_sort(_added.begin(), _added.end(),
                     [](const Added& a, const Added& b) { return a.hash < b.hash; });
    // Only the index entry of a repeated hash goes; its bytes stay among the contents. count()
    // gives the number of distinct hashes from here on.
    _added.erase(std::unique(_added.begin(), _added.end(),
                             [](const Added& a, const Added& b) { return a.hash == b.hash; }),
                 _added.end());
    if (_added.empty() || !flush())
        return std::nullopt;  // the destructor removes the file
    std::string index(_added.size() * Reader::kRecord + Reader::kTrailer, '\0');
    char* r = index.data();
    for (const Added& ref : _added) {
        put_hash(r, ref.hash);
        put_le(r + 16, ref.offset);
        put_le(r + 24, ref.size);
        r += Reader::kRecord;
    }
    // r now stands just behind the last record, at the start of the trailer. _offset is where the
    // contents end and thus where the index begins.
    put_le(r, _offset);
    put_le(r + 8, _added.size());
    std::memcpy(r + 16, kEndMagic, 8);
    // The name covers the records but not the trailer. As the records hold the hashes, offsets and
    // sizes, equal names mean the same contents at the same places.
    const std::string name =
        std::string(kPrefix) + hash_of(std::string_view(index).substr(0, r - index.data())).hex();
    if (!fsops::write_all(_fd.fd, index))
        return std::nullopt;
    // Named only once complete; a pack of this very index already there holds the same.
    if (::close(_fd.release()) != 0 || ::renameat(_dir, _tmp.c_str(), _dir, name.c_str()) != 0) {
        ::unlinkat(_dir, _tmp.c_str(), 0);
        return std::nullopt;
    }
    return name;
}

}  // namespace velmora::base_pack
