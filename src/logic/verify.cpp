/*
 * Checks every file an install manifest lists against what stands on disk and reports the outcome
 * as lines of text and an exit status. The run first has the state directory checked, then loads
 * the manifest, compares it with the live tree and turns each difference into one printed line.
 * Only paths in the manifest are looked at, so files added beside them go unreported. All output
 * leaves through the two callbacks.
 */
#include "logic/verify.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/state_safety.hpp"
#include "os/host.hpp"
#include "os/utils.hpp"

namespace velmora::verify {

std::vector<Difference> compare(const manifest::Manifest& m, const fs::path& config_root) {
    std::vector<Difference> out;
    // Each entry yields at most one difference: the checks go from missing to type to content to
    // mode, and the first that fails ends the entry. A file both edited and given a new mode is
    // therefore reported as edited only.
    for (const auto& [rel, e] : m.files) {
        const fs::path live = config_root / rel;
        // The entry itself is examined, not a link's target; otherwise the link test below could
        // never match.
        const auto st = fsops::stat_of(live, false);
        if (!st) {
            out.push_back({rel, Change::removed});
            continue;
        }
        if (S_ISLNK(st->st_mode)) {
            out.push_back({rel, Change::link});
            continue;
        }
        if (S_ISDIR(st->st_mode)) {
            out.push_back({rel, Change::directory});
            continue;
        }
        if (!S_ISREG(st->st_mode)) {
            out.push_back({rel, Change::other_type});
            continue;
        }
        // A different size already proves an edit, so only files of equal size are read and
        // hashed.
        bool same = static_cast<unsigned long long>(st->st_size) == e.size;
        if (same) {
            try {
                same = manifest::hash_file(live) == e.hash;
            } catch (const std::exception&) {
                same = false;  // unreadable now: not what was installed
            }
        }
        if (!same) {
            out.push_back({rel, Change::edited});
            continue;
        }
        // The mask drops the file type bits and keeps the permissions with setuid, setgid and
        // sticky: 0100644 becomes 0644.
        const unsigned mode = st->st_mode & 07777;
        if (mode != (e.mode & 07777))
            out.push_back({rel, Change::mode, e.mode & 07777, mode});
    }
    return out;  // m.files is ordered by path
}

std::string line(const Difference& d) {
    const std::string path = utils::_sanitize_for_tui(d.path);
    switch (d.change) {
        case Change::edited:
            return "edited: " + path;
        case Change::removed:
            return "removed: " + path;
        case Change::link:
            return "a link where a file was: " + path;
        case Change::directory:
            return "a directory where a file was: " + path;
        case Change::other_type:
            return "not a regular file: " + path;
        case Change::mode:
            // Modes print as at least four octal digits, e.g. (0644 -> 0600).
            return fmt::format("mode changed: {} ({:04o} -> {:04o})", path, d.installed_mode,
                               d.live_mode);
    }
    // Reached only if the value matches no case above, since each of them returns.
    return path;
}

int run(const fs::path& config_root, const fs::path& state, const fs::path& home,
        const std::function<void(const std::string&)>& out,
        const std::function<void(const std::string&)>& err) {
    // A manifest is only believed from a state directory in the home, reached without a link.
    state_safety::check_state_dir(state, home);
    const auto m = manifest::load_for(config_root, manifest::manifest_file(state));
    if (!m) {
        err(fmt::format("velmora_tui: no install manifest of {} in {}: nothing to compare with",
                        utils::_sanitize_for_tui(config_root.string()),
                        utils::_sanitize_for_tui(state.string())));
        return 2;
    }
    const std::vector<Difference> found = compare(*m, config_root);
    for (const Difference& d : found) out(line(d));
    const std::string root = utils::_sanitize_for_tui(config_root.string());
    if (found.empty()) {
        out(fmt::format("All {} installed files in {} are as run {} installed them.",
                        m->files.size(), root, utils::_sanitize_for_tui(m->run_id)));
        return 0;
    }
    // Since an entry gives at most one difference, the first count cannot exceed the second.
    out(fmt::format("{} of {} installed files in {} differ from run {}.", found.size(),
                    m->files.size(), root, utils::_sanitize_for_tui(m->run_id)));
    return 1;
}

}  // namespace velmora::verify
