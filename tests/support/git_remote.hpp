#pragma once
// Real git against a local bare remote, for the repository-update tests: commit identities
// independent of any global git configuration, a remote whose history is made in a seed
// clone, and further clones of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace velmora::testing {

// A path in single quotes, for the test set-up's shell commands.
inline std::string shell_quote(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// Author and committer independent of any global git configuration, the system one
// ignored: the variables every git of a test is started with.
inline const std::map<std::string, std::string>& git_identity() {
    static const std::map<std::string, std::string> vars = {
        {"GIT_AUTHOR_NAME", "Test"},    {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
        {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
    };
    return vars;
}

// The test set-up's own git command: git_identity() given to that command only.
inline std::string git_command(const std::string& args) {
    std::string out = "env";
    for (const auto& [name, value] : git_identity()) out += " " + name + "='" + value + "'";
    return out + " git " + args;
}

// Runs git in `dir` quietly; the test fails on a non-zero status.
inline void git(const std::filesystem::path& dir, const std::string& args) {
    ASSERT_EQ(sh(git_command("-C " + shell_quote(dir) + " " + args) + " >/dev/null 2>&1"), 0)
        << args;
}

// git_identity() in the process environment for the scope, for tests whose engine runs on
// the real host (the programs it starts inherit the environment).
struct GitIdentity {
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    GitIdentity() {
        for (const auto& [name, value] : git_identity())
            vars.push_back(std::make_unique<ScopedEnv>(name, value));
    }
};

// The bare remote <root>/remote.git and its seed clone <root>/seed, where the test writes
// the files of each upstream commit.
struct LocalRemote {
    std::filesystem::path remote;
    std::filesystem::path seed;

    explicit LocalRemote(const std::filesystem::path& root)
        : remote(root / "remote.git"), seed(root / "seed") {}

    // Creates the remote and pushes what is written below `seed` as its first commit.
    void push_first_commit() const {
        ASSERT_EQ(sh(git_command("init -q --bare -b main " + shell_quote(remote))), 0);
        git(seed, "init -q -b main");
        git(seed, "add -A");
        git(seed, "commit -q -m first");
        git(seed, "remote add origin " + shell_quote(remote));
        git(seed, "push -q -u origin main");
    }
    // Commits everything below `seed` and pushes it.
    void push_commit(const std::string& message) const {
        git(seed, "add -A");
        git(seed, "commit -q -m " + message);
        git(seed, "push -q");
    }
    // Clones the remote to `dest` (parents created).
    void clone_to(const std::filesystem::path& dest) const {
        std::filesystem::create_directories(dest.parent_path());
        ASSERT_EQ(sh(git_command("clone -q " + shell_quote(remote) + " " + shell_quote(dest)) +
                     " >/dev/null 2>&1"),
                  0);
    }
};

}  // namespace velmora::testing
