#pragma once
// The install manifest's work off the run's thread. What depends on nothing the run
// changes (the checkout's files with size, time and hash, and the manifest the run starts
// from) is read on a thread of its own while the run copies; the new manifest is captured
// and written on it while the run removes the rest of its staging copy.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logic/manifest.hpp"

namespace velmora::manifest {

// One regular file of a checkout's config directory.
struct SourceFile {
    unsigned long long size = 0;
    long long mtime_ns = 0;
    Digest hash{};        // of the content, when `hashed`
    bool hashed = false;  // false when the file could not be read
};
// The regular files of a checkout's config directory, by path relative to it: one
// fixed-size record per file in a vector sorted by path, the paths in one buffer, the
// hashes binary (tens of thousands of files take a few MiB, not one allocation each).
class SourceIndex {
  public:
    bool complete = false;  // the whole tree was read

    // Adds a file, in any order; sort() is called once after the last. False (nothing
    // added) past 4 GiB of paths.
    bool add(std::string_view rel, const SourceFile& file);
    void sort();
    // The file at `rel`, or null.
    const SourceFile* find(std::string_view rel) const;
    std::size_t size() const { return records_.size(); }
    // Calls fn(rel, file) for every file, in path order.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const Record& r : records_) fn(path_of(r), r.file);
    }

  private:
    struct Record {
        std::uint32_t path_at = 0;
        std::uint32_t path_size = 0;
        SourceFile file;
    };
    std::string_view path_of(const Record& r) const {
        return std::string_view(paths_).substr(r.path_at, r.path_size);
    }
    std::string paths_;
    std::vector<Record> records_;
};

// Every regular file below `repo_config`, never following links. Ends early (with what it
// has, not complete) once `stop` is true.
SourceIndex index_sources(const fs::path& repo_config, const std::atomic<bool>* stop = nullptr);

class Prefetch {
  public:
    // Starts reading `repo_config` and the manifest in `manifest_file` on a thread.
    Prefetch(fs::path repo_config, fs::path manifest_file);
    ~Prefetch();  // ends the reading early and waits for the thread
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // Both wait for the reading to finish.
    const SourceIndex& sources();
    // The manifest as it was when the run started (any configuration root).
    const std::optional<Manifest>& start_manifest();
    // The same, handed over (this then holds neither): whoever takes them frees each as soon
    // as it has served, and a large checkout's two are not held to the end of the run.
    SourceIndex take_sources();
    std::optional<Manifest> take_start_manifest();

    // Runs `work` on the thread, once the reading is done; the caller goes on meanwhile.
    // `work` returns a warning for the log, or "".
    void start_behind(std::function<std::string()> work);
    // Waits for that and returns its warning ("" when nothing was started).
    std::string wait_behind();
    // Called by that work once it no longer reads what the run removes next; wait_released
    // returns then, or once the work has ended, or at once when none was started.
    void release();
    void wait_released();

  private:
    void wait();

    fs::path repo_config_;
    fs::path manifest_file_;
    std::atomic<bool> stop_{false};
    SourceIndex sources_;
    std::optional<Manifest> manifest_;
    std::string behind_warning_;
    std::mutex released_mutex_;
    std::condition_variable released_cv_;
    bool released_ = true;
    std::thread thread_;
};

}  // namespace velmora::manifest
