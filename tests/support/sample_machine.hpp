#pragma once
// A whole run on an ordinary desktop: the sample checkout under examples/ copied into a
// test's home, and fakes for the detection programs this machine cannot answer for.
// SampleMachine puts the two together on a fake host, so a test runs the engine on it
// without touching the process environment.
#include <filesystem>
#include <optional>

#include "logic/orchestrator.hpp"
#include "support/fake_host.hpp"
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
// user-directory tools; xdg-user-dirs-update records its calls. xdg-user-dir names
// <home>/Pictures: of `home` when given, else of the HOME the script finds.
inline void add_desktop_fakes(FakeBin& bin,
                              const std::optional<std::filesystem::path>& home = std::nullopt) {
    bin.add("hostnamectl",
            "echo '   Static hostname: box'\necho '           Chassis: desktop'\n"
            "echo '  Operating System: Debian GNU/Linux 12 (bookworm)'");
    bin.add("lspci", "echo '00:02.0 VGA compatible controller: Intel Corporation UHD'");
    bin.add_recording("xdg-user-dirs-update");
    bin.add("xdg-user-dir", home ? "echo '" + (*home / "Pictures").string() + "'"
                                 : std::string("echo \"$HOME/Pictures\""));
}

// The sample checkout at <home>/Velmora on a fake desktop host: the home is a throwaway
// tree under the process's home (the path guard's reference, so the run may change it),
// staging goes to a directory of its own, the desktop fakes run for real as scripts kept
// off PATH, and there are no login themes. Nothing of the process environment is changed.
struct SampleMachine {
    TempTree tree{TempTree::Under::home};
    std::filesystem::path home = tree.mkdir("home");
    std::filesystem::path staging_parent = tree.mkdir("tmp");
    std::filesystem::path repo = home / "Velmora";
    std::filesystem::path cfg_root = home / ".config";
    FakeBin bin{FakeBin::Placement::off_path};
    FakeHost host{home};

    SampleMachine() {
        copy_sample_checkout(repo);
        add_desktop_fakes(bin, home);
        host.temp = staging_parent;
        host.run_scripts_from(bin);
    }

    // An orchestrator for the checkout, asking this machine's host.
    orchestrator::InstallerOrchestrator orchestrator() {
        orchestrator::InstallerOrchestrator orch(default_host(), repo);
        orch.host = &host;
        orch.sddm_themes_root = tree / "no-sddm";
        return orch;
    }
};

}  // namespace velmora::testing
