#pragma once
// A pack of the base store: many stored contents in one file, so that keeping the base of
// every installed file costs one inode and the bytes of the contents, not an inode and a
// page per file. Written once under a temporary name and renamed into place; never
// changed after. Layout (integers little-endian):
//
//   "VBPACK1\n"                          8 bytes
//   the contents, one after the other
//   the index: per entry the hash (16 bytes, as manifest::Hash orders them), the offset
//   and the size of its content (8 bytes each), sorted by hash, each hash once
//   the index's offset, the count of entries, "VBPKEND\n"    24 bytes
//
// The state directory is untrusted: a file that does not have this shape is no pack, an
// entry whose place lies outside the contents is no entry, and a content is handed out
// only when it still hashes to its name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "logic/manifest.hpp"

namespace velmora::base_pack {

// A content larger than this is not stored (nor read back): the store is for
// configuration files, and a merge base is read whole.
inline constexpr std::uint64_t kMaxContent = 64ULL << 20;

inline constexpr std::string_view kPrefix = "pack-";

struct Ref {
    manifest::Hash hash;
    std::uint64_t offset = 0, size = 0;
};

// XXH3-128 of bytes in memory, as manifest::hash_file gives it for a file.
manifest::Hash hash_of(std::string_view bytes);

class Reader {
  public:
    // Opens the pack `name` in the open directory `dirfd` (never following a link).
    Reader(int dirfd, const char* name);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool valid() const { return _valid; }
    std::uint64_t count() const { return _count; }
    // Bytes of the contents (the file less its header, index and trailer).
    std::uint64_t content_bytes() const { return _index - kHeader; }

    std::optional<Ref> find(const manifest::Hash& hash) const;
    // Every entry in the index's order, read in chunks; false when the index cannot be read
    // or is not sorted (then no entry of it should be trusted).
    template <class Fn>
    bool each(Fn&& fn) const;
    // The content `ref` names, when it still hashes to its name.
    std::optional<std::string> content(const Ref& ref) const;

    static constexpr std::uint64_t kHeader = 8, kTrailer = 24, kRecord = 32;

  private:
    bool read_chunk(std::uint64_t first, std::uint64_t n, std::vector<Ref>& out) const;

    UniqueFd _fd;
    bool _valid = false;
    std::uint64_t _index = 0, _count = 0;
};

template <class Fn>
bool Reader::each(Fn&& fn) const {
    if (!_valid)
        return false;
    constexpr std::uint64_t kChunk = 2048;
    std::vector<Ref> refs;
    std::optional<manifest::Hash> last;
    for (std::uint64_t first = 0; first < _count; first += kChunk) {
        if (!read_chunk(first, std::min(kChunk, _count - first), refs))
            return false;
        for (const Ref& r : refs) {
            if (last && !(*last < r.hash))
                return false;
            last = r.hash;
            fn(r);
        }
    }
    return true;
}

// Builds a pack under a temporary name in an open directory, then names it after its index.
class Writer {
  public:
    // Creates `tmp_name` (mode 0600) in `dirfd`; check ok().
    Writer(int dirfd, std::string tmp_name);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Removes the temporary file unless finish() named it.
    ~Writer();

    bool ok() const { return _fd.fd >= 0; }
    std::size_t count() const { return _added.size(); }
    // Room for `n` more entries is made at once (a run knows how many it may add).
    void reserve(std::size_t n) { _added.reserve(n); }
    // Whether a content of `size` bytes still fits (a pack stays under 4 GiB).
    bool fits(std::uint64_t size) const {
        return size <= kMaxContent && _offset + size <= kMaxPack;
    }
    // Appends a content that fits (false on a write error: the pack is then given up).
    bool add(const manifest::Hash& hash, std::string_view content);
    // Writes the index and renames the file to "pack-<hash of its index>". Returns the name,
    // or nothing when no entry was added or a write failed (the temporary file is removed).
    std::optional<std::string> finish();

    static constexpr std::uint64_t kMaxPack = 0xffffffffULL;

  private:
    // What add() keeps per entry until finish(): 24 bytes, as a run may add tens of
    // thousands.
    struct Added {
        manifest::Hash hash;
        std::uint32_t offset = 0, size = 0;
    };
    bool flush();

    int _dir;
    std::string _tmp;
    UniqueFd _fd;
    std::string _buffer;
    std::uint64_t _offset = Reader::kHeader;
    std::vector<Added> _added;
    bool _failed = false;
};

}  // namespace velmora::base_pack
