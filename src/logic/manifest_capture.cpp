// manifest::capture: which files of the staged copy the run left in place as installed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "base/unique_fd.hpp"
#include "fsops/fsops.hpp"
#include "fsops/tree_walk.hpp"
#include "logic/manifest.hpp"
#include "logic/manifest_prefetch.hpp"

namespace velmora::manifest {

namespace {

bool same_size_and_time(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The entry of an installed file whose content hashes to `hash`; `staged` is its staged
// copy (`st` its stat) and `rel_staged` its path relative to the staged config directory.
Entry entry_for(const struct stat& installed, const Hash& hash, const struct stat& staged,
                const std::string& rel_staged, const fs::path& repo_config,
                const SourceIndex& sources) {
    Entry e;
    e.mode = installed.st_mode & 07777;
    e.size = static_cast<unsigned long long>(installed.st_size);
    e.hash = hash;
    // A staged file the installer adapted no longer has the checkout's size and time.
    const SourceFile* const src = sources.find(rel_staged);
    if (src && src->size == static_cast<unsigned long long>(staged.st_size) &&
        src->mtime_ns == fsops::mtime_ns(staged))
        return e;  // the checkout's file as it is (the common case: no look at it)
    const fs::path original = repo_config / rel_staged;
    const auto ost = fsops::stat_of(original, false);
    e.generated = !ost;
    if (!ost || !S_ISREG(ost->st_mode) || same_size_and_time(*ost, staged))
        return e;
    // The index's hash only while the checkout's file is still the one it read.
    const bool indexed = src && src->hashed &&
                         src->size == static_cast<unsigned long long>(ost->st_size) &&
                         src->mtime_ns == fsops::mtime_ns(*ost);
    const Hash original_hash = indexed ? Hash(src->hash) : Hash(hash_file(original));
    if (original_hash != e.hash)
        e.source_hash = original_hash;
    return e;
}

// File times come from a clock that ticks coarsely (a tick is at most 10 ms): a file
// changed in the same tick as it is looked at could change again unseen within that tick.
// Only a file whose last change is this much older than the look at it is stamped; the
// others are always read.
constexpr long long kStampMarginNs = 25'000'000;

long long now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

unsigned long long ns_of(const timespec& t) {
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ULL +
           static_cast<unsigned long long>(t.tv_nsec);
}

// Records the installed file's stat in `e` (taken at `looked_ns` or later) when its last
// change is old enough.
void stamp(Entry& e, const struct stat& installed, long long looked_ns) {
    const unsigned long long ctime = ns_of(installed.st_ctim);
    if (installed.st_ino == 0 || ctime == 0 || looked_ns < kStampMarginNs ||
        ctime >= static_cast<unsigned long long>(looked_ns - kStampMarginNs))
        return;
    e.ino = installed.st_ino;
    e.mtime_ns = ns_of(installed.st_mtim);
    e.ctime_ns = ctime;
}

}  // namespace

Capture capture(const fs::path& staged_config, const fs::path& repo_config,
                const fs::path& target_config_root,
                const std::vector<std::pair<std::string, std::string>>& file_map,
                const SourceIndex* given) {
    SourceIndex own;
    const SourceIndex* sources = given;
    if (!sources || !sources->complete) {
        own = index_sources(repo_config);
        sources = &own;
    }
    Capture captured;

    // Every staged file against the file at the same place in the target: one look each,
    // through the target directory matching the staged one being walked.
    std::string target_dir_rel = "\n";  // no directory yet
    UniqueFd target_dir;
    fsops::walk_files(staged_config, [&](const fsops::WalkEntry& e) {
        if (e.type != DT_REG)
            return true;
        if (e.dir_rel != target_dir_rel) {
            target_dir_rel = e.dir_rel;
            target_dir.reset();
            target_dir.fd = ::open((target_config_root / target_dir_rel).c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        struct stat sst {};
        struct stat tst {};
        const long long looked_ns = now_ns();  // before the look at the installed file
        if (target_dir.fd < 0 || ::fstatat(e.dirfd, e.name, &sst, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(sst.st_mode) ||
            ::fstatat(target_dir.fd, e.name, &tst, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(tst.st_mode) || !same_size_and_time(sst, tst))
            return true;  // not what the run put there
        const std::string rel(e.rel);
        const SourceFile* const src = sources->find(rel);
        const Digest hash = src && src->hashed &&
                                    src->size == static_cast<unsigned long long>(sst.st_size) &&
                                    src->mtime_ns == fsops::mtime_ns(sst)
                                ? src->hash  // the checkout's file, copied unchanged
                                : digest_at(e.dirfd, e.name);
        Entry& entry = captured.files[rel] = entry_for(tst, hash, sst, rel, repo_config, *sources);
        stamp(entry, tst, looked_ns);
        return true;
    });

    // Staged files installed under another name: recorded when the content is the same.
    for (const auto& [from, to] : file_map) {
        const fs::path staged = staged_config / from;
        const fs::path target = target_config_root / to;
        const long long looked_ns = now_ns();
        const auto sst = fsops::stat_of(staged, false);
        const auto tst = fsops::stat_of(target, false);
        if (!sst || !tst || !S_ISREG(sst->st_mode) || !S_ISREG(tst->st_mode) ||
            sst->st_size != tst->st_size)
            continue;
        std::string hash = hash_file(target);
        if (hash == hash_file(staged))
            stamp(captured.files[to] =
                      entry_for(*tst, std::move(hash), *sst, from, repo_config, *sources),
                  *tst, looked_ns);
    }

    // Left out of the staged copy, or taken away again after the copy (the finalisation
    // does for some): either way not installed on this machine.
    std::set<std::string> renamed;
    for (const auto& [from, to] : file_map) renamed.insert(from);
    sources->for_each([&](std::string_view rel_view, const SourceFile&) {
        std::string rel(rel_view);
        if (!renamed.count(rel) && !captured.files.count(rel) &&
            !fsops::lexists(target_config_root / rel))
            captured.omitted.insert(std::move(rel));
    });
    captured.files.settle();
    return captured;
}

}  // namespace velmora::manifest
