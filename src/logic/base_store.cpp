#include "logic/base_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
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

std::size_t keep(const fs::path& state, const fs::path& config_root, const manifest::Files& files,
                 const fs::path& staged_config) noexcept {
    std::size_t stored = 0;
    try {
        const fs::path store = dir(state);
        fsops::make_dirs(store);
        // Every entry is looked up and made by its name in the open store.
        const UniqueFd store_fd(
            ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (store_fd.fd < 0)
            return 0;
        const std::string tmp_name = fmt::format(".tmp-{}", ::getpid());
        const char* const tmp_at = tmp_name.c_str();
        const fs::path tmp = store / tmp_name;
        const int mask = fsops::current_umask();
        ::unlinkat(store_fd.fd, tmp_at, 0);  // a left-over of an earlier process of this id
        for (const auto& [rel, e] : files) {
            struct stat st {};
            const std::string name = e.hash.hex();
            if (::fstatat(store_fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                errno != ENOENT)
                continue;
            const fs::path live = config_root / rel;
            try {
                const fs::path staged = staged_config.empty() ? fs::path() : staged_config / rel;
                // A staged file of its own (one the run adapted) becomes the entry by a link.
                // Never the live file's own inode: the user's next edit would change the base.
                // Nor one the staged copy shares with the checkout (staging links the files
                // it does not change): the checkout's next update would. Only the staged
                // file and this link may name it.
                const auto sst = staged.empty() ? std::nullopt : fsops::stat_of(staged, false);
                bool linked = sst && S_ISREG(sst->st_mode) && sst->st_nlink == 1 &&
                              ::linkat(AT_FDCWD, staged.c_str(), store_fd.fd, tmp_at, 0) == 0;
                if (linked) {
                    const auto a = fsops::stat_of(tmp, false);
                    const auto b = fsops::stat_of(live, false);
                    // Only the very content the manifest names: a staged file may differ
                    // from what was installed (adapted after staging).
                    if (!a || !b || !S_ISREG(b->st_mode) || a->st_nlink != 2 ||
                        (a->st_ino == b->st_ino && a->st_dev == b->st_dev) ||
                        manifest::hash_file(tmp) != e.hash) {
                        ::unlinkat(store_fd.fd, tmp_at, 0);
                        linked = false;
                    }
                }
                if (!linked) {
                    // A copy of the installed file, hashed as it is copied: the user may
                    // have written to it since, and only the content the manifest names is
                    // kept.
                    const UniqueFd in(::open(live.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
                        continue;
                    UniqueFd out(fsops::create_file_at(store_fd.fd, tmp_at, 0600, mask));
                    if (out.fd < 0)
                        continue;
                    const bool same = manifest::copy_hashed(in.fd, out.fd, tmp) == e.hash;
                    if (::close(out.release()) != 0 || !same) {
                        ::unlinkat(store_fd.fd, tmp_at, 0);
                        continue;
                    }
                }
                if (::renameat(store_fd.fd, tmp_at, store_fd.fd, name.c_str()) == 0)
                    ++stored;
                else
                    ::unlinkat(store_fd.fd, tmp_at, 0);
            } catch (const std::exception&) {
                // Left out: a later merge of this file behaves as without a base.
                ::unlinkat(store_fd.fd, tmp_at, 0);
            }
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

void prune(const fs::path& state, const std::vector<manifest::Hash>* current) noexcept {
    try {
        const fs::path store = dir(state);
        if (!fsops::is_dir(store) || fsops::is_symlink(store))
            return;
        const std::string own_tmp = fmt::format(".tmp-{}", ::getpid());
        std::set<std::string> unnamed;
        for (const std::string& name : fsops::list_dir(store))
            if ((is_hash(name) && !(current && std::binary_search(current->begin(), current->end(),
                                                                  manifest::Hash(name)))) ||
                name == own_tmp)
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
