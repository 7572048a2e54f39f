#pragma once
// The sample machine (sample_machine.hpp) on which an upgrade is interrupted (killed, hung
// up, out of space, or raced by a second run) and then followed by a normal upgrade whose
// pruning questions are all answered Delete. The runs are engine_driver processes, so they
// can be killed like the real program; they run on the real host, with the machine's home,
// temporary directory and fake programs in their own environment (this process's is never
// changed). The user's material: a previous install's hypr directory with the
// user's own settings, monitors and monitor profile, and a wallpaper of their own under
// the name of a shipped one. The checkout's hypr holds a large tree, so that a copy takes
// long enough to be interrupted in the middle.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline bool write_proc(const std::string& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Enters a user namespace (the same user id inside) with a mount namespace of its own, so
// a test can mount a small file system without privilege; the runs it starts inherit it.
// Returns an empty string, or why it could not.
inline std::string enter_own_namespaces() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return "cannot write the id maps";
    return {};
}

class FaultRun : public ::testing::Test {
  protected:
    static constexpr int kBigFiles = 3000;
    static constexpr std::size_t kBigFileSize = 8 * 1024;
    // Files of the large tree that must exist at the destination before the run is hit.
    static constexpr int kHitAfterFiles = 100;

    SampleMachine machine;
    TempTree& tmp = machine.tree;
    const fs::path& home = machine.home;
    const fs::path& repo = machine.repo;
    const fs::path& cfg_root = machine.cfg_root;
    const fs::path& staging_parent = machine.staging_parent;
    FakeBin& bin = machine.bin;
    int runs = 0;

    void SetUp() override {
        ASSERT_FALSE(running_as_root()) << "run through tests/support/as-unprivileged";
        const std::string block(kBigFileSize, 'x');
        for (int i = 0; i < kBigFiles; ++i)
            tmp.write(repo / "config/hypr/big" / ("part-" + std::to_string(i)),
                      block + std::to_string(i));
    }

    // The user's material; call after anything that changes where .config lives.
    void give_user_material() {
        fs::create_directories(cfg_root);
        fs::copy(fs::path(VELMORA_SOURCE_DIR) / "examples/Velmora/config/hypr", cfg_root / "hypr",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        tmp.write(cfg_root / "hypr/UserConfigs/UserSettings.conf", "# mine: gaps_in = 9\n");
        tmp.write(cfg_root / "hypr/monitors.conf", "monitor = DP-1, 2560x1440@144, 0x0, 1\n");
        tmp.write(cfg_root / "hypr/Monitor_Profiles/desk.conf", "monitor = HDMI-A-1, preferred\n");
        tmp.write(home / "Pictures/wallpapers/Lofi-Cafe1.png", "my own picture\n");
    }

    struct Run {
        pid_t pid = -1;
        fs::path output;
    };

    // The driver's environment: ours, with the machine's home (XDG directories at their
    // defaults under it), temporary directory and fake programs first on PATH.
    std::vector<std::string> driver_environment() const {
        static const std::set<std::string> replaced = {"HOME",
                                                       "XDG_CONFIG_HOME",
                                                       "XDG_DATA_HOME",
                                                       "XDG_STATE_HOME",
                                                       "XDG_PICTURES_DIR",
                                                       "TMPDIR",
                                                       "PATH"};
        std::vector<std::string> out;
        for (const auto& [name, value] : environment::all())
            if (!replaced.count(name))
                out.push_back(name + "=" + value);
        out.push_back("HOME=" + home.string());
        out.push_back("TMPDIR=" + staging_parent.string());
        out.push_back("PATH=" + bin.dir().string() + ":" +
                      environment::variable("PATH").value_or("/usr/bin:/bin"));
        return out;
    }

    // Starts engine_driver in `mode`; its log lines go to a file of their own.
    Run start(const std::string& mode) {
        Run r;
        r.output = tmp / ("run-" + std::to_string(++runs) + ".log");
        // Everything the child needs is made before fork: only async-signal-safe calls after.
        std::vector<std::string> env = driver_environment();
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = VELMORA_ENGINE_DRIVER, mode_arg = mode, repo_arg = repo.string();
        char* argv[] = {program.data(), mode_arg.data(), repo_arg.data(), nullptr};
        r.pid = fork();
        if (r.pid == 0) {
            const int fd = ::open(r.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        return r;
    }

    // Exit status of a finished run (-signal when a signal ended it).
    static int wait_for(const Run& r) {
        int status = 0;
        while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    std::string output_of(const Run& r) const { return read_text(r.output); }

    // A normal upgrade to its end; returns its log.
    std::string upgrade_to_the_end() {
        const Run r = start("upgrade");
        const int status = wait_for(r);
        const std::string out = output_of(r);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // True while a directory of the configuration root, whatever its name (a copy in place
    // or one beside it), holds part of the large tree but not all of it.
    bool big_tree_half_written() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cfg_root, ec)) {
            const fs::path big = e.path() / "big";
            if (e.is_symlink(ec) || !fs::is_directory(big, ec))
                continue;
            int n = 0;
            for (auto it = fs::directory_iterator(big, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                ++n;
            if (n >= kHitAfterFiles && n < kBigFiles)
                return true;
        }
        return false;
    }

    // Waits until the run is in the middle of copying the large tree into the
    // configuration root; false when the run ended first or nothing happened in time.
    bool wait_until_mid_copy(const Run& r) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (big_tree_half_written())
                return true;
            int status = 0;
            if (::waitpid(r.pid, &status, WNOHANG) == r.pid)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Content fingerprints of every file the user has in HOME (the checkout aside).
    std::multiset<std::string> contents_in_home() const {
        std::multiset<std::string> out;
        for (const auto& [path, what] : snapshot_tree(home, {"Velmora"}))
            if (what.rfind("file ", 0) == 0)
                out.insert(what.substr(what.find(' ', 5) + 1));
        return out;
    }
    TreeSnapshot users_files() const { return snapshot_tree(home, {"Velmora"}); }

    // Every byte the user had is still somewhere in HOME.
    void expect_nothing_lost(const TreeSnapshot& before) const {
        const auto now = contents_in_home();
        for (const auto& [path, what] : before) {
            if (what.rfind("file ", 0) != 0)
                continue;
            EXPECT_TRUE(now.count(what.substr(what.find(' ', 5) + 1)) > 0) << "lost: " << path;
        }
    }

    // The live tree is a complete install with the user's material restored over it, and no
    // unfinished copy is left.
    void expect_restored_over_complete_install() const {
        const fs::path hypr = cfg_root / "hypr";
        EXPECT_EQ(read_text(hypr / "UserConfigs/UserSettings.conf"), "# mine: gaps_in = 9\n");
        EXPECT_EQ(read_text(hypr / "monitors.conf"), "monitor = DP-1, 2560x1440@144, 0x0, 1\n");
        EXPECT_EQ(read_text(hypr / "Monitor_Profiles/desk.conf"),
                  "monitor = HDMI-A-1, preferred\n");
        EXPECT_EQ(snapshot_tree(hypr / "big"), snapshot_tree(repo / "config/hypr/big"));
        for (const char* n : {"fastfetch", "kitty", "rofi", "swaync", "waybar", "btop", "cava",
                              "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"})
            EXPECT_TRUE(fs::is_directory(cfg_root / n)) << n;
        EXPECT_EQ(read_text(home / "Pictures/wallpapers/Lofi-Cafe1.png"),
                  read_text(repo / "wallpapers/Lofi-Cafe1.png"));
        for (const auto& e : fs::directory_iterator(cfg_root))
            EXPECT_NE(e.path().filename().string().rfind(".velmora-tmp-", 0), 0u) << e.path();
    }
};

}  // namespace velmora::testing
