#pragma once
// Detection tests over fake programs: a PATH holding only the fakes (plus `cat`, which the
// recording fakes use), so a program that is not faked is absent even when this machine
// has it, and the keyboard-layout cases shared by the two layout detections.
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_env.hpp"

namespace velmora::testing {

class OnlyFakes {
  public:
    OnlyFakes() {
        std::filesystem::create_symlink("/bin/cat", bin.dir() / "cat");
        path_.emplace("PATH", bin.dir().string());
    }
    FakeBin bin;

  private:
    std::optional<ScopedEnv> path_;
};

// What a faked program prints, and its exit status.
struct FakeProgram {
    std::string output;
    int status = 0;
};

// The localectl and setxkbmap answers of one case (absent: not installed) and the layout
// expected from them.
struct LayoutCase {
    std::optional<FakeProgram> localectl;
    std::optional<FakeProgram> setxkbmap;
    std::optional<std::string> expected;
};

// Adds the case's programs as recording fakes; returns a label naming them for messages.
inline std::string add_layout_fakes(FakeBin& bin, const LayoutCase& c) {
    if (c.localectl)
        bin.add_recording("localectl", c.localectl->output, c.localectl->status);
    if (c.setxkbmap)
        bin.add_recording("setxkbmap", c.setxkbmap->output, c.setxkbmap->status);
    return (c.localectl ? c.localectl->output : "(no localectl)") + " / " +
           (c.setxkbmap ? c.setxkbmap->output : "(no setxkbmap)");
}

}  // namespace velmora::testing
