#pragma once
// Synchronous questions about the machine, asked by the engine on its worker thread:
// distribution, chassis, virtual machine, NixOS, NVIDIA, keyboard layout and the installed
// dotfiles version. Nothing is cached; each call runs its program anew.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/models.hpp"
#include "os/host.hpp"

namespace velmora::system {

// The lowest installed dotfiles version with which an express upgrade is allowed.
inline constexpr std::string_view MIN_EXPRESS_VERSION = "2.3.18";

// True when version text `a` ("X.Y.Z", blanks around allowed) is at least `b`; false when
// either side does not parse. Parts of any length compare correctly (as digit strings).
bool version_gte(std::string_view a, std::string_view b);

// The installed version (see below) is at least MIN_EXPRESS_VERSION.
bool express_supported(const std::optional<std::filesystem::path>& config_root = std::nullopt);
// The installed version under `config_root` (else the host's configuration root) is at
// least `min_version`. A listing error is thrown (OsError).
bool express_supported(Host& host, const std::optional<std::filesystem::path>& config_root,
                       std::string_view min_version);

// The program's combined output (CR LF and CR turned into LF), or "" when it cannot be
// started, ends with a non-zero status or writes bytes that are not UTF-8. Nothing is
// logged. The child's standard input is /dev/null: it never reads the terminal that the
// full-screen interface owns.
std::string _run_capture(const std::vector<std::string>& argv);
std::string _run_capture(Host& host, const std::vector<std::string>& argv);

// localectl's "X11 Layout", else setxkbmap's "layout"; absent when neither reports one.
std::optional<std::string> detect_keyboard_layout();
std::optional<std::string> detect_keyboard_layout(Host& host);
// The same with the given way of capturing a program's output (the start-up probe's).
using CaptureFn = std::function<std::string(const std::vector<std::string>&)>;
std::optional<std::string> _detect_keyboard_layout_with(const CaptureFn& capture, Host& host);
// From hostnamectl: "Chassis: desktop" → desktop; anything else → laptop.
// The detections ask `host` (the overloads without one, the default host).
ChassisType detect_chassis();
ChassisType detect_chassis(Host& host);
bool detect_nixos();
bool detect_nixos(Host& host);
bool detect_vm();
bool detect_vm(Host& host);
// The three answers above from one run of hostnamectl, for a run that needs them all.
struct HostnamectlFacts {
    ChassisType chassis = ChassisType::laptop;
    bool vm = false;
    bool nixos = false;
    bool operator==(const HostnamectlFacts&) const = default;
};
HostnamectlFacts detect_hostnamectl_facts(Host& host);
// `lspci -k` names nvidia as a whole word (any case).
bool detect_nvidia();
bool detect_nvidia(Host& host);

// Rewrites every active kb_layout line of the Hyprland system settings file to `layout`
// (appending one line when there is none). Read and write errors are thrown (OsError).
void replace_kb_layout(const std::filesystem::path& system_settings_conf, std::string_view layout);

using OsRelease = std::map<std::string, std::string>;
// The one reader of os-release, the engine's and the start-up probe's. Empty when `path`
// is not a regular file; a read error of an existing file is thrown.
OsRelease read_os_release(const std::filesystem::path& path = "/etc/os-release");

struct Distro {
    std::optional<std::string> distro_id;
    std::vector<std::string> distro_like;
    bool operator==(const Distro&) const = default;
};
Distro detect_distro();

// The highest v<X>.<Y>.<Z> marker file in <root>/hypr, as written after the "v"; absent
// without a hypr directory or a marker. Root: config_root, else the host's configuration
// root (without a host, the default host's). An error listing the directory is thrown
// (OsError).
std::optional<std::string> get_installed_dotfiles_version(
    const std::optional<std::filesystem::path>& config_root = std::nullopt);
std::optional<std::string> get_installed_dotfiles_version(
    Host& host, const std::optional<std::filesystem::path>& config_root);

// Shared with the start-up probe, which runs programs its own way.
OsRelease _parse_os_release(std::string_view text);
Distro _distro_from(const OsRelease& data);
// The layout in localectl / setxkbmap output, or absent.
std::optional<std::string> _layout_from_localectl(std::string_view output);
std::optional<std::string> _layout_from_setxkbmap(std::string_view output);

}  // namespace velmora::system
