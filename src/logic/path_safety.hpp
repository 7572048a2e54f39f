#pragma once
// The guard called just before every destructive operation: refuses any path that,
// normalised, is not absolute, is "/", or lies outside the home directory.
#include <filesystem>
#include <optional>

#include "errors.hpp"

namespace velmora::path_safety {

class UnsafePathError : public InstallerError {
  public:
    using InstallerError::InstallerError;
};

// `home` defaults to home_dir().
void assert_safe_path(const std::filesystem::path& path,
                      const std::optional<std::filesystem::path>& home = std::nullopt);
// "~" expansion, absolute, links resolved as far as the path exists, "."/".." folded;
// on any failure the path exactly as given.
std::filesystem::path _normalize(const std::filesystem::path& path);

}  // namespace velmora::path_safety
