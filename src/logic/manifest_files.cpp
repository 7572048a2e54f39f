// manifest::Files and manifest::Hash: a manifest's files in compact form.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "logic/manifest.hpp"

namespace velmora::manifest {

namespace {

// Only lowercase letters count: 'b' gives 11, while 'B' gives -1. parse() therefore accepts just
// the form that hex() writes.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Stores the most significant byte first on every platform, so hex() prints a digest's high half
// before its low half. get_be() is the exact inverse.
void put_be(unsigned char* out, unsigned long long v) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

unsigned long long get_be(const unsigned char* in) {
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | in[i];
    return v;
}

}  // namespace

Hash::Hash(const Digest& d) {
    put_be(bytes_, d.high);
    put_be(bytes_ + 8, d.low);
}

Hash::Hash(const std::string& hex) {
    const auto h = parse(hex);
    if (!h)
        throw std::invalid_argument("not a content hash: " + hex);
    *this = *h;
}

std::optional<Hash> Hash::parse(std::string_view hex) {
    if (hex.size() != 32)
        return std::nullopt;
    // Two digits make one byte: "a3" gives 10 << 4 | 3 = 163. One bad digit rejects the whole
    // text, so no partly filled hash gets out.
    Hash h;
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        h.bytes_[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return h;
}

std::string Hash::hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[bytes_[i] >> 4];
        out[2 * i + 1] = kDigits[bytes_[i] & 0xf];
    }
    return out;
}

Digest Hash::digest() const {
    return {get_be(bytes_), get_be(bytes_ + 8)};
}

// Text that does not parse equals no hash and raises nothing, unlike in the constructor from a
// string. The same digits in uppercase also compare unequal.
bool Hash::operator==(const std::string& hex) const {
    const auto h = parse(hex);
    return h && *h == *this;
}

std::ostream& operator<<(std::ostream& os, const Hash& h) {
    return os << h.hex();
}

// A path listed twice keeps its last entry, because put() overwrites a live one.
Files::Files(std::initializer_list<std::pair<std::string, Entry>> entries) {
    for (const auto& [path, e] : entries) put(path, e);
    settle();
}

// A map iterates in path order, so put() appends each record to order_ and tail_ stays empty. That
// is why no settle() is needed here.
Files::Files(const std::map<std::string, Entry>& entries) {
    for (const auto& [path, e] : entries) put(path, e);
}

Files::Files(const Files& other) {
    copy_from(other);
}

Files::Files(Files&& other) noexcept {
    *this = std::move(other);
}

Files& Files::operator=(Files&& other) noexcept {
    if (this != &other) {
        // The counters must be reset along with the vectors: with path_cap_ or nrecs_ left nonzero
        // beside empty block lists, a later add() on the moved-from object would write into blocks
        // that are gone.
        recs_ = std::exchange(other.recs_, {});
        nrecs_ = std::exchange(other.nrecs_, 0);
        path_blocks_ = std::exchange(other.path_blocks_, {});
        path_starts_ = std::exchange(other.path_starts_, {});
        path_end_ = std::exchange(other.path_end_, 0);
        path_cap_ = std::exchange(other.path_cap_, 0);
        live_ = std::exchange(other.live_, 0);
        order_ = std::exchange(other.order_, {});
        tail_ = std::exchange(other.tail_, {});
    }
    return *this;
}

// The copy is built in full first, so running out of memory leaves this object as it was.
Files& Files::operator=(const Files& other) {
    if (this != &other) {
        Files copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Files::~Files() = default;

// Goes through the iterators, so erased records and the unused ends of path blocks are left behind
// and the copy comes out compact.
void Files::copy_from(const Files& other) {
    for (const auto& [path, e] : other) put(path, e);
}

// An offset counts through all blocks as if they were joined. The owning block is the last one
// starting at or before it: with starts 0 and 1000, offset 1200 lies in block 1 at byte 200.
// kErased is a flag kept inside len, so it is masked off and an erased record still yields its
// path for ordering.
std::string_view Files::path_of(const Rec& r) const {
    const auto it = std::upper_bound(path_starts_.begin(), path_starts_.end(), r.at);
    const std::size_t b = static_cast<std::size_t>(it - path_starts_.begin()) - 1;
    return {path_blocks_[b].get() + (r.at - path_starts_[b]), r.len & ~kErased};
}

// Stores a record without entering it in order_ or tail_, which is left to put(). A path never
// spans two blocks: with 990 of 1000 bytes used, a path of 20 bytes opens a block starting at
// 1000. Existing blocks don't move, so views of older paths stay valid.
std::uint32_t Files::add(std::string_view path, const Entry& e) {
    if (path_cap_ - path_end_ < path.size()) {
        // A new block; the rest of the last one stays unused.
        const std::size_t size = std::max(kPathBlock, path.size());
        path_blocks_.push_back(std::make_unique<char[]>(size));
        path_starts_.push_back(path_cap_);
        path_end_ = path_cap_;
        path_cap_ += static_cast<std::uint32_t>(size);
    }
    const std::size_t b = path_blocks_.size() - 1;
    if (!path.empty())
        std::memcpy(path_blocks_[b].get() + (path_end_ - path_starts_[b]), path.data(),
                    path.size());
    // Records live in fixed blocks too, so an Entry reference handed out earlier survives later
    // additions.
    if (nrecs_ % kRecBlock == 0)
        recs_.push_back(std::make_unique<Rec[]>(kRecBlock));
    const std::uint32_t i = nrecs_++;
    Rec& r = rec(i);
    r.entry = e;
    r.at = path_end_;
    r.len = static_cast<std::uint32_t>(path.size());
    path_end_ += static_cast<std::uint32_t>(path.size());
    ++live_;
    return i;
}

// Searches both lists as they are, without a settle(), so alternating puts and lookups don't pay
// for a merge each time.
std::optional<std::uint32_t> Files::lookup(std::string_view path) const {
    const auto less = [&](std::uint32_t i, std::string_view p) { return path_of(rec(i)) < p; };
    // Of one path, only the last record added can be live.
    for (const auto* v : {&order_, &tail_})
        for (auto it = std::lower_bound(v->begin(), v->end(), path, less);
             it != v->end() && path_of(rec(*it)) == path; ++it)
            if (!(rec(*it).len & kErased))
                return *it;
    return std::nullopt;
}

// Keeps at most one live record per path, by overwriting the one lookup() finds.
Entry& Files::put(std::string_view path, const Entry& e) {
    if (const auto i = lookup(path)) {
        rec(*i).entry = e;
        return rec(*i).entry;
    }
    // An erased record of the same path stays where it is, erased: the new one is added.
    const std::uint32_t i = add(path, e);
    const auto less = [&](std::string_view p, std::uint32_t j) { return p < path_of(rec(j)); };
    // The comparison is strict: if the last record is an erased one of the same path, the new one
    // goes through the tail instead. After "a" and "c", adding "b" starts a tail, and "d" then
    // joins it too until the next settle().
    if (tail_.empty() && (order_.empty() || path_of(rec(order_.back())) < path)) {
        order_.push_back(i);  // in path order, as a manifest file is read
        return rec(i).entry;
    }
    // upper_bound places the new record after erased ones of the same path, the order settle()
    // relies on. The limit below grows with the square root: for 10000 records in order_ it is 256
    // + 4 * 100 = 656, and the 657th tail entry triggers the merge.
    tail_.insert(std::upper_bound(tail_.begin(), tail_.end(), path, less), i);
    // The tail is kept short: each insertion into it moves part of it.
    if (tail_.size() >
        256 + 4 * static_cast<std::size_t>(std::sqrt(static_cast<double>(order_.size()))))
        settle();
    return rec(i).entry;
}

// Only record numbers are rearranged, so Entry references stay valid, but an iterator is a
// position in order_ and may denote another record after a merge. Const calls such as begin() also
// get here and rewrite order_ when the tail is not empty.
void Files::settle() const {
    if (tail_.empty())
        return;
    std::vector<std::uint32_t> merged;
    merged.reserve(order_.size() + tail_.size());
    std::merge(order_.begin(), order_.end(), tail_.begin(), tail_.end(), std::back_inserter(merged),
               [&](std::uint32_t a, std::uint32_t b) {
                   const auto pa = path_of(rec(a)), pb = path_of(rec(b));
                   // Equal paths are ordered by record number, which keeps the newest, the only
                   // one that can be live, last.
                   return pa < pb || (pa == pb && a < b);
               });
    order_ = std::move(merged);
    tail_.clear();
    tail_.shrink_to_fit();
}

// Looking up a missing path adds a default Entry for it, where at() throws.
Entry& Files::operator[](std::string_view path) {
    if (const auto i = lookup(path))
        return rec(*i).entry;
    return put(path, Entry{});
}

Entry& Files::at(std::string_view path) {
    const auto i = lookup(path);
    if (!i)
        throw std::out_of_range("no manifest entry for " + std::string(path));
    return rec(*i).entry;
}

const Entry& Files::at(std::string_view path) const {
    return const_cast<Files*>(this)->at(path);
}

std::size_t Files::first_live(std::size_t k) const {
    while (k < order_.size() && (rec(order_[k]).len & kErased)) ++k;
    return k;
}

Files::iterator Files::begin() {
    settle();
    return {this, first_live(0)};
}

// Settles as begin() does, so that the end position counts the tail's records whichever of the two
// is called first.
Files::iterator Files::end() {
    settle();
    return {this, order_.size()};
}

Files::const_iterator Files::begin() const {
    settle();
    return {this, first_live(0)};
}

Files::const_iterator Files::end() const {
    settle();
    return {this, order_.size()};
}

// Needs the merge that lookup() avoids, since the iterator it returns can only point into order_.
Files::iterator Files::find(std::string_view path) {
    settle();
    const auto less = [&](std::uint32_t i, std::string_view p) { return path_of(rec(i)) < p; };
    // Of one path, only the last record can be live.
    auto it = std::lower_bound(order_.begin(), order_.end(), path, less);
    for (; it != order_.end() && path_of(rec(*it)) == path; ++it)
        if (!(rec(*it).len & kErased))
            return {this, static_cast<std::size_t>(it - order_.begin())};
    return end();
}

Files::const_iterator Files::find(std::string_view path) const {
    return const_cast<Files*>(this)->find(path);
}

// Only sets the flag: the record, its path and its slot in order_ remain, so other iterators keep
// their positions. Erasing the same position twice lowers live_ once. The iterator must not be
// end().
Files::iterator Files::erase(const_iterator it) {
    Rec& r = rec(order_[it.k_]);
    if (!(r.len & kErased)) {
        r.len |= kErased;
        --live_;
    }
    return {this, first_live(it.k_ + 1)};
}

std::size_t Files::erase(std::string_view path) {
    const auto it = find(path);
    if (it == end())
        return 0;
    erase(it);
    return 1;
}

bool Files::operator==(const Files& other) const {
    if (size() != other.size())
        return false;
    // With the sizes already equal, testing one iterator against its end is enough.
    for (auto a = begin(), b = other.begin(); a != end(); ++a, ++b) {
        const auto x = *a;
        const auto y = *b;
        if (x.first != y.first || x.second != y.second)
            return false;
    }
    return true;
}

}  // namespace velmora::manifest
