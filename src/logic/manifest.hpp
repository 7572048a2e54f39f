#pragma once
// The install manifest: what the installer itself put into the configuration root, file
// by file (path relative to the root, mode, size, XXH3 hash of the content). It lets a
// later run tell the user's edits from shipped content.
//
// Files in the state directory:
//   manifest.json                  the manifest of the newest real run still standing
//   manifests/<run id>.json        each run's own manifest (the history of what was ever
//                                  installed; an undone run's copy is renamed
//                                  <run id>.undone.json and stays history)
// Every file is written under a temporary name and renamed into place.
#include <sys/stat.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::manifest {

namespace fs = std::filesystem;

inline constexpr int kSchemaVersion = 1;

// An XXH3-128 hash in binary; hex() gives the 32 digits the manifest stores.
struct Digest {
    unsigned long long high = 0, low = 0;
    std::string hex() const;
    bool operator==(const Digest&) const = default;
};

// A content hash as a manifest holds it: 16 bytes (a manifest of tens of thousands of files
// stays a few MiB in memory). It reads and gives the 32 hex digits the manifest file stores,
// and compares equal to exactly those digits.
class Hash {
  public:
    Hash() = default;
    Hash(const Digest& d);  // NOLINT: a digest is a hash
    // Throws std::invalid_argument unless `hex` is 32 lowercase hex digits.
    Hash(const std::string& hex);  // NOLINT: as the manifest file gives it
    Hash(const char* hex) : Hash(std::string(hex)) {}
    // The hash `hex` names (32 lowercase hex digits), else none.
    static std::optional<Hash> parse(std::string_view hex);

    std::string hex() const;
    operator std::string() const { return hex(); }  // NOLINT: where a text needs it
    Digest digest() const;

    bool operator==(const Hash&) const = default;
    auto operator<=>(const Hash&) const = default;
    bool operator==(const std::string& hex) const;
    bool operator==(const char* hex) const { return *this == std::string(hex); }
    friend std::ostream& operator<<(std::ostream& os, const Hash& h);

  private:
    unsigned char bytes_[16] = {};  // big-endian: Digest::high, then low
};

struct Entry {
    unsigned mode = 0;  // permission bits
    unsigned long long size = 0;
    Hash hash;  // XXH3-128 of the installed content
    // The checkout's content when the installer adapted the file before installing it
    // (absent: installed exactly as the checkout has it).
    std::optional<Hash> source_hash = std::nullopt;
    // The checkout has no file at this path: the installer made it for this machine (a
    // file renamed for the chosen resolution, say).
    bool generated = false;
    // The installed file's inode and change and modification times (nanoseconds) when it
    // was recorded, well after its last change; 0 when not recorded. A file that still has
    // all of them and `size` holds the recorded content without being read.
    unsigned long long ino = 0;
    unsigned long long mtime_ns = 0;
    unsigned long long ctime_ns = 0;
    bool operator==(const Entry&) const = default;
};

// A manifest's files by path relative to its root, in path order: fixed-size records in
// blocks that never move (an Entry& stays valid while entries are added), the paths in one
// arena, looked up by binary search over a sorted index of record numbers. About 120 bytes
// a file where a std::map of strings took about 300. Used like a std::map; an iterator
// yields {path, entry} with the path held by the iterator itself (valid until it moves).
class Files {
    struct Rec;

  public:
    template <bool Const>
    class Iter;
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    Files() = default;
    Files(std::initializer_list<std::pair<std::string, Entry>> entries);
    Files(const std::map<std::string, Entry>& entries);  // NOLINT: the same files
    Files(const Files& other);
    Files(Files&& other) noexcept;  // leaves `other` empty
    Files& operator=(const Files& other);
    Files& operator=(Files&& other) noexcept;
    ~Files();

    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }

    // Sets the entry of `path` (added or replaced); returns it.
    Entry& put(std::string_view path, const Entry& e);
    Entry& operator[](std::string_view path);
    Entry& at(std::string_view path);
    const Entry& at(std::string_view path) const;
    std::size_t count(std::string_view path) const { return lookup(path) ? 1 : 0; }
    bool contains(std::string_view path) const { return lookup(path).has_value(); }

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    iterator find(std::string_view path);
    const_iterator find(std::string_view path) const;
    // Takes the entry out (the others' iterators stay valid).
    iterator erase(const_iterator it);
    std::size_t erase(std::string_view path);

    // Puts what was added since into path order. Iterating and find() do it when needed;
    // a Files read by several threads at once must have had it done first.
    void settle() const;

    bool operator==(const Files& other) const;

  private:
    struct Rec {
        Entry entry;
        std::uint32_t at = 0;   // the path's offset in the arena
        std::uint32_t len = 0;  // its length; kErased set: taken out
    };
    static constexpr std::uint32_t kErased = 0x80000000u;
    static constexpr std::size_t kRecBlock = 256;
    static constexpr std::size_t kPathBlock = 64 * 1024;

    Rec& rec(std::uint32_t i) const { return recs_[i / kRecBlock][i % kRecBlock]; }
    std::string_view path_of(const Rec& r) const;
    std::optional<std::uint32_t> lookup(std::string_view path) const;
    std::uint32_t add(std::string_view path, const Entry& e);
    std::size_t first_live(std::size_t k) const;
    void copy_from(const Files& other);

    std::vector<std::unique_ptr<Rec[]>> recs_;
    std::uint32_t nrecs_ = 0;
    std::vector<std::unique_ptr<char[]>> path_blocks_;
    std::vector<std::uint32_t> path_starts_;     // each block's first offset
    std::uint32_t path_end_ = 0, path_cap_ = 0;  // used and allocated, as offsets
    std::size_t live_ = 0;
    // Record numbers in path order, and the ones added since (in path order, few).
    mutable std::vector<std::uint32_t> order_, tail_;

  public:
    template <bool Const>
    class Iter {
      public:
        using E = std::conditional_t<Const, const Entry, Entry>;
        struct Item {
            const std::string& first;
            E& second;
        };
        using difference_type = std::ptrdiff_t;
        using value_type = Item;
        using reference = Item&;
        using iterator_category = std::forward_iterator_tag;

        Iter() = default;
        Iter(const Files* f, std::size_t k) : f_(f), k_(k) {}
        Iter(const Iter<false>& o)  // NOLINT: iterator to const_iterator
            requires Const : f_(o.f_),
                             k_(o.k_) {}
        Iter(const Iter& o) : f_(o.f_), k_(o.k_) {}
        Iter& operator=(const Iter& o) {
            f_ = o.f_;
            k_ = o.k_;
            return *this;
        }
        Item& operator*() const {
            Rec& r = f_->rec(f_->order_[k_]);
            path_.assign(f_->path_of(r));
            item_.emplace(Item{path_, r.entry});
            return *item_;
        }
        const Item* operator->() const { return &**this; }
        Iter& operator++() {
            k_ = f_->first_live(k_ + 1);
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iter& o) const { return f_ == o.f_ && k_ == o.k_; }

      private:
        friend class Files;
        template <bool>
        friend class Iter;
        const Files* f_ = nullptr;
        std::size_t k_ = 0;
        mutable std::string path_;
        mutable std::optional<Item> item_;
    };
};

struct Manifest {
    std::string run_id = {};
    fs::path config_root = {};
    long long written_at = 0;  // seconds since the epoch
    // When the first manifest of this state directory was written: backups older than
    // this hold content no manifest describes.
    long long tracked_since = 0;  // nanoseconds since the epoch
    Files files = {};             // by path relative to config_root ("hypr/x.conf")
    // Checkout files not in place after the install (left out or taken away for this
    // machine), relative to config/.
    std::set<std::string> omitted = {};
    bool operator==(const Manifest&) const = default;
};

// Regular files under `root`, never following links, as paths relative to `root`, sorted.
std::vector<fs::path> regular_files(const fs::path& root);

// The files of `m` that are still regular files under `root` but whose content differs
// from what was installed (sorted). A file the user deleted is not listed.
// A file whose stat is the one recorded is not read (unless `trust_stat` is false).
std::vector<std::string> edited_since(const Manifest& m, const fs::path& root,
                                      bool trust_stat = true);

// True when `st` (the file, links not followed) is still the one `e` recorded: a regular
// file with the recorded size, inode, change and modification time.
bool stamp_matches(const Entry& e, const struct ::stat& st);

// XXH3-128 of a file's content (links followed) as 32 hex digits. Throws OsError.
std::string hash_file(const fs::path& file);
// The hash of the file `name` in the directory open as `dirfd`, in binary.
Digest digest_at(int dirfd, const char* name);
// The same for the file `name` in the directory open as `dirfd`.
std::string hash_at(int dirfd, const char* name);
// Copies the rest of `in` to `out` (one read of it) and returns the XXH3-128 of what was
// copied, as hash_file does. `file` names the copy in an error. Throws OsError.
std::string copy_hashed(int in, int out, const fs::path& file);

// <state>/manifest.json
fs::path manifest_file(const fs::path& state);
// <state>/manifests/<run id>.json
fs::path run_manifest_file(const fs::path& state, const std::string& run_id);

// The manifest in `file`; absent when there is none or it cannot be read or understood
// (a damaged manifest is treated like none: the installer then behaves as without one).
std::optional<Manifest> load(const fs::path& file);
// The current manifest (in `file`), but only when it describes `config_root`.
std::optional<Manifest> load_for(const fs::path& config_root, const fs::path& file);
// The same reading as load(), but the files are handed to `each` as they are read, in the
// file's order, instead of being kept (`files` of the result stays empty): a caller that
// needs a few of them does not hold them all. Entries are handed over before the end of the
// file is reached: when the result is none, what was handed over describes nothing.
std::optional<Manifest> load_each(
    const fs::path& file, const std::function<void(const std::string& path, const Entry& e)>& each);
// Writes atomically (temporary name, rename). Throws OsError.
void save(const Manifest& m, const fs::path& file);

// The files of `staged_config` that are in place under `target_config_root` as installed
// (same relative path, size and modification time: the copies keep times), hashed. A file
// the run did not put there (a directory the user kept, content restored from a backup or
// rewritten after the copy) differs in size or time and is left out. `file_map` adds
// staged files installed under another name (staged relative path → target relative path);
// those are recorded when their content is the same. `repo_config` is the checkout's
// config directory: a staged file the installer adapted records the checkout's hash too.
// `sources`, when given and complete, is `repo_config` read earlier (index_sources): a
// staged file with its checkout file's size and time takes that hash instead of being read.
struct Capture {
    Files files;
    std::set<std::string> omitted;
};
class SourceIndex;
Capture capture(const fs::path& staged_config, const fs::path& repo_config,
                const fs::path& target_config_root,
                const std::vector<std::pair<std::string, std::string>>& file_map = {},
                const SourceIndex* sources = nullptr);

// Records a finished real run in the state directory `state`: its manifest in
// manifests/<run id>.json and as the current manifest, written `at` (the run's clock). Never
// throws: a manifest that cannot be written leaves the previous one (returns false).
bool record_run(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                Capture captured, std::chrono::system_clock::time_point at);
// The same, the current manifest already read: `tracked_since` is its own (0 when there is
// none).
bool record_run_in(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                   Capture captured, long long tracked_since,
                   std::chrono::system_clock::time_point at);

// Every hash the installer ever installed at each relative path of `config_root`, from all
// run manifests (undone runs included).
std::map<std::string, std::set<std::string>> installed_history(const fs::path& state,
                                                               const fs::path& config_root);
// The same for the paths below the directory `base` of `config_root` only ("kitty":
// "kitty/kitty.conf", ...): the manifests are read a file at a time, and only those paths
// are held.
std::map<std::string, std::set<std::string>> installed_history(const fs::path& state,
                                                               const fs::path& config_root,
                                                               std::string_view base);

// Undo of run `run_id`: its manifest stops being the current one. The current manifest
// becomes the newest other run's (or none), and the run's own copy stays as history.
// The manifests are those of the state directory `state`.
void forget_run(const fs::path& state, const std::string& run_id) noexcept;
// The same, failures thrown.
void forget_run_or_throw(const fs::path& state, const std::string& run_id);

}  // namespace velmora::manifest
