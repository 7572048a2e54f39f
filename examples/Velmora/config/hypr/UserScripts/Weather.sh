#!/usr/bin/env bash
# Prints the weather for waybar.
curl -s "wttr.in/?format=1" || echo "n/a"
