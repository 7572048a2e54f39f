#pragma once
// The base store: the content of each file exactly as the installer installed it, kept
// under the state directory as base/<hash> (the manifest's XXH3-128), so a file unchanged
// across runs is stored once. It is the common ancestor of the next upgrade's three-way
// merge of the user's edit with the new version. An entry goes when no kept manifest
// (manifest.json, manifests/*.json) names its hash any more. Stored uncompressed: the
// files are small text, and git merge-file reads them as they are.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "logic/manifest.hpp"

namespace velmora::base_store {

namespace fs = std::filesystem;

// <state>/base
fs::path dir(const fs::path& state);

// Stores the installed content of every file of `files` (relative to `config_root`) that
// the store lacks. A file whose content no longer has its recorded hash is left out. When
// the run's staging copy `staged_config` holds the same content at the same path on the
// state directory's file system, the store takes a hard link to it (the staging copy is
// removed after the run), so nothing is written twice; otherwise the installed file is
// copied.
// Never throws: the store is a help for merging, and a run never fails on it. Returns the
// count of files stored.
std::size_t keep(const fs::path& state, const fs::path& config_root, const manifest::Files& files,
                 const fs::path& staged_config = {}) noexcept;

// The stored content of `hash`, when the store has it and it still hashes to its name (the
// state directory is untrusted).
std::optional<fs::path> find(const fs::path& state, const std::string& hash);

// Removes every entry no kept manifest names. `current`, when given, are the hashes the
// newest manifest names, sorted: only entries beyond them make the older manifests be read
// (newest first, until each is found). Never throws.
void prune(const fs::path& state, const std::vector<manifest::Hash>* current = nullptr) noexcept;

// Bytes the store takes on disk (allocated blocks).
unsigned long long disk_usage(const fs::path& state) noexcept;

}  // namespace velmora::base_store
