#pragma once
// The vocabulary every layer passes around: closed value sets, the records of one run
// and (from base/callbacks.hpp) the callback types through which the engine talks to whoever
// drives it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/callbacks.hpp"

namespace velmora {

enum class RunMode { install, upgrade, express, update };
// The mode the application starts in; the same four values.
using StartMode = RunMode;
enum class ResolutionChoice { lt_1440p, gte_1440p };
enum class ChassisType { desktop, laptop };
enum class EditorChoice { nvim, vim };

// Exact texts ("install", "lt_1440p", …) and their parsers (nullopt for unknown text).
std::string_view to_string(RunMode v);
std::string_view to_string(ResolutionChoice v);
std::string_view to_string(ChassisType v);
std::string_view to_string(EditorChoice v);
std::optional<RunMode> parse_run_mode(std::string_view s);
std::optional<ResolutionChoice> parse_resolution(std::string_view s);
std::optional<ChassisType> parse_chassis(std::string_view s);
std::optional<EditorChoice> parse_editor(std::string_view s);

struct InstallConfig {
    RunMode run_mode;
    ResolutionChoice resolution;
    std::string keyboard_layout;
    bool clock_24h;
    std::optional<EditorChoice> default_editor;
    bool download_wallpapers;
    bool enable_asus;
    bool enable_blueman;
    bool enable_ags;
    bool enable_quickshell;
    bool apply_sddm_wallpaper = true;
    bool dry_run = false;
    std::string default_wallpaper = "Lofi-Cafe1.png";
    bool operator==(const InstallConfig&) const = default;
};

struct EnvironmentInfo {
    std::optional<std::string> distro_id = std::nullopt;
    std::vector<std::string> distro_like = {};
    ChassisType chassis = ChassisType::desktop;
    bool is_nvidia = false;
    bool is_vm = false;
    bool is_nixos = false;
    std::optional<std::string> installed_dotfiles_version = std::nullopt;
    bool operator==(const EnvironmentInfo&) const = default;
};

struct InstallerPaths {
    std::filesystem::path repo_root;
    std::filesystem::path copy_logs_dir;
    std::filesystem::path log_file;
    std::filesystem::path target_config_root;
    std::optional<std::filesystem::path> staging_root = std::nullopt;
    bool operator==(const InstallerPaths&) const = default;
};

struct InstallerState {
    RunMode run_mode;
    InstallConfig selections;
    EnvironmentInfo env;
    InstallerPaths paths;
    bool operator==(const InstallerState&) const = default;
};

}  // namespace velmora
