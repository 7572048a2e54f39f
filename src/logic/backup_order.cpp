/*
 * Works out which backup is newer from the journals instead of from file times alone. of_state
 * replays the records of the listed runs in order into a map from backup path to run place and
 * record index; key and made_by then only look paths up there. The result is a snapshot, so
 * records written later aren't seen until a new Order is built.
 */
#include "logic/backup_order.hpp"

#include <algorithm>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/journal.hpp"

namespace velmora::backup_order {

namespace {

// The run id a file of <state>/manifests stands for ("<id>.json", "<id>.undone.json").
std::optional<std::string> manifest_run(const std::string& name) {
    // The longer suffix goes first: "r1.undone.json" also ends in ".json" and would otherwise give
    // "r1.undone".
    for (const std::string_view suffix : {".undone.json", ".json"})
        if (name.size() > suffix.size() && name.ends_with(suffix))
            return name.substr(0, name.size() - suffix.size());
    return std::nullopt;
}

}  // namespace

Order Order::of_state(const fs::path& state) {
    Order out;
    const fs::path runs = journal::runs_dir(state);
    const std::vector<std::string> ids = journal::list_runs(runs);
    std::map<std::string, long long> place;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const long long p = static_cast<long long>(i);
        // Set before the journal is read, so a run with an unreadable journal still keeps its
        // place and its manifest still counts below.
        place[ids[i]] = p;
        journal::RunJournal rj;
        try {
            rj = journal::read_journal(runs / (ids[i] + ".jsonl"));
        } catch (const std::exception&) {
            continue;
        }
        for (std::size_t r = 0; r < rj.records.size(); ++r) {
            const journal::Record& rec = rj.records[r];
            const long long at = static_cast<long long>(r);
            if (const auto* b = std::get_if<journal::Backup>(&rec)) {
                // A name found taken at the rename is followed by the next try of the same
                // entry: only the last try made a backup.
                const auto* next = r + 1 < rj.records.size()
                                       ? std::get_if<journal::Backup>(&rj.records[r + 1])
                                       : nullptr;
                const bool retried = next && next->from.native() == b->from.native();
                if (!retried)
                    out.made_[b->to.lexically_normal()] = {p, at};
            } else if (const auto* n = std::get_if<journal::Newest>(&rec)) {
                // Overwrites an earlier entry for the path, so the backup now belongs to this run
                // for made_by too.
                out.made_[n->path.lexically_normal()] = {p, at};
            } else if (const auto* gone = std::get_if<journal::Removed>(&rec)) {
                // A later backup may reuse the freed name and must not inherit the old place.
                out.made_.erase(gone->path.lexically_normal());
            }
        }
    }
    const fs::path manifests = state / "manifests";
    if (fsops::is_dir(manifests))
        for (const std::string& name : fsops::list_dir(manifests))
            if (const auto id = manifest_run(name); id && place.count(*id))
                out.first_tracked_ = std::min(out.first_tracked_.value_or(place[*id]), place[*id]);
    return out;
}

Key Order::key(const fs::path& backup, long long mtime_ns) const {
    // The fourth record of the third run gives {1, 2, 3}. The leading 1 or 0 keeps run places from
    // being weighed against the nanosecond times of unjournaled backups.
    if (const auto it = made_.find(backup.lexically_normal()); it != made_.end())
        return {1, it->second.first, it->second.second};
    return {0, mtime_ns, 0};
}

// The number is a place in this Order's run listing, not a run id, so compare it only with results
// from the same Order.
std::optional<long long> Order::made_by(const fs::path& backup) const {
    if (const auto it = made_.find(backup.lexically_normal()); it != made_.end())
        return it->second.first;
    return std::nullopt;
}

}  // namespace velmora::backup_order
