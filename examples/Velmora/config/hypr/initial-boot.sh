#!/usr/bin/env bash
# First login after an install: apply the default wallpaper and colour scheme once.
marker="$HOME/.config/hypr/.initial_startup_done"
[ -f "$marker" ] && exit 0
swww img "$HOME/.config/hypr/wallpaper_effects/.wallpaper_current" || true
wallust run -s "$HOME/.config/hypr/wallpaper_effects/.wallpaper_current" || true
touch "$marker"
