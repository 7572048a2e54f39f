/*
 * Builds and recognizes the names of backups and partial copies. The builders probe the disk for a
 * free name but create nothing, so a name can be taken before the caller uses it; move_to_backup
 * tries again in that case. Builders and recognizers must change together, or existing backups
 * stop being found.
 */
#include "logic/backup_names.hpp"

#include <fmt/format.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>

#include "fsops/fsops.hpp"

namespace velmora::backup_names {

namespace {

bool all_digits(std::string_view s, std::size_t count) {
    return s.size() == count &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string backup_suffix(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    // Gives "03_05_1407" for 5 March, 14:07. Without year or seconds the stamp can't order backups
    // by itself, and it repeats within a minute.
    std::strftime(buf, sizeof buf, "%m_%d_%H%M", &local);
    return buf;
}

fs::path backup_path(const fs::path& path, std::string_view stamp) {
    const fs::path parent = path.parent_path();
    const std::string base = path.filename().string() + "-backup-" + std::string(stamp);
    fs::path candidate = parent / base;
    for (int n = 2; fsops::lexists(candidate); ++n)
        candidate = parent / fmt::format("{}-{}", base, n);
    return candidate;
}

bool is_backup_name(std::string_view name, std::string_view entry) {
    const std::string base = std::string(name) + "-backup";
    if (!entry.starts_with(base))
        return false;
    std::string_view rest = entry.substr(base.size());
    if (rest.empty())
        return true;  // the bare form
    if (!rest.starts_with('-'))
        return false;
    rest.remove_prefix(1);
    // The older form "back-up_MMDD_HHMM".
    if (rest.starts_with("back-up_")) {
        // Drops the 8 characters of "back-up_", leaving 9 such as "0305_1407". Only the shape is
        // checked, not whether the date exists.
        rest.remove_prefix(8);
        return rest.size() == 9 && all_digits(rest.substr(0, 4), 4) && rest[4] == '_' &&
               all_digits(rest.substr(5), 4);
    }
    // "MM_DD_HHMM" with an optional "-N".
    if (rest.size() < 10 || !all_digits(rest.substr(0, 2), 2) || rest[2] != '_' ||
        !all_digits(rest.substr(3, 2), 2) || rest[5] != '_' || !all_digits(rest.substr(6, 4), 4))
        return false;
    rest.remove_prefix(10);
    if (rest.empty())
        return true;
    // A lone "-" must be refused here, because all_of below is true for an empty range.
    if (rest.size() < 2 || rest[0] != '-')
        return false;
    rest.remove_prefix(1);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fs::path state_backup_path(const fs::path& path, const fs::path& state, std::string_view run_id,
                           const fs::path& home) {
    fs::path rel = path.lexically_normal().lexically_relative(home.lexically_normal());
    // Home itself and paths outside it go under outside-home: "/opt/x" becomes
    // "outside-home/opt/x". relative_path drops the leading slash; appending an absolute path
    // would replace the left side altogether.
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        rel = fs::path("outside-home") / path.lexically_normal().relative_path();
    const fs::path base = state / "backups" / std::string(run_id) / rel;
    fs::path candidate = base;
    for (int n = 2; fsops::lexists(candidate); ++n)
        candidate = fmt::format("{}-{}", base.string(), n);
    return candidate;
}

// Staying in dst's directory lets the finished copy be renamed into place on one file system. A
// process gets the same name each time for the same dst, so callers clear leftovers first.
fs::path partial_path(const fs::path& dst) {
    return dst.parent_path() / (std::string(kPartialPrefix) + dst.filename().string() + "-" +
                                std::to_string(::getpid()));
}

bool is_partial_name(std::string_view entry) {
    return entry.starts_with(kPartialPrefix);
}

bool is_partial_of_process(std::string_view entry) {
    if (!entry.starts_with(kPartialPrefix))
        return false;
    const std::string_view rest = entry.substr(kPartialPrefix.size());
    // The last dash separates the pid, so a name may hold dashes itself: "nvim-old-4321" splits
    // into "nvim-old" and "4321".
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size())
        return false;
    return std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(dash) + 1, rest.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace velmora::backup_names
