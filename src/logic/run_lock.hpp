#pragma once
// One run at a time: a real install, upgrade or repository update holds an exclusive lock
// on a file in the state directory for its whole length. A second run that finds the lock
// taken changes nothing and says which process holds it. The lock goes with the process
// (flock), so a killed run never leaves a stale one behind.
#include <filesystem>

#include "os/host.hpp"

namespace velmora::run_lock {

namespace fs = std::filesystem;

// <the host's state directory>/velmora_tui: a run keeps its lock, journal, manifests and
// reviews in the state directory of the host it runs on. What lives there takes this
// directory as a parameter, handed in by whoever starts the run.
fs::path state_dir(Host& host);
// The lock file: "run.lock" in the state directory `state`.
fs::path lock_file(const fs::path& state);

class RunLock {
  public:
    // Takes the lock (creating the state directory and the file when missing) and writes
    // this process's id over the start of the file, never truncating it. The file is opened
    // without following a link and must be a regular file of this user's with no other
    // name; anything else is refused with a message saying what to do. Throws
    // InstallerError "Another installer run is in progress (process {pid}). …" when another
    // process holds it.
    explicit RunLock(const fs::path& file);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace velmora::run_lock
