#include "logic/change_preview.hpp"

#include <sys/stat.h>

#include <optional>
#include <set>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/manifest.hpp"
#include "logic/orchestrator.hpp"
#include "logic/run_lock.hpp"

namespace velmora::change_preview {

namespace {

// A directory the install replaces as a whole, or single files it installs into one.
struct Managed {
    std::string name;
    bool whole_dir;
    std::vector<std::pair<std::string, std::string>> files;  // checkout rel → installed rel
};

std::vector<Managed> managed_dirs(const InstallConfig& cfg, Host& host) {
    std::vector<Managed> out;
    for (const std::string_view n : orchestrator::PHASE1_CONFIGS)
        out.push_back({std::string(n), true, {}});
    out.push_back({"waybar", true, {}});
    for (const std::string_view n : orchestrator::PHASE2_CONFIGS)
        out.push_back({std::string(n), true, {}});
    out.push_back({"ghostty", false, {{"ghostty/ghostty.config", "ghostty/config"}}});
    out.push_back({"wezterm", false, {{"wezterm/wezterm.lua", "wezterm/wezterm.lua"}}});
    // As the install: only when chosen and the program is there.
    if (cfg.enable_ags && host.which("ags"))
        out.push_back({"ags", true, {}});
    if (cfg.enable_quickshell && host.which("qs"))
        out.push_back({"quickshell", true, {}});
    return out;
}

bool is_regular(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st && S_ISREG(st->st_mode);
}

struct Classifier {
    const std::optional<manifest::Manifest>& m;
    const fs::path& repo_config;
    const fs::path& target;
    bool trust_stat;

    const manifest::Entry* entry(const std::string& rel) const {
        if (!m)
            return nullptr;
        const auto it = m->files.find(rel);
        return it == m->files.end() ? nullptr : &it->second;
    }

    // The installed file's hash: the manifest's, when its stat says it is the file recorded.
    std::string live_hash(const fs::path& live, const struct stat& st,
                          const manifest::Entry* e) const {
        if (e && trust_stat && manifest::stamp_matches(*e, st))
            return e->hash;
        return manifest::hash_file(live);
    }

    // One checkout file against the file it would replace.
    void classify(const std::string& from, const std::string& to, DirCounts& c) const {
        const fs::path live = target / to;
        const auto lst = fsops::stat_of(live, false);
        if (!lst || !S_ISREG(lst->st_mode)) {
            // Left out for this machine last time: it will be again.
            if (!(m && m->omitted.count(from)))
                ++c.added;
            return;
        }
        const manifest::Entry* e = entry(to);
        // Different sizes are different contents; only an adapted file (recorded with the
        // checkout's own hash) may still be installed the same again.
        if (const auto sst = fsops::stat_of(repo_config / from);
            sst && sst->st_size != lst->st_size && !(e && e->source_hash)) {
            ++c.updated;
            return;
        }
        const std::string shipped = manifest::hash_file(repo_config / from);
        const std::string now = live_hash(live, *lst, e);
        bool same = shipped == now;
        // Installed adapted to this machine and untouched since, from an unchanged checkout
        // file: the run would install the same again.
        if (!same && e)
            same = e->hash == now && e->source_hash.value_or(e->hash) == shipped;
        ++(same ? c.unchanged : c.updated);
    }

    // A file of the live directory the checkout lacks.
    void classify_extra(const std::string& path, DirCounts& c) const {
        // Made for this machine by the last install and untouched since: made again.
        bool again = false;
        if (const manifest::Entry* e = entry(path); e && e->generated) {
            const fs::path live = target / path;
            const auto st = fsops::stat_of(live, false);
            again = st && live_hash(live, *st, e) == e->hash;
        }
        ++(again ? c.unchanged : c.removed);
    }
};

}  // namespace

Preview compute(const InstallConfig& cfg, const fs::path& repo_config,
                const fs::path& target_config_root, Host& host, bool trust_stat) {
    Preview p;
    const std::optional<manifest::Manifest> m =
        manifest::load_for(target_config_root, manifest::manifest_file(run_lock::state_dir(host)));
    p.have_manifest = m.has_value();
    const Classifier classifier{m, repo_config, target_config_root, trust_stat};
    for (const Managed& d : managed_dirs(cfg, host)) {
        DirCounts c{.name = d.name};
        if (d.whole_dir) {
            if (!fsops::is_dir(repo_config / d.name))
                continue;
            std::set<fs::path> shipped;
            for (const fs::path& rel : manifest::regular_files(repo_config / d.name)) {
                shipped.insert(rel);
                const std::string path = (fs::path(d.name) / rel).generic_string();
                classifier.classify(path, path, c);
            }
            // The replaced directory goes to a backup: what the checkout lacks leaves it.
            if (fsops::is_dir(target_config_root / d.name))
                for (const fs::path& rel : manifest::regular_files(target_config_root / d.name))
                    if (!shipped.count(rel))
                        classifier.classify_extra((fs::path(d.name) / rel).generic_string(), c);
        } else {
            bool any = false;
            for (const auto& [from, to] : d.files) {
                if (!is_regular(repo_config / from))
                    continue;
                any = true;
                classifier.classify(from, to, c);
            }
            if (!any)
                continue;
        }
        p.dirs.push_back(c);
    }
    if (m)
        p.edited = manifest::edited_since(*m, target_config_root, trust_stat);
    return p;
}

std::vector<std::string> render(const Preview& p) {
    std::vector<std::string> out;
    out.push_back("Changes to your files");
    if (!p.have_manifest)
        out.push_back("[NOTE] No install manifest from an earlier run; comparing contents only.");
    for (const DirCounts& c : p.dirs)
        out.push_back(fmt::format("[INFO] - {}: {} new, {} updated, {} unchanged, {} removed",
                                  c.name, c.added, c.updated, c.unchanged, c.removed));
    out.push_back("Edited by you since the last install");
    if (!p.have_manifest)
        out.push_back("[NOTE] - Not known without an install manifest.");
    else if (p.edited.empty())
        out.push_back("[INFO] - None.");
    for (const std::string& e : p.edited) out.push_back("[INFO] - " + e);
    return out;
}

void log_preview(const InstallConfig& cfg, const fs::path& repo_config,
                 const fs::path& target_config_root, const LogFn& log, Host& host) {
    std::vector<std::string> lines;
    try {
        lines = render(compute(cfg, repo_config, target_config_root, host));
    } catch (const std::exception& e) {
        log(fmt::format("[WARN] Could not compare your files with the checkout: {}", e.what()));
        return;
    }
    for (const std::string& line : lines) log(line);
}

}  // namespace velmora::change_preview
