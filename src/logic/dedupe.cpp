/*
 * Removes from three of the user's hypr files the directives that the base config already
 * contains, when upgrading from an older version. The entry point checks the detected version,
 * finds the hypr directory and goes through a table of file pairs. For each pair the matching base
 * lines are collected in a set, the user's file is filtered against it, and only if something was
 * dropped is the old file backed up and rewritten. Journal, clock, log and home directory all come
 * from the run context.
 */
#include "logic/dedupe.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <set>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/journal.hpp"
#include "logic/system.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/whitespace.hpp"

namespace velmora::dedupe {

namespace {

struct FilePair {
    const char* base;
    const char* user;
    const char* pattern;
    const char* desc;
};

// The patterns are anchored at the line start, so commented-out directives never match. In the
// last one "bindel = ..." matches, while "unbind = ..." does not.
constexpr FilePair kPairs[] = {
    {"Startup_Apps.conf", "Startup_Apps.conf", R"(^\s*exec-once\s*=)", "Startup_Apps"},
    {"WindowRules.conf", "WindowRules.conf", R"(^\s*(windowrule|layerrule)\s*=)", "WindowRules"},
    {"Keybinds.conf", "UserKeybinds.conf", R"(^\s*bind[a-z]*\s*=)", "UserKeybinds"},
};

// Compiled once, on the first call, and shared afterwards. The array is filled by hand in the
// order of kPairs, so a new pair needs an entry here too, or its index runs past the end.
const text::Regex& pair_pattern(std::size_t i) {
    static const text::Regex patterns[] = {text::Regex(kPairs[0].pattern),
                                           text::Regex(kPairs[1].pattern),
                                           text::Regex(kPairs[2].pattern)};
    return patterns[i];
}

std::string dupfix_stamp(const RunContext& run) {
    // The run's clock, as for the other backups' names.
    const std::time_t now = std::chrono::system_clock::to_time_t(run.host.now());
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    // Gives 15 characters for a four-digit year, well within the buffer.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// The file's lines without endings, or nullopt when it cannot be read.
std::optional<std::vector<std::string>> read_lines(const fs::path& p) {
    try {
        return text::split_lines(text::read_config_file(p));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string _trim(std::string_view s) {
    return text::trim(s);
}

fs::path _dupfix_backup_path(const fs::path& user_file, std::string_view stamp) {
    const std::string base = user_file.filename().string() + ".backup-dupfix-" + std::string(stamp);
    fs::path candidate = user_file.parent_path() / base;
    // A dangling link also counts as taken. The names tried are base, base-2, base-3 and so on, so
    // an earlier backup is never overwritten.
    for (int n = 2; fsops::lexists(candidate); ++n)
        candidate = user_file.parent_path() / fmt::format("{}-{}", base, n);
    return candidate;
}

void _strip_duplicates_from_file(const fs::path& base_file, const fs::path& user_file,
                                 const text::Regex& pattern, const LogFn& log,
                                 std::string_view desc) {
    _strip_duplicates_from_file(on_default_host(RunCallbacks{.log = log}), base_file, user_file,
                                pattern, desc);
}

void _strip_duplicates_from_file(const RunContext& run, const fs::path& base_file,
                                 const fs::path& user_file, const text::Regex& pattern,
                                 std::string_view desc) {
    const LogFn& log = run.callbacks.log;
    if (!fsops::is_file(base_file) || !fsops::is_file(user_file))
        return;

    const auto base_lines = read_lines(base_file);
    if (!base_lines)
        return;
    // Whole trimmed lines are compared: indentation does not matter, but "bind = X" and "bind=X"
    // count as different entries.
    std::set<std::string> base_entries;
    for (const std::string& line : *base_lines)
        if (pattern.search(line))
            base_entries.insert(_trim(line));

    const auto user_lines = read_lines(user_file);
    if (!user_lines)
        return;
    // These views point into user_lines, which must stay alive and unchanged until `out` is built.
    std::vector<std::string_view> kept;
    bool dropped = false;
    for (const std::string& line : *user_lines) {
        // Lines that are not directives stay even if the base has them too, and so do entries
        // repeated only within the user's file.
        if (pattern.search(line) && base_entries.count(_trim(line))) {
            dropped = true;
            continue;
        }
        kept.push_back(line);
    }
    // Without a duplicate there is no backup and no rewrite.
    if (!dropped)
        return;

    std::string out;
    for (std::string_view line : kept) {
        out += line;
        out += '\n';
    }
    // If every line was dropped, the file becomes a single newline instead of zero bytes.
    if (kept.empty())
        out = "\n";

    try {
        // The copy comes first: the file is rewritten only once its old bytes are safe.
        const fs::path dupfix = _dupfix_backup_path(user_file, dupfix_stamp(run));
        journal::note_installed(run.journal, dupfix, false);
        fsops::copy_file_with_metadata(user_file, dupfix);
        // Must come before the write, while the file still has its old content.
        journal::before_edit(run.journal, user_file);
        text::write_config_file(user_file, out);
        log(fmt::format("[NOTE] - Removed duplicate {} entries matching base config.", desc));
    } catch (const std::exception& e) {
        // The failure ends here as a warning; a backup already made stays in place.
        log(fmt::format("[WARN] Failed to update {}: {}", user_file.filename().string(), e.what()));
    }
}

void cleanup_duplicate_userconfigs(const std::optional<std::string>& current_version,
                                   const LogFn& log, const std::optional<fs::path>& hypr_dir) {
    cleanup_duplicate_userconfigs(on_default_host(RunCallbacks{.log = log}), current_version,
                                  hypr_dir);
}

void cleanup_duplicate_userconfigs(const RunContext& run,
                                   const std::optional<std::string>& current_version,
                                   const std::optional<fs::path>& hypr_dir) {
    const LogFn& log = run.callbacks.log;
    Host& host = run.host;
    // An unknown version means no cleanup at all.
    if (!current_version || current_version->empty())
        return;
    const std::string& version = *current_version;
    // The log texts spell out the version bounds by hand, so they must change together with
    // DEDUPE_SKIP_VERSION.
    if (system::version_gte(version, DEDUPE_SKIP_VERSION)) {
        log(fmt::format(
            "[INFO] Skipping UserConfigs duplicate cleanup for detected version v{} (>= 2.3.20).",
            version));
        return;
    }
    log(fmt::format(
        "[INFO] Running UserConfigs duplicate cleanup for detected version v{} (<= 2.3.19).",
        version));

    fs::path hypr;
    try {
        // The home directory is asked for only when the caller gave no hypr_dir.
        hypr = hypr_dir ? *hypr_dir : host.home_dir() / ".config" / "hypr";
    } catch (const std::exception&) {
        return;  // no home directory: nothing to clean
    }
    const fs::path base_dir = hypr / "configs";
    const fs::path user_dir = hypr / "UserConfigs";
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
        try {
            _strip_duplicates_from_file(run, base_dir / kPairs[i].base, user_dir / kPairs[i].user,
                                        pair_pattern(i), kPairs[i].desc);
        } catch (const std::exception&) {
            // One pair's trouble never stops the next pair.
        }
    }
}

}  // namespace velmora::dedupe
