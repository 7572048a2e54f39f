#pragma once
// The state directory is reached only as the installer made it: never through a link, never
// outside the home directory. Every mode that writes state checks the directory before its
// first change (check_state_dir), and the state files are opened without following links
// and written either fresh or through a fresh temporary renamed over them.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::state_safety {

namespace fs = std::filesystem;

// Refuses, with one message in plain words, a state directory `state` that lies outside
// `home` (its links resolved), that is a link itself or not a directory, that has a
// component that is not a directory, or that holds one of the installer's entries (run.lock,
// runs/, manifests/, …) as a link, or one a run needs (run.lock, runs/, …) as the wrong kind
// of file. Changes nothing. Throws InstallerError (path_safety::UnsafePathError for
// "outside $HOME").
void check_state_dir(const fs::path& state, const fs::path& home);

// What is wrong with `file` as a state file the installer may open: a link, not a regular
// file; absent when it is a regular file (or missing). The message names the file and what
// to do.
std::optional<std::string> file_problem(const fs::path& file);

// A new file at `file`, created here (O_CREAT|O_EXCL, never through a link), open for
// writing; the caller owns the descriptor. A stale entry of that name (a leftover
// temporary, a link) is unlinked first, never followed.
int create_fresh(const fs::path& file, mode_t mode = 0600);

// Has `write` fill a fresh temporary beside `file` (it returns false with errno set when it
// cannot, or throws) and renames it over `file`: a link at `file` is replaced, never written
// through, and a temporary that failed is removed.
void replace_file_with(const fs::path& file, const std::function<bool(int fd)>& write);
// The same with the whole content given.
void replace_file(const fs::path& file, std::string_view text);

// The content of the regular file `file` (a link is not followed), when it is at most
// `limit` bytes; absent when missing, a link, not a regular file or larger.
std::optional<std::string> read_small(const fs::path& file, std::size_t limit);

}  // namespace velmora::state_safety
