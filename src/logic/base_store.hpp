#pragma once
// The base store: the content of each file exactly as the installer installed it, kept
// under the state directory's base/ by its hash (the manifest's XXH3-128), so a file
// unchanged across runs is stored once. It is the common ancestor of the next upgrade's
// three-way merge of the user's edit with the new version. A run adds the contents it
// installed that the store lacks as one pack (logic/base_pack.hpp); a store written before
// packs holds one file base/<hash> per content, still read. A content goes when no kept
// manifest (manifest.json, manifests/*.json) names its hash any more. Stored uncompressed:
// the files are small text.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logic/manifest.hpp"

namespace velmora::base_store {

namespace fs = std::filesystem;

// <state>/base
fs::path dir(const fs::path& state);

// Stores the installed content of every file of `files` (relative to `config_root`) that
// the store lacks, read from the installed file (never linked: the user's next edit of it,
// or the checkout's next update, must not change the base). A file whose content no longer
// has its recorded hash is left out.
// Never throws: the store is a help for merging, and a run never fails on it. Returns the
// count of contents stored.
std::size_t keep(const fs::path& state, const fs::path& config_root,
                 const manifest::Files& files) noexcept;

// A stored content as a file git merge-file can read: a file of the store itself, or a copy
// taken out of a pack (mode 0600, in the store) that goes with this object.
class Stored {
  public:
    Stored(fs::path path, bool own) : _path(std::move(path)), _own(own) {}
    Stored(Stored&& other) noexcept : _path(std::move(other._path)), _own(other._own) {
        other._own = false;
    }
    Stored& operator=(Stored&&) = delete;
    Stored(const Stored&) = delete;
    ~Stored();
    const fs::path& path() const { return _path; }
    operator const fs::path&() const { return _path; }  // NOLINT: read where a path is asked for

  private:
    fs::path _path;
    bool _own;
};

// The stored content of `hash`, when the store has it and it still hashes to its name (the
// state directory is untrusted).
std::optional<Stored> find(const fs::path& state, const std::string& hash);

// Every hash the store holds, sorted (for inspection).
std::vector<std::string> stored_hashes(const fs::path& state);

// Removes every content no kept manifest names. `current`, when given, are the hashes the
// newest manifest names, sorted: only contents beyond them make the older manifests be read
// (newest first, until each is found). A pack all of whose contents go is removed; one of
// which less than half of the bytes stay is written anew with those. Left-overs of a process
// that is gone go too. Never throws.
void prune(const fs::path& state, const std::vector<manifest::Hash>* current = nullptr) noexcept;

// Bytes the store takes on disk (allocated blocks).
unsigned long long disk_usage(const fs::path& state) noexcept;

}  // namespace velmora::base_store
