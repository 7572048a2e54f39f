#!/usr/bin/env bash
# NixOS keeps the polkit agent in the store.
agent=$(find /nix/store -maxdepth 3 -name polkit-gnome-authentication-agent-1 2>/dev/null | head -n 1)
[ -n "$agent" ] && exec "$agent"
