/*
 * Keeps installed contents by their hash, hands one back as a file for a merge, and drops those
 * that no manifest names any longer. Contents come from files named by a bare hash or from packs,
 * and both the storing and the pruning side first gather what the store holds as sorted hash
 * lists, so that membership is a binary search. Storing and rewriting go through a pack writer
 * under a temporary name built from the process id. That name is shared within the process, so
 * only one such writer may be open in it at a time.
 */
#include "logic/base_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "fsops/fsops.hpp"
#include "logic/base_pack.hpp"

namespace velmora::base_store {

namespace {

using manifest::Hash;

// A pack being written, and a content taken out of a pack for a merge: both named after
// the process, so a left-over of one that is gone can be told from one in use.
constexpr std::string_view kWriting = ".tmp-", kTakenOut = ".out-";

// Lower-case digits only, so a hash has one spelling as a file name. A name that passes holds no
// slash or dot and so cannot lead out of the store's directory.
bool is_hash(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_pack(const std::string& name) {
    return name.size() == base_pack::kPrefix.size() + 32 && name.starts_with(base_pack::kPrefix) &&
           is_hash(name.substr(base_pack::kPrefix.size()));
}

// Looks at the entry itself, not at what a symbolic link points to, so a link is not regular here.
bool is_regular(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st && S_ISREG(st->st_mode);
}

// The process a left-over's name gives ("<prefix><pid>" or "<prefix><pid>-<n>"), if any.
std::optional<pid_t> owner_of(const std::string& name, std::string_view prefix) {
    if (!name.starts_with(prefix))
        return std::nullopt;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    // from_chars stops at the first character that is no digit: ".tmp-123" and ".out-123-4" both
    // give 123, while ".tmp-12x" gives nothing. It also accepts a minus sign, and kill() takes 0
    // and negative numbers for groups of processes, hence the test for pid <= 0.
    const auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end == first || pid <= 0 || (end != last && *end != '-'))
        return std::nullopt;
    return pid;
}

// Signal 0 sends nothing and only asks whether the process exists. A refusal for lack of
// permission means it does, so only ESRCH counts. If the id has been given to another process, the
// left-over stays until that one ends too.
bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Fails when the store's own path is a symbolic link. Work done through the descriptor stays in
// this directory even if the path is later made to name another.
UniqueFd open_store(const fs::path& store) {
    return UniqueFd(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// One name per process: a second writer opened while the first is still at work would remove the
// first one's file. keep() therefore finishes a pack before it starts the next, and prune() has
// one writer per turn of its loop.
std::string writing_name() {
    return fmt::format("{}{}", kWriting, ::getpid());
}

// Reads the regular file `name` of the open directory `dirfd`, of at most
// base_pack::kMaxContent bytes, whole into `out`, up to the size its fstat gave (a file that
// changed meanwhile fails the caller's hash check).
bool read_whole(int dirfd, const char* name, std::string& out) {
    // O_NONBLOCK keeps a FIFO under this name from holding up the run; the check of the type below
    // then rejects it.
    const UniqueFd in(fsops::open_to_read_at(dirfd, name, O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > base_pack::kMaxContent)
        return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    if (!fsops::read_full(in.fd, out.data(), out.size(), have))
        return false;
    // A file that shrank after the fstat gives fewer bytes than asked for; the zeros left at the
    // end must not count as content.
    out.resize(have);
    return true;
}

// Every hash the store holds as a file of its own or in a valid pack, sorted, each once.
std::vector<Hash> held(int store_fd, const std::vector<std::string>& names) {
    std::vector<Hash> out;
    for (const std::string& name : names) {
        if (is_hash(name)) {
            out.emplace_back(name);
        } else if (is_pack(name)) {
            const base_pack::Reader pack(store_fd, name.c_str());
            // Gathered apart first, because each() can fail after it has passed on some entries. A
            // pack that turns out to be broken then adds nothing, and its contents can be stored
            // again.
            std::vector<Hash> of_pack;
            if (pack.each([&](const base_pack::Ref& r) { of_pack.push_back(r.hash); }))
                out.insert(out.end(), of_pack.begin(), of_pack.end());
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

fs::path dir(const fs::path& state) {
    return state / "base";
}

// The move constructor clears _own in the object moved from, so a copy taken out of a pack is
// removed once, by the last holder.
Stored::~Stored() {
    if (_own)
        ::unlink(_path.c_str());
}

// Skips what the store already has, reads the rest from the installed files and adds it to a pack,
// starting another pack when one is full. A file that is missing, too large or edited since is
// passed over without ending the run.
std::size_t keep(const fs::path& state, const fs::path& config_root,
                 const manifest::Files& files) noexcept {
    try {
        const fs::path store = dir(state);
        fsops::make_dirs(store);
        const UniqueFd store_fd = open_store(store);
        if (store_fd.fd < 0)
            return 0;
        const std::vector<Hash> have = held(store_fd.fd, fsops::list_dir(store));
        std::optional<base_pack::Writer> pack;
        std::size_t stored = 0;
        // count() is read after finish(), which drops repeated hashes, so a content found at two
        // paths counts once in a pack. The reset is needed before another writer can take the same
        // temporary name.
        const auto finish = [&] {
            if (pack && pack->finish())
                stored += pack->count();
            pack.reset();
        };
        std::string content;
        // The files come in path order: each directory is opened once (by its path, as the
        // files' own paths would reach it) and its files by their names in it.
        std::string open_dir = "\n";  // no directory's name
        UniqueFd dir_fd;
        for (const auto& [rel, e] : files) {
            // `have` is not extended in this loop. Two new files with the same hash are both
            // added, and the pack's finish() keeps one entry for them.
            if (std::binary_search(have.begin(), have.end(), e.hash))
                continue;
            // "nvim/lua/init.lua" splits into "nvim/lua" and "init.lua". A path without a slash
            // has an empty parent, which opens the configuration root itself.
            const std::string_view path = rel;
            const std::size_t slash = path.rfind('/');
            const std::string_view parent =
                slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
            if (parent != open_dir) {
                // Remembered even if the open fails: the other files of a missing directory then
                // see the negative descriptor and are skipped without another try.
                open_dir = parent;
                dir_fd.reset();
                dir_fd.fd =
                    ::open((config_root / open_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
            // The installed file as it is now: only the content the manifest names is kept
            // (the user may have written to it since).
            if (dir_fd.fd < 0 || !read_whole(dir_fd.fd, name.c_str(), content) ||
                base_pack::hash_of(content) != e.hash)
                continue;
            // With 4294967000 bytes in the pack, a content of 400 would pass the limit of
            // 4294967295, so the pack is closed and the next one begins with this content.
            if (pack && !pack->fits(content.size()))
                finish();
            // Created at the first content to store, so a run that adds nothing leaves no
            // temporary file and no empty pack.
            if (!pack) {
                pack.emplace(store_fd.fd, writing_name());
                if (!pack->ok())
                    return stored;
                pack->reserve(files.size());
            }
            if (!pack->fits(content.size()))
                continue;
            // After a failed write the pack is lost: its destructor removes the temporary file,
            // and the result counts just the packs finished before.
            if (!pack->add(e.hash, content))
                return stored;
        }
        finish();
        return stored;
    } catch (const std::exception&) {
        return 0;  // no store: merges behave as without a base
    }
}

// Tries the file named by the hash first and returns its path as it is. Otherwise it searches the
// packs and writes the content to a file of its own, as a merge needs a path. Absence, damage and
// input or output errors all give an empty result.
std::optional<Stored> find(const fs::path& state, const std::string& hash) {
    if (!is_hash(hash))
        return std::nullopt;
    const fs::path store = dir(state);
    try {
        const fs::path file = store / hash;
        if (is_regular(file) && manifest::hash_file(file) == hash)
            return std::optional<Stored>(std::in_place, file, false);
        const UniqueFd store_fd = open_store(store);
        if (store_fd.fd < 0)
            return std::nullopt;
        // Gives the copies of one process different names, so several can exist at once, even when
        // taken by different threads.
        static std::atomic<unsigned> taken{0};
        for (const std::string& name : fsops::list_dir(store)) {
            if (!is_pack(name))
                continue;
            const base_pack::Reader pack(store_fd.fd, name.c_str());
            const auto ref = pack.find(Hash(hash));
            const auto content = ref ? pack.content(*ref) : std::nullopt;
            // Also reached when the pack lists the hash but its bytes no longer match; another
            // pack may still hold a good copy.
            if (!content)
                continue;
            const std::string out = fmt::format("{}{}-{}", kTakenOut, ::getpid(), taken++);
            UniqueFd fd(
                fsops::create_file_at(store_fd.fd, out.c_str(), 0600, fsops::current_umask()));
            if (fd.fd < 0)
                return std::nullopt;
            // Made before the bytes are written, so that a failed write or close removes the
            // partial file on the way out.
            Stored stored(store / out, true);
            if (!fsops::write_all(fd.fd, *content) || ::close(fd.release()) != 0)
                return std::nullopt;
            return stored;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<std::string> stored_hashes(const fs::path& state) {
    const fs::path store = dir(state);
    const UniqueFd store_fd = open_store(store);
    if (store_fd.fd < 0)
        return {};
    std::vector<std::string> out;
    for (const Hash& h : held(store_fd.fd, fsops::list_dir(store))) out.push_back(h.hex());
    return out;
}

// First lists the contents that `current` does not name, then looks for them in the manifests, and
// last removes or rewrites what holds the ones not found. Nothing is deleted for its hash until
// the manifests have been gone through; broken packs and left-overs go during the listing.
void prune(const fs::path& state, const std::vector<manifest::Hash>* current) noexcept {
    try {
        const fs::path store = dir(state);
        const UniqueFd store_fd = open_store(store);
        if (store_fd.fd < 0)
            return;
        // Without `current` everything is beyond, and the manifests alone decide. `current` has to
        // be sorted, or the binary search could miss a hash it holds.
        const auto beyond = [&](const Hash& h) {
            return !(current && std::binary_search(current->begin(), current->end(), h));
        };
        struct Pack {
            std::string name;
            std::vector<Hash> beyond;
        };
        std::vector<std::string> loose;  // files of their own no current hash names
        std::vector<Pack> packs;
        std::vector<Hash> unnamed;
        // A file with this name is taken for a left-over of an earlier process with the same id,
        // so no writer of this process may be open when the listing runs.
        const std::string own = writing_name();
        for (const std::string& name : fsops::list_dir(store)) {
            if (is_hash(name)) {
                if (beyond(Hash(name))) {
                    loose.push_back(name);
                    unnamed.emplace_back(name);
                }
            } else if (is_pack(name)) {
                const base_pack::Reader reader(store_fd.fd, name.c_str());
                // Filled while the index is read and dropped with the pack if reading fails, so
                // hashes from a broken index never reach `unnamed`.
                Pack p{name, {}};
                if (!reader.each([&](const base_pack::Ref& r) {
                        if (beyond(r.hash))
                            p.beyond.push_back(r.hash);
                    }) ||
                    reader.count() == 0) {
                    ::unlinkat(store_fd.fd, name.c_str(), 0);  // no pack, or an empty one
                    continue;
                }
                if (!p.beyond.empty()) {
                    unnamed.insert(unnamed.end(), p.beyond.begin(), p.beyond.end());
                    packs.push_back(std::move(p));
                }
            } else if (name == own) {
                ::unlinkat(store_fd.fd, name.c_str(), 0);
            } else if (const auto pid = owner_of(name, kWriting); pid && gone(*pid)) {
                ::unlinkat(store_fd.fd, name.c_str(), 0);
            } else if (const auto pid_out = owner_of(name, kTakenOut); pid_out && gone(*pid_out)) {
                ::unlinkat(store_fd.fd, name.c_str(), 0);
            }
        }
        if (unnamed.empty())
            return;  // the usual run: nothing beyond what the newest manifest names
        std::sort(unnamed.begin(), unnamed.end());
        unnamed.erase(std::unique(unnamed.begin(), unnamed.end()), unnamed.end());
        // A flag for each hash at the same position in `unnamed`; `left` counts the flags still 0.
        // With three hashes of which the first manifest names two, `left` is 1 and the next
        // manifest is read; at 0 the older ones stay unread.
        std::vector<char> named(unnamed.size(), 0);
        std::size_t left = unnamed.size();
        std::vector<fs::path> manifests{manifest::manifest_file(state)};
        if (fsops::is_dir(state / "manifests")) {
            std::vector<std::string> names = fsops::list_dir(state / "manifests");
            // Run ids sort by time: the newest first, as it names the most.
            std::sort(names.rbegin(), names.rend());
            for (const std::string& name : names) manifests.push_back(state / "manifests" / name);
        }
        for (const fs::path& file : manifests) {
            if (left == 0)
                break;
            if (!is_regular(file))
                continue;
            const auto m = manifest::load(file);
            if (!m)
                continue;
            for (const auto& [rel, e] : m->files) {
                const auto it = std::lower_bound(unnamed.begin(), unnamed.end(), e.hash);
                // The flag is tested so that a hash named by two paths or two manifests lowers
                // `left` once. Counting it twice would end the search early and leave other hashes
                // looking unnamed.
                if (it != unnamed.end() && *it == e.hash && !named[it - unnamed.begin()]) {
                    named[it - unnamed.begin()] = 1;
                    --left;
                }
            }
        }
        // A hash outside `unnamed` is never dead, so whatever `current` names stays whether or not
        // a manifest was found to name it too.
        const auto dead = [&](const Hash& h) {
            const auto it = std::lower_bound(unnamed.begin(), unnamed.end(), h);
            return it != unnamed.end() && *it == h && !named[it - unnamed.begin()];
        };
        for (const std::string& name : loose)
            if (dead(Hash(name)))
                ::unlinkat(store_fd.fd, name.c_str(), 0);
        for (const Pack& p : packs) {
            // Older manifests may have named all the hashes that were beyond the current ones;
            // such a pack needs no second reading.
            if (std::none_of(p.beyond.begin(), p.beyond.end(), dead))
                continue;
            const base_pack::Reader reader(store_fd.fd, p.name.c_str());
            std::uint64_t live_bytes = 0, live = 0;
            reader.each([&](const base_pack::Ref& r) {
                if (!dead(r.hash)) {
                    live_bytes += r.size;
                    ++live;
                }
            });
            if (live == 0) {
                ::unlinkat(store_fd.fd, p.name.c_str(), 0);
                continue;
            }
            // For 100 bytes of contents, 50 live bytes keep the pack (100 >= 100) and 49 have it
            // rewritten (98 < 100). This bounds the space lost to dead contents without copying a
            // pack each time one content goes.
            if (live_bytes * 2 >= reader.content_bytes())
                continue;  // mostly alive: kept as it is until more of it goes
            // The contents that stay, in a pack of their own; the old one goes only once the
            // new one is in place.
            base_pack::Writer fresh(store_fd.fd, own);
            // each() cannot be stopped from the callback, so after a failure this flag turns the
            // remaining calls into no-ops. A live content that no longer matches its hash also
            // clears it, and the old pack then stays; the unfinished one is removed by its
            // writer's destructor.
            bool complete = fresh.ok();
            reader.each([&](const base_pack::Ref& r) {
                if (complete && !dead(r.hash)) {
                    const auto content = reader.content(r);
                    complete = content && fresh.add(r.hash, *content);
                }
            });
            // Should both names be equal, the rename has already put the new file in the old one's
            // place, and an unlink would remove the contents just kept.
            const auto name = complete ? fresh.finish() : std::nullopt;
            if (name && *name != p.name)
                ::unlinkat(store_fd.fd, p.name.c_str(), 0);
        }
    } catch (const std::exception&) {
        // Kept: a later run prunes again.
    }
}

// A missing store or one reached through a symbolic link counts as 0. An error on the way gives
// the sum reached so far.
unsigned long long disk_usage(const fs::path& state) noexcept {
    unsigned long long total = 0;
    try {
        const fs::path store = dir(state);
        if (!fsops::is_dir(store) || fsops::is_symlink(store))
            return 0;
        // st_blocks counts units of 512 bytes whatever the file system's block size: a small file
        // taking one 4096-byte block has 8 of them.
        for (const std::string& name : fsops::list_dir(store))
            if (const auto st = fsops::stat_of(store / name, false))
                total += static_cast<unsigned long long>(st->st_blocks) * 512ULL;
    } catch (const std::exception&) {
    }
    return total;
}

}  // namespace velmora::base_store
