#pragma once
// Which backup is newer. A backup's name and time come from the wall clock, which may be set
// back; the journals say which run made each backup, and runs are ordered by their sequence
// number (run_sequence.hpp). So a backup a journal knows is ordered by the run that made it
// (or that took it as its own newest, a "newest" record), and after every backup no journal
// knows, which keep the order of their modification times.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velmora::backup_order {

namespace fs = std::filesystem;

// Greater is newer.
struct Key {
    int known = 0;         // 1: a journal knows it
    long long first = 0;   // known: the run's place in the order of runs; else the mtime (ns)
    long long second = 0;  // known: the record's place in that run's journal
    auto operator<=>(const Key&) const = default;
};

class Order {
  public:
    Order() = default;
    // From the journals (and the run manifests) of the state directory `state`.
    static Order of_state(const fs::path& state);

    // The key of the backup entry `backup` whose modification time is `mtime_ns`.
    Key key(const fs::path& backup, long long mtime_ns) const;
    // The place of the run that made `backup` (or took it as its newest); absent when no
    // journal knows it.
    std::optional<long long> made_by(const fs::path& backup) const;
    // The place of the first run with a manifest; absent when no run manifest is there.
    std::optional<long long> first_tracked() const { return first_tracked_; }

  private:
    std::map<fs::path, std::pair<long long, long long>> made_;
    std::optional<long long> first_tracked_;
};

}  // namespace velmora::backup_order
