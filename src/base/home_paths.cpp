/*
 * Translates between "~" and home directories by plain text work on the path, without touching the
 * file system it names.
 */
#include "base/home_paths.hpp"

#include "base/environment.hpp"

namespace velmora::home_paths {

std::optional<std::string> expand_tilde(std::string_view value,
                                        const std::function<std::filesystem::path()>& own_home) {
    if (!value.starts_with('~'))
        return std::string(value);
    const std::size_t slash = value.find('/');
    // For "~bob/x" the slash is at 4, so user is "bob" and rest is "/x".
    const std::string_view user =
        value.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : value.substr(slash);
    if (user.empty())
        return own_home().string() + std::string(rest);
    if (const auto home = environment::account_home(user))
        return home->string() + std::string(rest);
    return std::nullopt;
}

std::string with_tilde(const std::filesystem::path& p) {
    const std::string home = environment::variable("HOME").value_or("");
    const std::string s = p.string();
    // The added "/" keeps "/home/alice/x" whole when HOME is "/home/al"; the home directory itself
    // is not shortened either.
    if (!home.empty() && home != "/" && s.starts_with(home + "/"))
        return "~" + s.substr(home.size());
    return s;
}

}  // namespace velmora::home_paths
