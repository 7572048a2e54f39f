#!/usr/bin/env bash
# Regenerates the colour scheme from the current wallpaper.
wallust run -s "$HOME/.config/hypr/wallpaper_effects/.wallpaper_current"
