#!/usr/bin/env bash
# The baseline of the install benchmark: the copies of an install done by a shell script
# with `cp -a`, as one would write them by hand: stage the checkout's config/ and
# wallpapers/ in a temporary directory, back up each existing configuration directory by
# renaming it, copy the staged one in its place, copy the wallpapers, remove the stage.
#   cp-install.sh <checkout>        (HOME and TMPDIR as for the program)
set -euo pipefail
repo=$1
cfg=$HOME/.config
stage=$(mktemp -d "${TMPDIR:-/tmp}/cp-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -a "$repo/config" "$stage/config"
[ -d "$repo/wallpapers" ] && cp -a "$repo/wallpapers" "$stage/wallpapers"
mkdir -p "$cfg"
stamp=$(date +%m_%d_%H%M)
for name in fastfetch kitty rofi swaync waybar btop cava hypr Kvantum qt5ct qt6ct swappy wallust wlogout; do
    [ -e "$stage/config/$name" ] || continue
    if [ -e "$cfg/$name" ]; then
        backup=$cfg/$name-backup-$stamp
        n=2
        while [ -e "$backup" ]; do
            backup=$cfg/$name-backup-$stamp-$n
            n=$((n + 1))
        done
        mv "$cfg/$name" "$backup"
    fi
    cp -a "$stage/config/$name" "$cfg/$name"
done
if [ -d "$stage/wallpapers" ]; then
    mkdir -p "$HOME/Pictures/wallpapers"
    cp -a "$stage/wallpapers/." "$HOME/Pictures/wallpapers/"
fi
