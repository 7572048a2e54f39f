// The real host reads the directories and settings from the environment as it is at each
// question (the in-memory host of the engine tests answers from its own fields instead).
#include "os/host.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// In the inputs nullopt leaves the variable unset and "" sets it to nothing. The expected pictures
// directory keeps that distinction, while data and state do not.
struct DirCase {
    const char* label;
    std::optional<std::string> data, state, pictures;
    fs::path want_data, want_state;
    std::optional<fs::path> want_pictures;
};

TEST(DefaultHost, DirectoriesFollowTheEnvironment) {
    const DirCase cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, "/home/someone/.local/share",
         "/home/someone/.local/state", std::nullopt},
        // An empty data or state variable means the default; an empty pictures one is kept.
        {"empty", "", "", "", "/home/someone/.local/share", "/home/someone/.local/state",
         fs::path("")},
        {"set", "/d", "/s", "/p", "/d", "/s", fs::path("/p")},
    };
    ScopedEnv home("HOME", "/home/someone");
    // One host object serves all rows, so a directory remembered from an earlier row would fail
    // the "set" row.
    Host& host = default_host();
    for (const DirCase& c : cases) {
        ScopedEnv data("XDG_DATA_HOME", c.data);
        ScopedEnv state("XDG_STATE_HOME", c.state);
        ScopedEnv pictures("XDG_PICTURES_DIR", c.pictures);
        EXPECT_EQ(host.home_dir(), "/home/someone") << c.label;
        EXPECT_EQ(host.data_dir(), c.want_data) << c.label;
        EXPECT_EQ(host.state_dir(), c.want_state) << c.label;
        EXPECT_EQ(host.pictures_dir(), c.want_pictures) << c.label;
    }
}

TEST(DefaultHost, HomeAndConfigDirFollowTheEnvironment) {
    ScopedEnv home("HOME", "/home/someone");
    Host& host = default_host();
    EXPECT_EQ(host.home_dir(), "/home/someone");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(host.config_dir(), "/home/someone/.config");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere/cfg");
        EXPECT_EQ(host.config_dir(), "/elsewhere/cfg");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "");
        // Set but empty does not count as unset here: the result is the working directory, unlike
        // data and state, which return to their defaults.
        EXPECT_EQ(host.config_dir(), fs::current_path());
    }
    // Shadows the first HOME setting. Being declared later it is destroyed first, so the two are
    // undone in reverse order.
    ScopedEnv unset("HOME", std::nullopt);
    EXPECT_FALSE(host.home_dir().empty());  // from the user database
}

TEST(DefaultHost, RootAndOsReleaseAreTheMachines) {
    Host& host = default_host();
    EXPECT_EQ(host.is_root(), ::geteuid() == 0);
    // Stays empty when there is no regular os-release file, so the host must then answer with an
    // empty string.
    std::string expected;
    if (fs::is_regular_file("/etc/os-release")) {
        std::ifstream in("/etc/os-release", std::ios::binary);
        expected.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(host.os_release(), expected);
}

TEST(DefaultHost, SettingsAndProgramsComeFromTheEnvironment) {
    testing::FakeBin bin;
    bin.add_recording("velmora-host-probe", "said so", 4);
    ScopedEnv url("VELMORA_WALLPAPERS_URL", "/srv/walls.git");
    Host& host = default_host();
    EXPECT_EQ(host.setting("VELMORA_WALLPAPERS_URL"), "/srv/walls.git");
    EXPECT_EQ(host.which("velmora-host-probe"), (bin.dir() / "velmora-host-probe").string());
    // The space in the argument shows that it arrives as one word, without being split by a shell.
    const utils::CmdResult r = host.run({"velmora-host-probe", "a b"}, {});
    EXPECT_EQ(r.returncode, 4);
    EXPECT_EQ(r.output, "said so");
    const auto captured = host.capture({"velmora-host-probe"});
    // A non-zero exit still yields a captured result; nullopt is expected below for a program that
    // does not exist.
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->bytes, "said so");
    // One entry per call, in order: "a b" from run, then an empty one from capture, which passed
    // no arguments.
    EXPECT_EQ(bin.calls("velmora-host-probe"), (std::vector<std::string>{"a b", ""}));
    EXPECT_EQ(host.capture({"velmora-no-such-program"}), std::nullopt);
}

}  // namespace
}  // namespace velmora
