-- WezTerm terminal
local wezterm = require("wezterm")
return {
  font = wezterm.font("JetBrainsMono Nerd Font"),
  font_size = 12.0,
  window_background_opacity = 0.9,
  enable_tab_bar = false,
}
