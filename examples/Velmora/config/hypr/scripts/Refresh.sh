#!/usr/bin/env bash
# Restarts the bar, the notification daemon and the optional shells.
pkill waybar; pkill swaync
#ags -q && ags &
#pkill qs && qs &
waybar &
swaync > /dev/null 2>&1 &
