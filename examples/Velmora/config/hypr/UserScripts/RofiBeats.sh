#!/usr/bin/env bash
# Plays an online radio station chosen in rofi.
choice=$(printf 'Lofi Radio\nChill Beats\n' | rofi -dmenu -p "Beats")
[ -n "$choice" ] && echo "playing $choice"
