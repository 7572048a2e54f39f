/*
 * Builds new content at a partial path derived from the destination, then renames it over the
 * destination, so the slow and failure-prone work is over before the old entry is touched. The
 * three installers share build_partial and differ in how they treat what is already there: back it
 * up, clear a dangling link, or skip the backup when the content is the same. Each journal note
 * precedes the step it describes. On an exception the partial copy is removed and the exception
 * passed on.
 */
#include "logic/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/errors.hpp"
#include "base/unique_fd.hpp"
#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "logic/backup_names.hpp"
#include "logic/journal.hpp"

namespace velmora::atomic_replace {

namespace {

// Called from catch blocks that rethrow: an exception from the cleanup must not replace the one
// being handled.
void remove_quietly(const fs::path& p) noexcept {
    try {
        fsops::remove_any(p);
    } catch (...) {
    }
}

// Builds into a fresh partial path; on failure nothing of it stays.
fs::path build_partial(journal::Journal* j, const fs::path& dst, const BuildFn& build) {
    const fs::path partial = backup_names::partial_path(dst);
    fsops::remove_any(partial);  // a leftover of this very process id
    // Noted before `build` runs, so a run killed halfway through the copy has already recorded the
    // path.
    journal::note_partial(j, partial);
    try {
        build(partial);
    } catch (...) {
        remove_quietly(partial);
        throw;
    }
    return partial;
}

}  // namespace

std::vector<fs::path> clear_partials(const fs::path& dir) {
    std::vector<fs::path> cleared;
    if (!fsops::is_dir(dir))
        return cleared;
    // The names are collected before the first removal, so deleting entries does not disturb the
    // listing.
    for (const std::string& name : fsops::list_dir(dir)) {
        if (!backup_names::is_partial_name(name))
            continue;
        fsops::remove_any(dir / name);  // remove_any never follows a link
        cleared.push_back(dir / name);
    }
    return cleared;
}

std::string cleared_note(const fs::path& partial) {
    return "[NOTE] Removed an unfinished copy left by an interrupted run: " + partial.string();
}

std::optional<fs::path> replace_with_backup(const RunContext& run, const fs::path& dst,
                                            const BuildFn& build) {
    return replace_with_backup(run, dst, build,
                               [&run](const fs::path& p) { return backup::backup_entry(run, p); });
}

std::optional<fs::path> replace_with_backup(const RunContext& run, const fs::path& dst,
                                            const BuildFn& build, const BackupFn& make_backup) {
    const fs::path partial = build_partial(run.journal, dst, build);
    try {
        std::optional<fs::path> backup;
        // lexists, so that a dangling link counts as an entry and is backed up too.
        if (fsops::lexists(dst))
            backup = make_backup(dst);
        journal::note_installed(run.journal, dst, backup.has_value());
        fsops::rename(partial, dst);
        return backup;
    } catch (...) {
        remove_quietly(partial);
        throw;
    }
}

void install_new(const RunContext& run, const fs::path& dst, const BuildFn& build) {
    const fs::path partial = build_partial(run.journal, dst, build);
    try {
        // True just for a link whose target is missing: lexists sees the link itself, exists
        // follows it. It has to go first because rename cannot put a directory over a link.
        if (fsops::lexists(dst) && !fsops::exists(dst)) {
            journal::note_removed(run.journal, dst);
            fsops::remove_file(dst);  // a dangling link
        }
        journal::note_installed(run.journal, dst, false);
        fsops::rename(partial, dst);
    } catch (...) {
        remove_quietly(partial);
        throw;
    }
}

std::optional<fs::path> replace_file(const RunContext& run, const fs::path& src,
                                     const fs::path& dst, std::optional<mode_t> mode) {
    const fs::path partial = build_partial(run.journal, dst, [&](const fs::path& p) {
        fsops::copy_file_with_metadata(src, p);
        // After the copy, which sets the source's mode bits.
        if (mode)
            fsops::chmod(p, *mode);
    });
    try {
        std::optional<fs::path> backup;
        // same_file_content follows links, so without the symlink test a link to an identical file
        // would be replaced with no backup of the link.
        const bool unchanged = !fsops::is_symlink(dst) && same_file_content(dst, partial);
        if (fsops::lexists(dst) && !unchanged)
            backup = backup::backup_entry(run, dst);
        // An unchanged file gets no backup and no note, but the rename below still gives it the
        // new mode and times.
        if (!unchanged)
            journal::note_installed(run.journal, dst, backup.has_value());
        fsops::rename(partial, dst);  // replaces an unchanged file in one step
        return backup;
    } catch (...) {
        remove_quietly(partial);
        throw;
    }
}

bool same_file_content(const fs::path& a, const fs::path& b) {
    const auto sa = fsops::stat_of(a);
    const auto sb = fsops::stat_of(b);
    if (!sa || !sb || !S_ISREG(sa->st_mode) || !S_ISREG(sb->st_mode) || sa->st_size != sb->st_size)
        return false;
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (fa.fd < 0 || fb.fd < 0)
        return false;
    constexpr std::size_t kChunk = 1 << 16;
    std::vector<char> ba(kChunk), bb(kChunk);
    // read_full hides short reads, so both buffers cover the same offsets. A 70000-byte pair takes
    // rounds of 65536, 4464 and 0 bytes, and the 0 means equal; two empty files match in the first
    // round.
    for (;;) {
        std::size_t na = 0, nb = 0;
        if (!fsops::read_full(fa.fd, ba.data(), kChunk, na) ||
            !fsops::read_full(fb.fd, bb.data(), kChunk, nb))
            return false;
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            return false;
        if (na == 0)
            return true;
    }
}

bool same_tree(const fs::path& a, const fs::path& b) {
    const auto sa = fsops::stat_of(a, false);
    const auto sb = fsops::stat_of(b, false);
    // Compares just the file type bits; differing permissions or times do not make trees differ.
    if (!sa || !sb || (sa->st_mode & S_IFMT) != (sb->st_mode & S_IFMT))
        return false;
    if (S_ISLNK(sa->st_mode))
        return fsops::read_link(a) == fsops::read_link(b);
    if (S_ISREG(sa->st_mode))
        return same_file_content(a, b);
    // Other kinds, such as sockets and devices, count as different even from themselves.
    if (!S_ISDIR(sa->st_mode))
        return false;
    std::vector<std::string> na = fsops::list_dir(a), nb = fsops::list_dir(b);
    // Listings come in directory order, which can differ between equal trees.
    std::sort(na.begin(), na.end());
    std::sort(nb.begin(), nb.end());
    if (na != nb)
        return false;
    return std::all_of(na.begin(), na.end(),
                       [&](const std::string& n) { return same_tree(a / n, b / n); });
}

}  // namespace velmora::atomic_replace
