#pragma once
// The order in which runs were made. Run ids and backup names carry wall-clock times, and a
// clock may be set back; what orders runs is a number that only ever grows: <state>/sequence,
// taken and raised under the run lock and written into each journal's start record as
// "seq". Journals written before that number existed have none; they come first, in the
// order of their ids.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::run_sequence {

namespace fs = std::filesystem;

// <state>/sequence
fs::path sequence_file(const fs::path& state);

// The number of a new run in the state directory `state`: one more than both the stored
// number and every "seq" its journals carry (a lost or stale file never hands out a number
// again). The new number is stored before it is returned; a store that fails leaves the
// journal that carries the number to tell the next run. Call under the run lock.
long long next(const fs::path& state);

// The "seq" of the start record of the journal `file` (its first line, read up to a bound,
// links never followed); none when it cannot be read, is not a start record or carries none.
std::optional<long long> of_journal(const fs::path& file);

// Sorts run ids of the runs directory `runs` into the order the runs were made: journals
// without a "seq" first by id, then the others by "seq".
void sort_runs(std::vector<std::string>& ids, const fs::path& runs);

}  // namespace velmora::run_sequence
