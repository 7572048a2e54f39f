/*
 * Reads a checkout's files and the starting manifest on a background thread, which is later
 * replaced by one running the caller's work. Results are written without a lock, because the
 * accessors join the thread before touching them. Only stop_ and the released_ flag, with its
 * mutex and condition variable, are shared with a thread still running. An index is filled with
 * add(), then sorted once, and only then searched.
 */
#include "logic/manifest_prefetch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "fsops/fsops.hpp"
#include "fsops/tree_walk.hpp"

namespace velmora::manifest {

bool SourceIndex::add(std::string_view rel, const SourceFile& file) {
    // Subtracting avoids an overflowing sum and keeps offsets within 32 bits: with 0xfffffff0
    // bytes stored, 15 more fit and 16 are refused.
    if (rel.size() > 0xffffffffu - paths_.size())
        return false;
    // Recorded before the path is appended, while the buffer's size is still the new path's start.
    records_.push_back(
        {static_cast<std::uint32_t>(paths_.size()), static_cast<std::uint32_t>(rel.size()), file});
    paths_ += rel;
    return true;
}

void SourceIndex::sort() {
    std::sort(records_.begin(), records_.end(),
              [this](const Record& a, const Record& b) { return path_of(a) < path_of(b); });
    records_.shrink_to_fit();
    paths_.shrink_to_fit();
}

const SourceFile* SourceIndex::find(std::string_view rel) const {
    const auto it = std::lower_bound(
        records_.begin(), records_.end(), rel,
        [this](const Record& r, std::string_view key) { return path_of(r) < key; });
    return it != records_.end() && path_of(*it) == rel ? &it->file : nullptr;
}

SourceIndex index_sources(const fs::path& repo_config, const std::atomic<bool>* stop) {
    SourceIndex out;
    out.complete = fsops::walk_files(repo_config, [&](const fsops::WalkEntry& e) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        if (e.type != DT_REG)
            return true;
        struct stat st {};
        // The entry may have been replaced since the directory was read, so its type is checked
        // again without following a link.
        if (::fstatat(e.dirfd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return true;
        SourceFile f;
        f.size = static_cast<unsigned long long>(st.st_size);
        f.mtime_ns = fsops::mtime_ns(st);
        try {
            // If this throws, the file is still indexed with its size and time, and `hashed` stays
            // false.
            f.hash = digest_at(e.dirfd, e.name);
            f.hashed = true;
        } catch (const std::exception&) {
            // Unreadable: the capture hashes it itself if it is installed.
        }
        return out.add(e.rel, f);  // false past 4 GiB of paths: not indexed whole
    });
    // Sorted even after an early stop, so find() works on a partial index; a miss there proves
    // nothing unless `complete` is set.
    out.sort();
    return out;
}

Prefetch::Prefetch(fs::path repo_config, fs::path manifest_file)
    : repo_config_(std::move(repo_config)), manifest_file_(std::move(manifest_file)) {
    thread_ = std::thread([this] {
        // The index first: its vectors grow to twice their size while it is read, and the
        // manifest is not held beside them then.
        try {
            sources_ = index_sources(repo_config_, &stop_);
        } catch (const std::exception&) {
            // Out of memory at worst: the capture then reads what it needs itself.
            sources_ = SourceIndex{};
        }
        try {
            manifest_ = load(manifest_file_);
        } catch (const std::exception&) {
            manifest_.reset();  // out of memory: read as none, as a damaged one is
        }
    });
}

Prefetch::~Prefetch() {
    // Only the indexing looks at this flag; work given to start_behind() is waited for in full.
    stop_.store(true);
    wait();
}

// The work itself must not call anything that ends here, as the thread would be joining itself.
void Prefetch::wait() {
    if (thread_.joinable())
        thread_.join();
}

const SourceIndex& Prefetch::sources() {
    wait();
    return sources_;
}

const std::optional<Manifest>& Prefetch::start_manifest() {
    wait();
    return manifest_;
}

SourceIndex Prefetch::take_sources() {
    wait();
    // A plain move would leave `complete` set on the emptied index.
    return std::exchange(sources_, SourceIndex{});
}

std::optional<Manifest> Prefetch::take_start_manifest() {
    wait();
    return std::exchange(manifest_, std::nullopt);
}

void Prefetch::start_behind(std::function<std::string()> work) {
    // Assigning to a std::thread that is still joinable terminates the program.
    wait();
    behind_warning_.clear();
    {
        const std::lock_guard lock(released_mutex_);
        // Cleared before the thread starts, so wait_released() cannot see the previous true.
        released_ = false;
    }
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            behind_warning_ = work();
        } catch (const std::exception& e) {
            behind_warning_ = e.what();
        }
        // Reached after an exception from the work too, so a waiter is not left hanging.
        release();
    });
}

void Prefetch::release() {
    {
        const std::lock_guard lock(released_mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

void Prefetch::wait_released() {
    std::unique_lock lock(released_mutex_);
    released_cv_.wait(lock, [this] { return released_; });
}

std::string Prefetch::wait_behind() {
    wait();
    return behind_warning_;
}

}  // namespace velmora::manifest
