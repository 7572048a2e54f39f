#include "logic/change_preview.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "fsops/tree_walk.hpp"
#include "logic/config_phases.hpp"
#include "logic/manifest.hpp"
#include "logic/run_lock.hpp"

namespace velmora::change_preview {

namespace {

// A directory the install replaces as a whole, or single files it installs into one.
struct Managed {
    std::string name;
    // When true, files stays empty and the whole checkout directory is walked; when false, only
    // the listed files are compared.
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

// Links are not followed, so a link is not regular, whatever it points to.
bool is_regular(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st && S_ISREG(st->st_mode);
}

// The installed files looked at by their name in their directory, open once for all the
// files of one checkout directory (the walk gives them together), instead of resolving
// each path from the root again. The answer is the one lstat of the whole path gives.
class LiveDir {
  public:
    explicit LiveDir(const fs::path& target) : target_(target) {}
    ~LiveDir() { close_dir(); }
    LiveDir(const LiveDir&) = delete;
    LiveDir& operator=(const LiveDir&) = delete;

    // lstat of target/rel.
    std::optional<struct stat> stat(const std::string& rel) {
        const std::size_t slash = rel.rfind('/');
        const std::string_view dir = slash == std::string::npos
                                         ? std::string_view()
                                         : std::string_view(rel).substr(0, slash);
        const char* name = rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        // A path too long for one lstat is not found by it either.
        if (target_.native().size() + 1 + rel.size() >= PATH_MAX)
            return fsops::stat_of(target_ / rel, false);
        if (!open_ || dir != dir_) {
            close_dir();
            dir_.assign(dir);
            // Only searching it is needed, as for the lstat: O_PATH, not reading.
            fd_ = ::open((target_ / dir_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            open_ = true;
        }
        struct stat st {};
        if (fd_ < 0 || ::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return st;
    }

  private:
    void close_dir() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        open_ = false;
    }

    const fs::path& target_;
    std::string dir_;
    int fd_ = -1;
    bool open_ = false;
};

struct Classifier {
    // Entries are taken out once their file has been looked at: what remains is checked for
    // edits at the end, so no file is looked at twice.
    std::optional<manifest::Manifest>& m;
    const fs::path& repo_config;
    const fs::path& target;
    bool trust_stat;
    std::vector<std::string> edited = {};
    LiveDir live_dir = LiveDir(target);

    // Notes whether the installed file `rel` (regular, `st`) was edited since `e` recorded
    // it, `now` its hash, and takes the entry out.
    void check_edited(const std::string& rel, const struct stat& st, const std::string& now) {
        const auto it = m->files.find(rel);
        if (static_cast<unsigned long long>(st.st_size) != it->second.size ||
            now != it->second.hash)
            edited.push_back(rel);
        m->files.erase(it);
    }

    const manifest::Entry* entry(const std::string& rel) const {
        if (!m)
            return nullptr;
        const auto it = m->files.find(rel);
        return it == m->files.end() ? nullptr : &it->second;
    }

    // The installed file's hash (`rel` under the configuration root): the manifest's, when
    // its stat says it is the file recorded.
    std::string live_hash(const std::string& rel, const struct stat& st,
                          const manifest::Entry* e) const {
        if (e && trust_stat && manifest::stamp_matches(*e, st))
            return e->hash;
        return manifest::hash_file(target / rel);
    }

    // One checkout file (`name` in the directory open as `dirfd`, `from` relative to the
    // checkout's config directory) against the file it would replace.
    void classify(int dirfd, const char* name, const std::string& from, const std::string& to,
                  DirCounts& c) {
        const auto lst = live_dir.stat(to);
        if (!lst || !S_ISREG(lst->st_mode)) {
            // Left out for this machine last time: it will be again.
            if (!(m && m->omitted.count(from)))
                ++c.added;
            return;
        }
        const manifest::Entry* e = entry(to);
        // Read at most once, and not at all when its stat is the recorded one.
        std::optional<std::string> now;
        const auto now_hash = [&]() -> const std::string& {
            if (!now)
                now = live_hash(to, *lst, e);
            return *now;
        };
        // Different sizes are different contents; only an adapted file (recorded with the
        // checkout's own hash) may still be installed the same again.
        if (struct stat sst{}; ::fstatat(dirfd, name, &sst, 0) == 0 &&
                               sst.st_size != lst->st_size && !(e && e->source_hash)) {
            ++c.updated;
        } else {
            const std::string shipped = manifest::hash_at(dirfd, name);
            bool same = shipped == now_hash();
            // Installed adapted to this machine and untouched since, from an unchanged
            // checkout file: the run would install the same again.
            if (!same && e)
                same = e->hash == now_hash() && e->source_hash.value_or(e->hash) == shipped;
            ++(same ? c.unchanged : c.updated);
        }
        if (e)
            check_edited(to, *lst,
                         static_cast<unsigned long long>(lst->st_size) == e->size ? now_hash()
                                                                                  : std::string());
    }

    // A file of the live directory the checkout lacks.
    void classify_extra(const std::string& path, DirCounts& c) {
        // Made for this machine by the last install and untouched since: made again.
        bool again = false;
        if (const manifest::Entry* e = entry(path)) {
            const fs::path live = target / path;
            const auto st = fsops::stat_of(live, false);
            if (!st || !S_ISREG(st->st_mode)) {
                ++c.removed;
                return;
            }
            const std::string now = static_cast<unsigned long long>(st->st_size) == e->size
                                        ? live_hash(path, *st, e)
                                        : std::string();
            again = e->generated && now == e->hash;
            check_edited(path, *st, now);
        }
        ++(again ? c.unchanged : c.removed);
    }
};

}  // namespace

Preview compute(const InstallConfig& cfg, const fs::path& repo_config,
                const fs::path& target_config_root, Host& host, bool trust_stat) {
    Preview p;
    p.repo_config = repo_config;
    p.target_config_root = target_config_root;
    std::optional<manifest::Manifest> m =
        manifest::load_for(target_config_root, manifest::manifest_file(run_lock::state_dir(host)));
    p.have_manifest = m.has_value();
    Classifier classifier{m, repo_config, target_config_root, trust_stat};
    for (const Managed& d : managed_dirs(cfg, host)) {
        DirCounts c{.name = d.name};
        if (d.whole_dir) {
            const fs::path shipped_dir = repo_config / d.name;
            if (!fsops::is_dir(shipped_dir))
                continue;
            // The checkout's regular files, so the installed ones it has too need no look.
            std::unordered_set<std::string> shipped;
            fsops::walk_files(shipped_dir, [&](const fsops::WalkEntry& w) {
                if (w.type == DT_REG) {
                    shipped.emplace(w.rel);
                    const std::string path = d.name + "/" + std::string(w.rel);
                    classifier.classify(w.dirfd, w.name, path, path, c);
                }
                return true;
            });
            // The replaced directory goes to a backup: what the checkout lacks leaves it.
            if (fsops::is_dir(target_config_root / d.name))
                fsops::walk_files(target_config_root / d.name, [&](const fsops::WalkEntry& w) {
                    if (w.type == DT_REG && !shipped.contains(std::string(w.rel)) &&
                        !is_regular(shipped_dir / w.rel))
                        classifier.classify_extra(d.name + "/" + std::string(w.rel), c);
                    return true;
                });
        } else {
            bool any = false;
            for (const auto& [from, to] : d.files) {
                if (!is_regular(repo_config / from))
                    continue;
                any = true;
                const std::string file = (repo_config / from).string();
                classifier.classify(AT_FDCWD, file.c_str(), from, to, c);
            }
            if (!any)
                continue;
        }
        p.dirs.push_back(c);
    }
    if (m) {
        p.edited = std::move(classifier.edited);
        for (std::string& e : manifest::edited_since(*m, target_config_root, trust_stat))
            p.edited.push_back(std::move(e));
        std::sort(p.edited.begin(), p.edited.end());
    }
    return p;
}

Preview compute_or_error(const InstallConfig& cfg, const fs::path& repo_config,
                         const fs::path& target_config_root, Host& host) {
    try {
        return compute(cfg, repo_config, target_config_root, host);
    } catch (const std::exception& e) {
        Preview failed;
        failed.repo_config = repo_config;
        failed.target_config_root = target_config_root;
        failed.error = e.what();
        return failed;
    }
}

std::vector<std::string> render(const Preview& p) {
    if (!p.error.empty())
        return {fmt::format("[WARN] Could not compare your files with the checkout: {}", p.error)};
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
    for (const std::string& line :
         render(compute_or_error(cfg, repo_config, target_config_root, host)))
        log(line);
}

}  // namespace velmora::change_preview
