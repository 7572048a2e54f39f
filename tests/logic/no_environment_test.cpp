// A whole install on a fake host, in a process whose environment has no HOME, XDG_*, PATH
// or TZ: the run learns every directory, program and setting from the host it is handed, so
// it neither needs those variables nor reads any variable at all while it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/environment.hpp"
#include "logic/orchestrator.hpp"
#include "support/fake_host.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace {

// Every variable the program asks for while `armed` (the engine's one reader of the
// environment, base/environment.cpp, asks through getenv).
std::mutex g_read_mutex;
bool g_armed = false;
std::set<std::string> g_read;

}  // namespace

// This executable's getenv: answers from environ as the C library's does, and remembers the
// names asked for while armed.
extern "C" char* getenv(const char* name) noexcept {
    {
        const std::lock_guard<std::mutex> lock(g_read_mutex);
        if (g_armed)
            g_read.insert(name);
    }
    const std::size_t length = std::strlen(name);
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=')
            return *e + length + 1;
    return nullptr;
}

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Arms the getenv recorder for its lifetime.
class EnvironmentReads {
  public:
    EnvironmentReads() {
        const std::lock_guard<std::mutex> lock(g_read_mutex);
        g_read.clear();
        g_armed = true;
    }
    ~EnvironmentReads() { disarm(); }
    std::set<std::string> disarm() {
        const std::lock_guard<std::mutex> lock(g_read_mutex);
        g_armed = false;
        return g_read;
    }
};

// The recorder sees what the program's one reader of the environment asks for.
TEST(NoEnvironment, TheRecorderSeesAVariableBeingRead) {
    EnvironmentReads reads;
    EXPECT_EQ(environment::variable("VELMORA_NO_SUCH_VARIABLE"), std::nullopt);
    EXPECT_EQ(reads.disarm(), std::set<std::string>{"VELMORA_NO_SUCH_VARIABLE"});
}

TEST(NoEnvironment, AnInstallOnAFakeHostReadsNoVariable) {
    testing::TempTree tree;  // under the temporary directory: no HOME is needed for it
    const fs::path home = tree.mkdir("home");
    const fs::path repo = home / "Velmora";
    testing::copy_sample_checkout(repo);

    testing::FakeHost host(home);
    host.temp = tree.mkdir("tmp");
    host.install("sudo");
    host.install("xdg-user-dirs-update");
    host.install("hostnamectl", {"   Static hostname: box\n           Chassis: desktop\n"});
    host.install("lspci", {"00:02.0 VGA compatible controller: Intel Corporation UHD\n"});
    host.install("xdg-user-dir", {(home / "Pictures").string() + "\n"});
    host.install("wallust");

    // What the process would otherwise find its home, directories and programs by.
    for (const char* name :
         {"HOME", "PATH", "TZ", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
          "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_PICTURES_DIR", "TMPDIR"})
        ::unsetenv(name);
    for (char** e = environ; e && *e; ++e) ASSERT_NE(std::strncmp(*e, "XDG_", 4), 0) << *e;

    orchestrator::InstallerOrchestrator orch(default_host(), repo);
    orch.host = &host;
    orch.sddm_themes_root = tree / "no-sddm";
    testing::RunRecorder rec;
    EnvironmentReads reads;
    orch.run_install(testing::install_config({.run_mode = RunMode::install}), rec.log(),
                     repo / "Copy-Logs" / "test.log", rec.set_step(), rec.prompt_replace(),
                     rec.prompt_confirm(), rec.prompt_password());
    const std::set<std::string> read = reads.disarm();

    EXPECT_EQ(read, std::set<std::string>{});
    ASSERT_FALSE(rec.steps.empty());
    EXPECT_EQ(rec.steps.back().text, "Complete.");
    EXPECT_TRUE(rec.has("Selected workflow: install"));
    for (const char* n : {"kitty", "waybar", "hypr", "wlogout"})
        EXPECT_TRUE(fs::is_directory(home / ".config" / n)) << n;
    // The run's state went to the host's state directory.
    EXPECT_FALSE(fs::is_empty(home / ".local/state/velmora_tui/runs"));
}

}  // namespace
}  // namespace velmora
