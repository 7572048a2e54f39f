#pragma once
// The configuration directories an install replaces as a whole, in install order: what the
// install does and what a dry run's change preview counts.
#include <array>
#include <string_view>

namespace velmora::orchestrator {

// Installed in this order: phase 1 with a replace question, phase 2 without.
inline constexpr std::array<std::string_view, 4> PHASE1_CONFIGS = {"fastfetch", "kitty", "rofi",
                                                                   "swaync"};
inline constexpr std::array<std::string_view, 9> PHASE2_CONFIGS = {
    "btop", "cava", "hypr", "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"};

}  // namespace velmora::orchestrator
