#include "logic/path_safety.hpp"

#include <vector>

#include "base/home_paths.hpp"
#include "fsops/fsops.hpp"
#include "os/host.hpp"

namespace velmora::path_safety {

namespace fs = std::filesystem;

namespace {

// "~" or "~user" at the front → that user's home directory; nullopt when the user is unknown.
std::optional<fs::path> expand_tilde(const fs::path& path) {
    const auto expanded =
        home_paths::expand_tilde(path.string(), [] { return default_host().home_dir(); });
    if (!expanded)
        return std::nullopt;
    return fs::path(*expanded);
}

// The components that matter for comparing normalised paths ("" and "." dropped).
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string s = part.string();
        if (s.empty() || s == ".")
            continue;
        out.push_back(s);
    }
    return out;
}

}  // namespace

// True when `p` is `base` or lies below it, decided component by component.
bool is_within(const fs::path& p, const fs::path& base) {
    // Comparing whole components keeps /home/ann2 out of /home/ann, which a string prefix test
    // would let in.
    const auto pc = components(p);
    const auto bc = components(base);
    if (p.is_absolute() != base.is_absolute() || bc.size() > pc.size())
        return false;
    for (std::size_t i = 0; i < bc.size(); ++i) {
        if (pc[i] != bc[i])
            return false;
    }
    return true;
}

std::optional<fs::path> normalized(const fs::path& path) {
    try {
        const auto expanded = expand_tilde(path);
        if (!expanded)
            return std::nullopt;
        return fsops::resolve(*expanded);  // absolute, links resolved, "."/".." folded
    } catch (...) {
        return std::nullopt;
    }
}

fs::path _normalize(const fs::path& path) {
    return normalized(path).value_or(path);
}

void assert_safe_path(const fs::path& path, const std::optional<fs::path>& home) {
    const std::optional<fs::path> resolved = normalized(path);
    const fs::path p = resolved.value_or(path);
    if (!p.is_absolute())
        throw UnsafePathError("Refusing to operate on non-absolute path: " + path.string());
    if (p.string() == "/")
        throw UnsafePathError("Refusing to operate on '/'");
    // Unresolvable (the path, or the home it is compared with): it cannot be shown to lie
    // inside the home directory, so it does not.
    const std::optional<fs::path> h = normalized(home ? *home : default_host().home_dir());
    if (!resolved || !h || !is_within(p, *h))
        throw UnsafePathError("Refusing to operate outside $HOME: " + p.string());
}

void assert_safe_target(const fs::path& path, const fs::path& home) {
    assert_safe_path(path, home);
    const fs::path p = *normalized(path);  // assert_safe_path refuses what does not resolve
    const fs::path h = *normalized(home);
    if (is_within(h, p))
        throw UnsafePathError("Refusing to operate on $HOME itself: " + p.string());
}

}  // namespace velmora::path_safety
