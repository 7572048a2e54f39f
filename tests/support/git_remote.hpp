#pragma once
// Real git against a local bare remote, for the repository-update tests: commit identities
// independent of any global git configuration, a remote whose history is made in a seed
// clone, and further clones of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_env.hpp"

namespace velmora::testing {

// A path in single quotes, for the test set-up's shell commands.
inline std::string shell_quote(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// Runs git in `dir` quietly; the test fails on a non-zero status.
inline void git(const std::filesystem::path& dir, const std::string& args) {
    ASSERT_EQ(sh("git -C " + shell_quote(dir) + " " + args + " >/dev/null 2>&1"), 0) << args;
}

// Author and committer for the scope; the system git configuration is ignored.
struct GitIdentity {
    ScopedEnv an{"GIT_AUTHOR_NAME", "Test"}, ae{"GIT_AUTHOR_EMAIL", "test@example.invalid"};
    ScopedEnv cn{"GIT_COMMITTER_NAME", "Test"}, ce{"GIT_COMMITTER_EMAIL", "test@example.invalid"};
    ScopedEnv nosys{"GIT_CONFIG_NOSYSTEM", "1"};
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
        ASSERT_EQ(sh("git init -q --bare -b main " + shell_quote(remote)), 0);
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
        ASSERT_EQ(sh("git clone -q " + shell_quote(remote) + " " + shell_quote(dest) +
                     " >/dev/null 2>&1"),
                  0);
    }
};

}  // namespace velmora::testing
