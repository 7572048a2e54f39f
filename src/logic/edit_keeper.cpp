#include "logic/edit_keeper.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/backup_names.hpp"
#include "logic/journal.hpp"
#include "logic/manifest.hpp"

namespace velmora::edit_keeper {

namespace {

// Modification time in nanoseconds, or 0 when the path cannot be examined, which sorts it before
// anything with a real time.
long long mtime_of(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st ? fsops::mtime_ns(*st) : 0;
}

std::optional<std::string> try_hash(const fs::path& file) {
    try {
        return manifest::hash_file(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Content held by the newer places, looked up by size first so that only files of a
// matching size are ever hashed.
class NewerContent {
  public:
    explicit NewerContent(const std::vector<fs::path>& trees) {
        for (const fs::path& tree : trees)
            for (const fs::path& rel : manifest::regular_files(tree)) {
                const auto st = fsops::stat_of(tree / rel, false);
                if (st)  // as a plain string: a path object holds each of its parts too
                    by_size_[static_cast<unsigned long long>(st->st_size)].push_back(
                        (tree / rel).native());
            }
    }
    bool holds(unsigned long long size, const std::string& hash) {
        const auto it = by_size_.find(size);
        if (it == by_size_.end())
            return false;
        for (const std::string& file : it->second) {
            auto [cached, fresh] = hashes_.try_emplace(file);
            if (fresh)
                cached->second = try_hash(file).value_or("");
            if (cached->second == hash)
                return true;
        }
        return false;
    }

  private:
    std::map<unsigned long long, std::vector<std::string>> by_size_;
    std::map<std::string, std::string> hashes_;
};

}  // namespace

std::vector<std::string> only_copies(const fs::path& state, const fs::path& root,
                                     const std::string& base, const std::string& backup_name,
                                     const backup_order::Order* known_order) {
    // Only its tracking time is needed: its files are not kept.
    const auto m = manifest::load_each(manifest::manifest_file(state),
                                       [](const std::string&, const manifest::Entry&) {});
    if (!m || m->config_root.lexically_normal() != root.lexically_normal())
        return {};
    std::optional<backup_order::Order> own_order;
    if (!known_order)
        own_order.emplace(backup_order::Order::of_state(state));
    const backup_order::Order& order = known_order ? *known_order : *own_order;
    const fs::path backup = root / backup_name;
    const backup_order::Key made = order.key(backup, mtime_of(backup));
    // Made before the first manifest: its content cannot be told apart. Which run made it
    // says so; only a backup no journal knows is measured by the clock.
    if (const auto by = order.made_by(backup)) {
        if (!order.first_tracked() || *by <= *order.first_tracked())
            return {};
    } else if (made.first < m->tracked_since) {
        return {};
    }

    // Content the installer never installed at that path: the user's.
    const auto history = manifest::installed_history(state, root, base);
    struct Own {
        std::string rel;
        unsigned long long size;
        std::optional<std::string> hash;
    };
    std::vector<Own> own;
    for (const fs::path& rel : manifest::regular_files(backup)) {
        const auto st = fsops::stat_of(backup / rel, false);
        if (!st)
            continue;
        const auto hash = try_hash(backup / rel);
        const auto known = history.find((fs::path(base) / rel).generic_string());
        if (hash && known != history.end() && known->second.count(*hash))
            continue;
        own.push_back({rel.generic_string(), static_cast<unsigned long long>(st->st_size), hash});
    }
    if (own.empty())
        return {};

    // Newer: the live directory and every backup of it made after this one.
    std::vector<fs::path> newer;
    if (fsops::is_dir(root / base))
        newer.push_back(root / base);
    for (const std::string& entry : fsops::list_dir(root)) {
        if (entry == backup_name || !backup_names::is_backup_name(base, entry))
            continue;
        const auto st = fsops::stat_of(root / entry, false);
        if (st && S_ISDIR(st->st_mode) && order.key(root / entry, mtime_of(root / entry)) >= made)
            newer.push_back(root / entry);
    }
    NewerContent content(newer);
    std::vector<std::string> out;
    for (const Own& o : own)
        if (!o.hash || !content.holds(o.size, *o.hash))
            out.push_back(o.rel);
    return out;
}

bool keep_backup(const fs::path& state, const fs::path& root, const std::string& base,
                 const std::string& backup_name, const LogFn& log,
                 const backup_order::Order* order) {
    std::vector<std::string> files;
    try {
        files = only_copies(state, root, base, backup_name, order);
    } catch (const std::exception&) {
        return false;  // as without a manifest
    }
    if (files.empty())
        return false;
    log(kept_note(backup_name, files.size()));
    return true;
}

// The count picks the noun: 1 gives "1 file", 3 gives "3 files".
std::string kept_note(const std::string& backup_name, std::size_t count) {
    return fmt::format("[NOTE] - Keeping {}: it holds the only copy of {} {} you edited.",
                       backup_name, count, count == 1 ? "file" : "files");
}

}  // namespace velmora::edit_keeper
