/*
 * Records what a run installed as a JSON manifest, reads it back, and compares files on disk with
 * it. record_run takes the tracking start from the current manifest and hands over to
 * record_run_in, which saves the run's own manifest under manifests/ and then makes manifest.json
 * the same content. Reading goes from a bounded stream through SAX events into a Manifest, or
 * entry by entry into a callback, so that no document tree is built. Hashing and hashed copying
 * share one read loop. Forgetting a run first renames its manifest to the undone name, then
 * rebuilds manifest.json from the newest remaining run, so the order of those steps matters.
 */
#include "logic/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <istream>
#include <limits>
#include <memory>
#include <set>
#include <streambuf>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/unique_fd.hpp"
#include "fsops/fsops.hpp"
#include "logic/journal.hpp"
#include "logic/run_lock.hpp"
#include "logic/run_sequence.hpp"
#include "logic/state_names.hpp"
#include "logic/state_safety.hpp"

namespace velmora::manifest {

namespace {

// Serves both as the buffer size for writing JSON and as the read size for hashing: 262144 bytes.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::string_view kRunSuffix = ".json";
// This ends in kRunSuffix as well, so a test for ".json" alone also accepts undone runs.
// installed_history relies on that, while forget_run_or_throw has to exclude them explicitly.
constexpr std::string_view kUndoneSuffix = ".undone.json";

fs::path manifests_dir(const fs::path& state) {
    return state / "manifests";
}

// Each half is padded to 16 digits, so the text is 32 digits long whatever the values: high 1 and
// low 255 give "0000000000000001" followed by "00000000000000ff". Without the padding, different
// pairs could give the same text.
std::string hex_of(unsigned long long high, unsigned long long low) {
    return fmt::format("{:016x}{:016x}", high, low);
}

nlohmann::json entry_json(const Entry& e) {
    nlohmann::json j{{"mode", e.mode}, {"size", e.size}, {"xxh3", e.hash.hex()}};
    if (e.source_hash)
        j["source_xxh3"] = e.source_hash->hex();
    if (e.generated)
        j["generated"] = true;
    // An inode of 0 means that no stamp was taken. The three stamp fields are then left out, the
    // reader leaves them at 0, and stamp_matches refuses the entry, so its file is compared by
    // content.
    if (e.ino != 0) {
        j["ino"] = e.ino;
        j["mtime_ns"] = e.mtime_ns;
        j["ctime_ns"] = e.ctime_ns;
    }
    return j;
}

// Writes `m` as JSON to `fd` entry by entry (no whole document in memory): everything
// but the files is one small document, the files object is spliced in before it.
bool write_json(int fd, const Manifest& m) {
    std::string out;
    out.reserve(kChunk);
    bool ok = true;
    // Writes once 258048 bytes (kChunk less 4096) have gathered, which leaves room for an ordinary
    // entry before the reserved string would have to grow. After a failed write `ok` stays false,
    // no later write is tried, and the caller gets false.
    const auto flush = [&](bool always) {
        if (ok && (always || out.size() >= kChunk - 4096)) {
            ok = fsops::write_all(fd, out);
            out.clear();
        }
    };
    const auto put_entry = [&](const std::string& key, const nlohmann::json& value, bool first) {
        if (!first)
            out += ',';
        out += nlohmann::json(key).dump();
        out += ':';
        out += value.dump();
        flush(false);
    };
    out += "{\"files\":{";
    bool first = true;
    // The valid UTF-8 names go first, under their own spelling. The others need a second pass
    // because dump() throws on a string that is not UTF-8.
    for (const auto& [path, e] : m.files)
        if (state_names::is_utf8(path)) {
            put_entry(path, entry_json(e), first);
            first = false;
        }
    // A name that is not UTF-8 is keyed by a readable stand-in (made unique) and kept
    // exactly in the entry's "path_hex".
    std::set<std::string> stand_ins;
    for (const auto& [path, e] : m.files) {
        if (state_names::is_utf8(path))
            continue;
        std::string key = state_names::readable(path);
        while (stand_ins.count(key) || (m.files.count(key) && state_names::is_utf8(key)))
            key += '~';
        nlohmann::json j = entry_json(e);
        j["path_hex"] = state_names::to_hex(path);
        put_entry(key, j, first);
        first = false;
        stand_ins.insert(std::move(key));
    }
    out += "},";
    nlohmann::json omitted = nlohmann::json::array();
    for (const std::string& o : m.omitted) {
        if (state_names::is_utf8(o)) {
            omitted.push_back(o);
            continue;
        }
        // An omitted name that is not UTF-8 becomes an object in the array instead of a plain
        // string. Reader therefore accepts both forms and tells them apart by the frame it is in.
        nlohmann::json j = nlohmann::json::object();
        state_names::put(j, "name", o);
        omitted.push_back(std::move(j));
    }
    nlohmann::json j{{"v", kSchemaVersion},
                     {"run", m.run_id},
                     {"written_at", m.written_at},
                     {"tracked_since_ns", m.tracked_since},
                     {"omitted", std::move(omitted)}};
    state_names::put(j, "config_root", m.config_root.string());
    // `out` already holds the opening brace and the files object followed by a comma, so the small
    // document continues the same object and its closing brace ends the whole.
    out += j.dump().substr(1);  // past its "{"
    out += '\n';
    flush(true);
    return ok;
}

// A manifest larger than this is not one this program wrote (tens of thousands of files
// take a few MiB); it is read as damaged. With the entry bound, reading stays well under
// 100 MiB whatever the file holds.
constexpr std::size_t kMaxFile = 32 * 1024 * 1024;
// Counts file entries and omitted names together. Entries that are skipped as not understood do
// not count; the 100001st accepted one makes the parse fail.
constexpr std::size_t kMaxEntries = 100000;

// Reads a manifest as a stream of parse events into the Manifest itself: only what an
// entry means is kept, never a document tree of the whole file, and the few strings of
// the entry being read are reused from one entry to the next.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    Manifest m;
    // When given, each entry goes here instead of into m.files.
    const std::function<void(const std::string&, const Entry&)>* each = nullptr;
    // Both flags start false, so a document without "v" or without a "files" object is refused.
    // write_json puts "files" before "v", which means the version is known only after the entries
    // have been read and, with `each`, already handed out.
    bool version_ok = false;
    bool files_seen = false;
    std::optional<std::string> config_root, config_root_hex;

    bool null() override { return other_scalar(); }
    bool boolean(bool v) override {
        if (in(Frame::entry) && key_ == "generated")
            entry_.generated = v;
        return other_scalar();
    }
    bool number_integer(number_integer_t v) override {
        // The parser reports negative numbers here. They skip the entry fields, which are unsigned
        // and so stay 0, but still reach the signed fields of the top level.
        return v >= 0 ? number_unsigned(static_cast<number_unsigned_t>(v)) : number(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (in(Frame::entry)) {
            if (key_ == "mode")
                entry_.mode = v;
            else if (key_ == "size")
                entry_.size = v;
            else if (key_ == "ino")
                entry_.ino = v;
            else if (key_ == "mtime_ns")
                entry_.mtime_ns = v;
            else if (key_ == "ctime_ns")
                entry_.ctime_ns = v;
        }
        // Entry fields above took the full unsigned value. The top-level fields are signed, so a
        // value past their range, such as 9223372036854775808, is passed on as -1 instead of being
        // converted to an arbitrary number.
        return number(v <= static_cast<number_unsigned_t>(std::numeric_limits<long long>::max())
                          ? static_cast<long long>(v)
                          : -1);
    }
    bool number_float(number_float_t, const string_t&) override { return other_scalar(); }
    bool binary(binary_t&) override { return other_scalar(); }
    bool string(string_t& v) override {
        if (frames_.empty())
            return false;  // not a manifest
        switch (frames_.back()) {
            case Frame::top:
                if (key_ == "run")
                    m.run_id = v;
                else if (key_ == "config_root")
                    config_root = v;
                else if (key_ == "config_root_hex")
                    config_root_hex = v;
                // A string where the files object or the version number belongs makes the whole
                // manifest unreadable; an unknown key with a string value is ignored.
                return key_ != "files" && key_ != "v";
            case Frame::entry:
                if (key_ == "xxh3")
                    set(entry_.hash, entry_.hash_set, v);
                else if (key_ == "source_xxh3")
                    set(entry_.source, entry_.source_set, v);
                else if (key_ == "path_hex")
                    set(entry_.path_hex, entry_.path_hex_set, v);
                return true;
            case Frame::omitted_name:
                // Omitted names borrow the entry's scratch fields: "name_hex" is kept in path_hex,
                // which finish_omitted then prefers over the readable "name".
                if (key_ == "name")
                    set(entry_.name, entry_.name_set, v);
                else if (key_ == "name_hex")
                    set(entry_.path_hex, entry_.path_hex_set, v);
                return true;
            case Frame::omitted:
                return add_omitted(v);
            default:
                return true;
        }
    }

    // The frame pushed here decides how the events up to the matching end are understood. Objects
    // at places not listed become Frame::other, whose contents are parsed but ignored, so unknown
    // nested fields do no harm to the entry around them.
    bool start_object(std::size_t) override {
        if (frames_.empty())
            return push(Frame::top);
        const Frame f = frames_.back();
        if (f == Frame::top && key_ == "files") {
            files_seen = true;
            return push(Frame::files);
        }
        if (f == Frame::files) {
            entry_.clear();
            // The entry's path is its key in "files". It has to be set aside now because key_ is
            // overwritten by the entry's first own field.
            entry_key_ = key_;
            return push(Frame::entry);
        }
        if (f == Frame::omitted) {
            entry_.clear();
            return push(Frame::omitted_name);
        }
        return push(Frame::other);
    }
    bool key(string_t& k) override {
        key_ = k;  // a copy: the parser's own buffer keeps its room
        return true;
    }
    // The entry is complete only at its closing brace, as its fields may come in whatever order.
    // The frame is popped first, and closing a nested Frame::other object does not finish the
    // entry it lies in.
    bool end_object() override {
        const Frame f = frames_.back();
        frames_.pop_back();
        if (f == Frame::entry)
            return finish_entry();
        if (f == Frame::omitted_name)
            return finish_omitted();
        return true;
    }
    bool start_array(std::size_t) override {
        if (frames_.empty())
            return false;  // not a manifest
        if (in(Frame::top) && key_ == "files")
            return false;
        return push(in(Frame::top) && key_ == "omitted" ? Frame::omitted : Frame::other);
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Where the parser stands. key_ alone is not enough to place a value, since "mode" in an entry
    // and "mode" in an unknown nested object are the same key in different frames.
    enum class Frame { top, files, entry, omitted, omitted_name, other };
    // The fields of the entry (or omitted name) being read; `*_set` says one was given.
    struct Pending {
        std::string hash, source, path_hex, name;
        bool hash_set = false, source_set = false, path_hex_set = false, name_set = false;
        unsigned long long mode = 0, size = 0, ino = 0, mtime_ns = 0, ctime_ns = 0;
        bool generated = false;
        // Leaves the strings untouched so that their memory is reused. They may still hold the
        // previous entry's text, so a string may be read only when its `*_set` flag is true.
        void clear() {
            hash_set = source_set = path_hex_set = name_set = generated = false;
            mode = size = ino = mtime_ns = ctime_ns = 0;
        }
    };
    // The open objects and arrays, innermost last. It is empty before the document's outer object
    // opens, which is how a document that is a bare number, string or array is recognised and
    // refused.
    std::vector<Frame> frames_;
    std::string key_;
    std::string entry_key_;
    Pending entry_;
    std::size_t count_ = 0;

    bool in(Frame f) const { return !frames_.empty() && frames_.back() == f; }
    bool push(Frame f) {
        frames_.push_back(f);
        // Bounds the nesting: 63 open levels are accepted, and opening the 64th stops the parse.
        return frames_.size() < 64;
    }
    static void set(std::string& field, bool& given, const std::string& v) {
        field = v;
        given = true;
    }
    bool number(long long v) {
        if (frames_.empty())
            return false;  // not a manifest
        if (in(Frame::top)) {
            if (key_ == "v")
                version_ok = v == kSchemaVersion;
            else if (key_ == "written_at")
                m.written_at = v;
            else if (key_ == "tracked_since_ns")
                m.tracked_since = v;
            return key_ != "files";
        }
        return true;
    }
    bool other_scalar() {
        if (frames_.empty())
            return false;  // not a manifest
        return !(in(Frame::top) && key_ == "files");
    }

    bool finish_entry() {
        const auto hash = entry_.hash_set ? Hash::parse(entry_.hash) : std::nullopt;
        if (!hash)
            return true;  // an entry this reader does not understand describes nothing
        std::optional<std::string> path = entry_key_;
        if (entry_.path_hex_set)
            path = state_names::from_hex(entry_.path_hex);
        if (!path || !state_names::is_relative_name(*path))
            return true;  // never a path outside the configuration root
        if (++count_ > kMaxEntries)
            return false;
        Entry e;
        // Keeps the permission, set-id and sticky bits and drops file type bits: 0100644 becomes
        // 0644.
        e.mode = static_cast<unsigned>(entry_.mode & 07777);
        e.size = entry_.size;
        e.hash = *hash;
        // A source hash that does not parse leaves the entry without one; the entry itself is
        // kept, unlike with a bad "xxh3".
        if (entry_.source_set)
            e.source_hash = Hash::parse(entry_.source);
        e.generated = entry_.generated;
        e.ino = entry_.ino;
        e.mtime_ns = entry_.mtime_ns;
        e.ctime_ns = entry_.ctime_ns;
        // With `each` the entry is handed over at once and m.files stays empty. The document may
        // still prove damaged further on, so the receiver must not treat what it got as final
        // before the read has returned a manifest.
        if (each)
            (*each)(*path, e);
        else
            m.files.put(*path, e);
        return true;
    }

    bool finish_omitted() {
        if (entry_.path_hex_set) {
            const auto name = state_names::from_hex(entry_.path_hex);
            return !name || add_omitted(*name);
        }
        return !entry_.name_set || add_omitted(entry_.name);
    }

    bool add_omitted(const std::string& name) {
        if (!state_names::is_relative_name(name))
            return true;
        if (++count_ > kMaxEntries)
            return false;
        m.omitted.insert(name);
        return true;
    }
};

// The bytes of a file as a stream, read in chunks, that ends early when the file holds
// more than `max_bytes` (then `over()`).
class BoundedFileBuf final : public std::streambuf {
  public:
    // Borrows both the descriptor and the path: neither is closed or copied here, so both must
    // outlive the buffer.
    BoundedFileBuf(int fd, const fs::path& file, std::size_t max_bytes)
        : fd_(fd), file_(file), left_(max_bytes) {}
    bool over() const { return over_; }

  protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (over_)
            return traits_type::eof();
        ssize_t n;
        do n = ::read(fd_, buf_, sizeof buf_);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw OsError(errno, file_);
        if (n == 0)
            return traits_type::eof();
        // The size was checked before reading, but a file can grow meanwhile, so the bytes are
        // counted too. The chunk that crosses the limit is dropped whole: with 100 bytes left, a
        // read of 150 yields none of them. read_manifest checks over() so that such an early end
        // is not mistaken for the file's.
        if (static_cast<std::size_t>(n) > left_) {
            over_ = true;
            return traits_type::eof();
        }
        left_ -= static_cast<std::size_t>(n);
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*gptr());
    }

  private:
    int fd_;
    const fs::path& file_;
    std::size_t left_;
    bool over_ = false;
    char buf_[1 << 16];
};

std::optional<Manifest> read_manifest(
    const fs::path& file,
    const std::function<void(const std::string&, const Entry&)>* each = nullptr) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting for a writer if the path is a FIFO, which the type check below then turns
    // away.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0)
        throw OsError(errno, file);
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        throw OsError(errno, file);
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxFile)
        return std::nullopt;  // not a file this program wrote, or too large: damaged
    // Read as a stream: the document is never in memory as a whole.
    auto buf = std::make_unique<BoundedFileBuf>(fd.fd, file, kMaxFile);
    std::istream in(buf.get());
    Reader r;
    r.each = each;
    const bool parsed = nlohmann::json::sax_parse(in, &r);
    // All four conditions are needed: a document can be valid JSON and still be of another version
    // or carry no files object.
    if (buf->over() || !parsed || !r.version_ok || !r.files_seen)
        return std::nullopt;
    r.m.files.settle();
    // The exact bytes win over the readable root. If they cannot be decoded the whole manifest is
    // refused, since callers compare the root to decide whether the manifest concerns them at all.
    if (r.config_root_hex) {
        const auto root = state_names::from_hex(*r.config_root_hex);
        if (!root)
            return std::nullopt;
        r.m.config_root = *root;
    } else if (r.config_root) {
        r.m.config_root = *r.config_root;
    }
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return; without it the whole file table would be copied.
    return std::move(r.m);
}

// Asks for more than the suffix itself, so a file named just ".json" does not count as a run with
// an empty id.
bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() > suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Symbolic links are neither listed nor walked into. An error ends the walk and what was gathered
// so far is returned, so a root that does not exist gives an empty list. Sorting makes the result
// independent of directory order.
std::vector<fs::path> regular_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() == fs::file_type::regular)
            out.push_back(it->path().lexically_relative(root));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Lets a file count as unchanged without reading it. The change time is part of the test because
// it moves when content or metadata change and, unlike the modification time, cannot be set back
// through the usual calls. Times are compared in nanoseconds: 2 s and 5 ns is 2000000005.
bool stamp_matches(const Entry& e, const struct ::stat& st) {
    const auto ns = [](const timespec& t) {
        return static_cast<unsigned long long>(t.tv_sec) * 1000000000ULL +
               static_cast<unsigned long long>(t.tv_nsec);
    };
    return e.ino != 0 && e.ctime_ns != 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
           static_cast<unsigned long long>(st.st_size) == e.size && st.st_ino == e.ino &&
           ns(st.st_mtim) == e.mtime_ns && ns(st.st_ctim) == e.ctime_ns;
}

// Names the recorded files whose content differs now, in the manifest's order. A file that is gone
// or is no longer a regular file is not reported. With `trust_stat` false the stamps are ignored
// and the content decides.
std::vector<std::string> edited_since(const Manifest& m, const fs::path& root, bool trust_stat) {
    std::vector<std::string> out;
    for (const auto& [rel, e] : m.files) {
        const fs::path file = root / rel;
        const auto st = fsops::stat_of(file, false);
        if (!st || !S_ISREG(st->st_mode))
            continue;
        if (trust_stat && stamp_matches(e, *st))
            continue;  // untouched since it was recorded
        try {
            // A differing size settles the matter without reading the file; the hash is taken only
            // when the sizes agree.
            if (static_cast<unsigned long long>(st->st_size) != e.size || hash_file(file) != e.hash)
                out.push_back(rel);
        } catch (const std::exception&) {
            out.push_back(rel);  // unreadable now: not what was installed
        }
    }
    return out;
}

namespace {

// Hashes what `in` holds to its end and, when `out` is a descriptor (not -1), writes it
// there on the way.
Digest digest_copy(int in, int out, const fs::path& file) {
    // One buffer and one hashing state per thread: no allocation per file.
    thread_local std::unique_ptr<char[]> buffer(new char[kChunk]);
    thread_local std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                                &XXH3_freeState);
    if (!state)
        throw std::bad_alloc();
    // The state is reused from file to file on this thread, so it must be reset or the previous
    // file's bytes would count in this digest.
    XXH3_128bits_reset(state.get());
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw OsError(errno, file);
        if (n == 0) {
            const XXH128_hash_t h = XXH3_128bits_digest(state.get());
            return {h.high64, h.low64};
        }
        XXH3_128bits_update(state.get(), buffer.get(), static_cast<std::size_t>(n));
        if (out >= 0 &&
            !fsops::write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(n))))
            throw OsError(errno, file);
    }
}

// Reads from the descriptor's current offset, so a descriptor already read from gives the hash of
// the rest.
Digest digest_fd(int fd, const fs::path& file) {
    return digest_copy(fd, -1, file);
}

std::string hash_fd(int fd, const fs::path& file) {
    return digest_fd(fd, file).hex();
}

}  // namespace

std::string Digest::hex() const {
    return hex_of(high, low);
}

Digest digest_at(int dirfd, const char* name) {
    UniqueFd fd(fsops::open_to_read_at(dirfd, name));
    if (fd.fd < 0)
        throw OsError(errno, name);
    return digest_fd(fd.fd, name);
}

// The hash covers the very bytes that were written to `out`, so the copy and its recorded hash
// agree without a second read of the source.
std::string copy_hashed(int in, int out, const fs::path& file) {
    return digest_copy(in, out, file).hex();
}

std::string hash_file(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        throw OsError(errno, file);
    return hash_fd(fd.fd, file);
}

std::string hash_at(int dirfd, const char* name) {
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        throw OsError(errno, name);
    return hash_fd(fd.fd, name);
}

fs::path manifest_file(const fs::path& state) {
    return state / "manifest.json";
}

fs::path run_manifest_file(const fs::path& state, const std::string& run_id) {
    return manifests_dir(state) / fmt::format("{}{}", run_id, kRunSuffix);
}

// A file that is missing, unreadable, damaged, too large or of another version gives the same
// nullopt; callers cannot tell these apart.
std::optional<Manifest> load(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    try {
        return read_manifest(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The returned manifest has the run's other fields but no files, as those went to `each`. On
// nullopt `each` may already have been called, so the caller has to discard what it collected.
std::optional<Manifest> load_each(
    const fs::path& file,
    const std::function<void(const std::string& path, const Entry& e)>& each) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    try {
        return read_manifest(file, &each);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The roots are compared as text after removing "." and ".." parts: "/a/./b" equals "/a/b", but
// links are not resolved.
std::optional<Manifest> load_for(const fs::path& config_root, const fs::path& file) {
    auto m = load(file);
    if (!m || m->config_root.lexically_normal() != config_root.lexically_normal())
        return std::nullopt;
    return m;
}

void save(const Manifest& m, const fs::path& file) {
    // The first run of a fresh state directory has no manifests/ yet.
    fsops::make_dirs(file.parent_path());
    // No fsync: a crash may leave an empty manifest, which reads as none (the installer then
    // behaves as without one), and the run does not wait for the disk.
    state_safety::replace_file_with(file, [&](int fd) { return write_json(fd, m); });
}

bool record_run(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                Capture captured, std::chrono::system_clock::time_point at) {
    // Stays 0 when there is no readable current manifest, which tells record_run_in to start
    // tracking at this run's own time.
    long long since = 0;
    try {
        if (const auto current = load(manifest_file(state)))
            since = current->tracked_since;
    } catch (const std::exception&) {
        return false;
    }
    return record_run_in(state, run_id, config_root, std::move(captured), since, at);
}

bool record_run_in(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                   Capture captured, long long tracked_since,
                   std::chrono::system_clock::time_point at) {
    try {
        Manifest m;
        m.run_id = run_id;
        m.config_root = config_root;
        // By the run's clock, as the backups' times are. Nanoseconds: a backup the first
        // recorded run made a moment earlier is older.
        const auto now = at.time_since_epoch();
        m.written_at = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        // A positive start is carried over unchanged from run to run. Otherwise it begins now: at
        // 1700000000 s, written_at is 1700000000 and this is 1700000000000000000. The two fields
        // differ in unit.
        m.tracked_since =
            tracked_since > 0
                ? tracked_since
                : static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        m.files = std::move(captured.files);
        m.omitted = std::move(captured.omitted);
        const fs::path own = state / "manifests" / fmt::format("{}{}", run_id, kRunSuffix);
        // The run's own manifest comes first: if saving it throws, the current manifest has not
        // been touched.
        save(m, own);
        // The current manifest is the same file: linked under a temporary name, renamed.
        const fs::path current = manifest_file(state);
        // The temporary name lies beside the target so that the rename stays within one file
        // system and swaps the file in one step. A leftover from an earlier process with the same
        // id is removed first, because link() fails on a name that exists.
        const fs::path link =
            current.parent_path() / fmt::format(".manifest.json.tmp-{}", ::getpid());
        ::unlink(link.c_str());
        // Where hard links are not available, a second full copy is saved instead. When the link
        // works, both names share one file, so writing into either in place would change the other
        // too.
        if (::link(own.c_str(), link.c_str()) != 0 ||
            ::rename(link.c_str(), current.c_str()) != 0) {
            ::unlink(link.c_str());
            save(m, current);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Collects for each path the distinct hashes that runs on this root installed: three runs with A,
// B and A give {A, B}. Manifests that cannot be read or belong to another root are passed over.
std::map<std::string, std::set<std::string>> installed_history(const fs::path& state,
                                                               const fs::path& config_root) {
    std::map<std::string, std::set<std::string>> out;
    const fs::path runs = manifests_dir(state);
    if (!fsops::is_dir(runs))
        return out;
    for (const std::string& name : fsops::list_dir(runs)) {
        if (!ends_with(name, kRunSuffix))
            continue;  // undone runs' copies end so too
        const auto m = load(runs / name);
        if (!m || m->config_root.lexically_normal() != config_root.lexically_normal())
            continue;
        for (const auto& [path, e] : m->files) out[path].insert(e.hash);
    }
    return out;
}

std::map<std::string, std::set<std::string>> installed_history(const fs::path& state,
                                                               const fs::path& config_root,
                                                               std::string_view base) {
    std::map<std::string, std::set<std::string>> out;
    const fs::path runs = manifests_dir(state);
    if (!fsops::is_dir(runs))
        return out;
    // The slash keeps the match to whole directory names: base "foo" takes "foo/x" but not
    // "foobar/x". An empty base gives an empty prefix, which matches every path. The paths in the
    // result keep the prefix.
    const std::string prefix = base.empty() ? std::string() : std::string(base) + "/";
    for (const std::string& name : fsops::list_dir(runs)) {
        if (!ends_with(name, kRunSuffix))
            continue;  // undone runs' copies end so too
        // A path given twice is the last entry's, as a manifest read whole keeps it; a
        // manifest that turns out damaged or of another root adds nothing.
        std::map<std::string, Hash> own;
        const auto m = load_each(runs / name, [&](const std::string& path, const Entry& e) {
            if (path.starts_with(prefix))
                own[path] = e.hash;
        });
        if (!m || m->config_root.lexically_normal() != config_root.lexically_normal())
            continue;
        // Reached only after the whole manifest was read and its root matched, so the entries held
        // in `own` can now be merged.
        for (const auto& [path, hash] : own) out[path].insert(hash.hex());
    }
    return out;
}

// For callers that carry on whether or not this succeeds; the failure is not reported. Use
// forget_run_or_throw where it has to be known.
void forget_run(const fs::path& state, const std::string& run_id) noexcept {
    try {
        forget_run_or_throw(state, run_id);
    } catch (const std::exception&) {
        // The manifest then still names the undone run: later runs compare more, never less.
    }
}

void forget_run_or_throw(const fs::path& state, const std::string& run_id) {
    const fs::path own = run_manifest_file(state, run_id);
    if (!fsops::lexists(own))
        return;  // the run installed nothing this manifest knows of
    const fs::path undone = manifests_dir(state) / fmt::format("{}{}", run_id, kUndoneSuffix);
    // Must come before the listing below, or the undone run could be picked as the newest. The
    // renamed file still ends in ".json", so installed_history goes on counting what that run
    // installed.
    fsops::rename(own, undone);
    // The newest remaining run manifest becomes the current one.
    std::vector<std::string> ids;
    // Cuts the suffix to get the id back: "r1.json" gives "r1", while "r1.undone.json" is left
    // out.
    for (const std::string& name : fsops::list_dir(manifests_dir(state)))
        if (ends_with(name, kRunSuffix) && !ends_with(name, kUndoneSuffix))
            ids.push_back(name.substr(0, name.size() - kRunSuffix.size()));
    // In the order the runs were made, not by the clock times in their ids.
    run_sequence::sort_runs(ids, journal::runs_dir(state));
    // Read before the save below replaces it, as its tracking start has to be carried into the new
    // current manifest.
    const auto current = load(manifest_file(state));
    // Goes from the newest run back and stops at the first manifest that can be read, so a damaged
    // one does not block the older ones.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (auto m = load(run_manifest_file(state, *it))) {
            if (current)
                m->tracked_since = current->tracked_since;
            save(*m, manifest_file(state));
            return;
        }
    }
    // No readable run manifest is left, so there is no current one either. The next record_run
    // then finds none and starts tracking afresh.
    fsops::remove_any(manifest_file(state));
}

}  // namespace velmora::manifest
