// The restore's copy primitives, the tree merge and the version lookup.
#include <algorithm>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/path_safety.hpp"
#include "logic/restore.hpp"
#include "text/regex.hpp"

namespace velmora::restore {

namespace {

// Clears `dst` for a replacement: a real directory goes as a tree, anything else (a file,
// a link even to a directory) is unlinked, so a link's target is never touched.
void remove_existing(const fs::path& dst) {
    if (!fsops::lexists(dst))
        return;
    if (fsops::is_dir(dst) && !fsops::is_symlink(dst))
        fsops::remove_tree(dst);
    else
        fsops::remove_file(dst);
}

}  // namespace

void _ensure_parent(const fs::path& dst) {
    if (dst.has_parent_path())
        fsops::make_dirs(dst.parent_path());
}

void _copy_symlink(const fs::path& src, const fs::path& dst) {
    _copy_symlink(on_default_host(), src, dst);
}

void _copy_symlink(const RunContext& run, const fs::path& src, const fs::path& dst) {
    path_safety::assert_safe_path(dst, run.host.home_dir());
    const std::string link_text = fsops::read_link(src);
    remove_existing(dst);
    _ensure_parent(dst);
    fsops::make_symlink(link_text, dst);
}

void _copy_file(const fs::path& src, const fs::path& dst) {
    _copy_file(on_default_host(), src, dst);
}

void _copy_file(const RunContext& run, const fs::path& src, const fs::path& dst) {
    path_safety::assert_safe_path(dst, run.host.home_dir());
    _ensure_parent(dst);
    try {
        remove_existing(dst);
    } catch (const std::exception&) {
        // The copy below reports whatever still stands in the way.
    }
    fsops::copy_file_with_metadata(src, dst);
}

void merge_tree(const fs::path& src, const fs::path& dst) {
    merge_tree(on_default_host(), src, dst);
}

void merge_tree(const RunContext& run, const fs::path& src, const fs::path& dst) {
    fsops::make_dirs(dst);
    for (const std::string& name : fsops::list_dir(src)) {
        const fs::path from = src / name;
        const fs::path out = dst / name;
        if (fsops::is_symlink(from))
            _copy_symlink(run, from, out);
        else if (fsops::is_dir(from))
            merge_tree(run, from, out);
        else
            _copy_file(run, from, out);
    }
}

std::string _find_current_hypr_version(const fs::path& hypr_dir) {
    static const text::Regex marker(R"(v\d+\.\d+\.\d+)");
    std::vector<std::string> names = fsops::list_dir(hypr_dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (marker.fullmatch(name) && fsops::is_file(hypr_dir / name))
            return name.substr(1);
    return std::string(FALLBACK_VERSION);
}

bool _prompt(const PromptConfirmFn& prompt_confirm, const std::string& message,
             const std::string& yes, const std::string& no, bool default_yes, const LogFn& log) {
    if (!prompt_confirm) {
        log("[WARN] No prompt handler; using default choice");
        return default_yes;
    }
    return prompt_confirm(message, yes, no, default_yes);
}

}  // namespace velmora::restore
