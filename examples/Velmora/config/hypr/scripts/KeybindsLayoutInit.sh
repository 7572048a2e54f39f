#!/usr/bin/env bash
# Matches the key-binding layout to the keyboard layout at login.
layout=$(hyprctl getoption input:kb_layout | awk '/str/ {print $2}')
echo "keyboard layout: ${layout:-us}"
