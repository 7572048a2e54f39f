#pragma once
// Test support shared by every test: throwaway directories, environment overrides and
// fake programs on PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

namespace fs = std::filesystem;

// A fresh directory, removed (recursively) at the end of the scope: under the temporary
// directory, or under the process's home directory (read, never set), where the path guard
// lets a run given a fake host with this tree as its home change files.
class TempTree {
  public:
    enum class Under { tmp, home };
    explicit TempTree(Under where = Under::tmp);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const fs::path& root() const { return root_; }
    fs::path operator/(const fs::path& rel) const { return root_ / rel; }
    // Writes a file (parents created) and returns its path.
    fs::path write(const fs::path& rel, const std::string& content, int mode = 0644) const;
    fs::path mkdir(const fs::path& rel) const;
    fs::path symlink(const fs::path& target, const fs::path& rel) const;

  private:
    fs::path root_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A directory of fake programs, put first on PATH for the scope unless kept off it (a
// fake host then runs them, see FakeHost::run_scripts_from).
class FakeBin {
  public:
    enum class Placement { on_path, off_path };
    explicit FakeBin(Placement placement = Placement::on_path);
    ~FakeBin();
    // Adds an executable shell script `name` whose body is `script` (after "#!/bin/sh").
    fs::path add(const std::string& name, const std::string& script);
    // A fake that records each call's arguments (one line each) in a file and exits
    // with `status` after printing `output`.
    fs::path add_recording(const std::string& name, const std::string& output = "", int status = 0);
    // Lines recorded by add_recording for `name` (one per call; arguments joined by blanks).
    std::vector<std::string> calls(const std::string& name) const;
    const fs::path& dir() const { return tree_.root(); }

  private:
    TempTree tree_;
    std::optional<ScopedEnv> path_env_;
};

std::string read_text(const fs::path& p);
// Runs a shell command (for test set-up only) and returns its exit status.
int sh(const std::string& command);
// True when the process runs as root.
bool running_as_root();

}  // namespace velmora::testing
