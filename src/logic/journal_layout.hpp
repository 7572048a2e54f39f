#pragma once
// What every journal shares, below the journal and the run sequence that both read it: the
// folder the journals lie in and the order of run ids by their clock times.
#include <filesystem>
#include <string>

#include "logic/run_lock.hpp"

namespace velmora::journal {

namespace fs = std::filesystem;

// <state>/runs
fs::path runs_dir(const fs::path& state);

// Orders run ids by their time, then by their "-N" suffix (the order of journals without a
// sequence number).
bool run_id_less(const std::string& a, const std::string& b);

}  // namespace velmora::journal
