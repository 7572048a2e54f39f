#pragma once
// "~" in paths, both ways: expanding what a user or a program wrote, and shortening a
// path below the home directory for showing it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::home_paths {

// `value` with a leading "~" (the home directory, asked of `own_home` only then) or "~user"
// (that account's home in the user database) replaced; what follows the name, from its "/"
// on, stays as written. A value without a leading "~" is returned as it is; nullopt when
// the user is unknown.
std::optional<std::string> expand_tilde(std::string_view value,
                                        const std::function<std::filesystem::path()>& own_home);

// `p` below $HOME written as "~/…", as users read paths; anything else (and any path when
// HOME is unset, empty or "/") as it is.
std::string with_tilde(const std::filesystem::path& p);

}  // namespace velmora::home_paths
