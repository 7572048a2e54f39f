#!/usr/bin/env bash
# Like Refresh.sh, without restarting waybar.
pkill swaync
#ags -q && ags &
#pkill qs && qs &
swaync > /dev/null 2>&1 &
