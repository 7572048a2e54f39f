#pragma once
// The run configuration most engine tests start from: a fresh install for a 1440p screen, a
// US keyboard, the 24-hour clock, no default editor and every optional part off. A test
// names only the fields its case is about.
#include <optional>
#include <string>

#include "logic/models.hpp"

namespace velmora::testing {

// Fields a test wants different from the default; unset ones keep it.
struct InstallConfigOverrides {
    std::optional<RunMode> run_mode = std::nullopt;
    std::optional<ResolutionChoice> resolution = std::nullopt;
    std::optional<std::string> keyboard_layout = std::nullopt;
    std::optional<bool> clock_24h = std::nullopt;
    std::optional<EditorChoice> default_editor = std::nullopt;
    std::optional<bool> download_wallpapers = std::nullopt;
    std::optional<bool> enable_asus = std::nullopt;
    std::optional<bool> enable_blueman = std::nullopt;
    std::optional<bool> enable_ags = std::nullopt;
    std::optional<bool> enable_quickshell = std::nullopt;
    std::optional<bool> dry_run = std::nullopt;
};

inline InstallConfig install_config(const InstallConfigOverrides& o = {}) {
    InstallConfig c{.run_mode = o.run_mode.value_or(RunMode::install),
                    .resolution = o.resolution.value_or(ResolutionChoice::gte_1440p),
                    .keyboard_layout = o.keyboard_layout.value_or("us"),
                    .clock_24h = o.clock_24h.value_or(true),
                    .default_editor = o.default_editor,
                    .download_wallpapers = o.download_wallpapers.value_or(false),
                    .enable_asus = o.enable_asus.value_or(false),
                    .enable_blueman = o.enable_blueman.value_or(false),
                    .enable_ags = o.enable_ags.value_or(false),
                    .enable_quickshell = o.enable_quickshell.value_or(false)};
    c.dry_run = o.dry_run.value_or(c.dry_run);
    return c;
}

}  // namespace velmora::testing
