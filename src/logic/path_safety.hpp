#pragma once
// The guard called just before every destructive operation: refuses any path that,
// normalised, is not absolute, is "/", or lies outside the home directory. A path that
// cannot be normalised (a loop of links, a directory that cannot be read) is refused too:
// what cannot be resolved cannot be shown to lie inside the home directory.
#include <filesystem>
#include <optional>

#include "base/errors.hpp"

namespace velmora::path_safety {

class UnsafePathError : public InstallerError {
  public:
    using InstallerError::InstallerError;
};

// `home` defaults to the home directory of the machine the process runs on (default_host);
// the engine always passes the home of the host its run is on.
void assert_safe_path(const std::filesystem::path& path,
                      const std::optional<std::filesystem::path>& home = std::nullopt);
// assert_safe_path, and the home directory itself is refused as well: for an action that
// moves or deletes the entry at `path` itself (the home directory passes as a root under
// which things are done, never as the thing undone). `home`: the home of the run's host.
void assert_safe_target(const std::filesystem::path& path, const std::filesystem::path& home);
// "~" expansion, absolute, links resolved as far as the path exists, "."/".." folded;
// on any failure the path exactly as given.
std::filesystem::path _normalize(const std::filesystem::path& path);
// As _normalize, but nullopt when the path cannot be normalised.
std::optional<std::filesystem::path> normalized(const std::filesystem::path& path);

// True when `p` is `base` or lies below it, decided component by component (no
// normalisation: pass normalised paths).
bool is_within(const std::filesystem::path& p, const std::filesystem::path& base);

}  // namespace velmora::path_safety
