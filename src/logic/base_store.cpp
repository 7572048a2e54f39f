#include "logic/base_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "fsops/fsops.hpp"

namespace velmora::base_store {

namespace {

bool is_hash(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_regular(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st && S_ISREG(st->st_mode);
}

}  // namespace

fs::path dir(const fs::path& state) {
    return state / "base";
}

std::size_t keep(const fs::path& state, const fs::path& config_root,
                 const std::map<std::string, manifest::Entry>& files,
                 const fs::path& staged_config) noexcept {
    std::size_t stored = 0;
    try {
        const fs::path store = dir(state);
        fsops::make_dirs(store);
        const fs::path tmp = store / fmt::format(".tmp-{}", ::getpid());
        for (const auto& [rel, e] : files) {
            const fs::path target = store / e.hash;
            if (!is_hash(e.hash) || fsops::lexists(target))
                continue;
            const fs::path live = config_root / rel;
            if (!is_regular(live))
                continue;
            try {
                const fs::path staged = staged_config.empty() ? fs::path() : staged_config / rel;
                bool linked = !staged.empty() && is_regular(staged) &&
                              ::link(staged.c_str(), tmp.c_str()) == 0;
                // Never the live file's own inode: the user's next edit would change the base.
                // Nor one the staged copy shares with the checkout (staging links the files
                // it does not change): the checkout's next update would. Only the staged
                // file and this link may name it.
                const auto a = fsops::stat_of(tmp, false);
                const auto b = fsops::stat_of(live, false);
                if (linked && (!a || !b || a->st_nlink != 2 ||
                               (a->st_ino == b->st_ino && a->st_dev == b->st_dev))) {
                    ::unlink(tmp.c_str());
                    linked = false;
                }
                // Only the very content the manifest names: a staged file may differ from
                // what was installed (adapted after staging), and the user may have written
                // to the installed file since.
                if (linked && manifest::hash_file(tmp) != e.hash) {
                    ::unlink(tmp.c_str());
                    linked = false;
                }
                if (!linked)
                    fsops::copy_file_with_metadata(live, tmp);
                if (linked || manifest::hash_file(tmp) == e.hash) {
                    if (!linked)
                        fsops::chmod(tmp, 0600);
                    fsops::rename(tmp, target);
                    ++stored;
                }
            } catch (const std::exception&) {
                // Left out: a later merge of this file behaves as without a base.
            }
            ::unlink(tmp.c_str());
        }
    } catch (const std::exception&) {
        // No store: merges behave as without a base.
    }
    return stored;
}

std::optional<fs::path> find(const fs::path& state, const std::string& hash) {
    if (!is_hash(hash))
        return std::nullopt;
    const fs::path file = dir(state) / hash;
    if (!is_regular(file))
        return std::nullopt;
    try {
        if (manifest::hash_file(file) != hash)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return file;
}

void prune(const fs::path& state, const std::set<std::string>* current) noexcept {
    try {
        const fs::path store = dir(state);
        if (!fsops::is_dir(store) || fsops::is_symlink(store))
            return;
        const std::string own_tmp = fmt::format(".tmp-{}", ::getpid());
        std::set<std::string> unnamed;
        for (const std::string& name : fsops::list_dir(store))
            if ((is_hash(name) && !(current && current->contains(name))) || name == own_tmp)
                unnamed.insert(name);
        if (unnamed.empty())
            return;  // the usual run: nothing beyond what the newest manifest names
        std::vector<fs::path> manifests{manifest::manifest_file(state)};
        if (fsops::is_dir(state / "manifests")) {
            std::vector<std::string> names = fsops::list_dir(state / "manifests");
            // Run ids sort by time: the newest first, as it names the most.
            std::sort(names.rbegin(), names.rend());
            for (const std::string& name : names) manifests.push_back(state / "manifests" / name);
        }
        for (const fs::path& file : manifests) {
            if (unnamed.empty())
                break;
            if (!is_regular(file))
                continue;
            const auto m = manifest::load(file);
            if (!m)
                continue;
            for (const auto& [rel, e] : m->files) unnamed.erase(e.hash);
        }
        for (const std::string& name : unnamed) ::unlink((store / name).c_str());
    } catch (const std::exception&) {
        // Kept: a later run prunes again.
    }
}

unsigned long long disk_usage(const fs::path& state) noexcept {
    unsigned long long total = 0;
    try {
        const fs::path store = dir(state);
        if (!fsops::is_dir(store) || fsops::is_symlink(store))
            return 0;
        for (const std::string& name : fsops::list_dir(store))
            if (const auto st = fsops::stat_of(store / name, false))
                total += static_cast<unsigned long long>(st->st_blocks) * 512ULL;
    } catch (const std::exception&) {
    }
    return total;
}

}  // namespace velmora::base_store
