#pragma once
// The install manifest's work off the run's thread. What depends on nothing the run
// changes (the checkout's files with size, time and hash, and the manifest the run starts
// from) is read on a thread of its own while the run copies; the new manifest is captured
// and written on it while the run removes the rest of its staging copy.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "logic/manifest.hpp"

namespace velmora::manifest {

struct SourceFile {
    unsigned long long size = 0;
    long long mtime_ns = 0;
    std::string hash;  // empty when the file could not be read
};
// The regular files of a checkout's config directory, by path relative to it.
struct SourceIndex {
    std::unordered_map<std::string, SourceFile> files;
    bool complete = false;  // the whole tree was read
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

    // Runs `work` on the thread, once the reading is done; the caller goes on meanwhile.
    // `work` returns a warning for the log, or "".
    void start_behind(std::function<std::string()> work);
    // Waits for that and returns its warning ("" when nothing was started).
    std::string wait_behind();

  private:
    void wait();

    fs::path repo_config_;
    fs::path manifest_file_;
    std::atomic<bool> stop_{false};
    SourceIndex sources_;
    std::optional<Manifest> manifest_;
    std::string behind_warning_;
    std::thread thread_;
};

}  // namespace velmora::manifest
