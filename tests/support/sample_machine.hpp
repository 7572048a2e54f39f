#pragma once
// A whole run on an ordinary desktop: the sample checkout under examples/ copied into a
// test's home, and fakes for the detection programs this machine cannot answer for.
#include <filesystem>

#include "support/test_env.hpp"

namespace velmora::testing {

// Copies the sample checkout to `dest` (links kept as links), without any run logs a
// developer's own runs may have left in it.
inline void copy_sample_checkout(const std::filesystem::path& dest) {
    namespace fs = std::filesystem;
    const fs::path sample = fs::path(VELMORA_SOURCE_DIR) / "examples" / "Velmora";
    fs::copy(sample, dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(dest / "Copy-Logs");
}

// A desktop without NVIDIA, not a VM, not NixOS (hostnamectl, lspci), with the XDG
// user-directory tools; xdg-user-dirs-update records its calls.
inline void add_desktop_fakes(FakeBin& bin) {
    bin.add("hostnamectl",
            "echo '   Static hostname: box'\necho '           Chassis: desktop'\n"
            "echo '  Operating System: Debian GNU/Linux 12 (bookworm)'");
    bin.add("lspci", "echo '00:02.0 VGA compatible controller: Intel Corporation UHD'");
    bin.add_recording("xdg-user-dirs-update");
    bin.add("xdg-user-dir", "echo \"$HOME/Pictures\"");
}

}  // namespace velmora::testing
