#!/usr/bin/env bash
# Starts the first polkit agent found.
for agent in /usr/lib/polkit-gnome/polkit-gnome-authentication-agent-1 /usr/libexec/polkit-gnome-authentication-agent-1; do
    [ -x "$agent" ] && exec "$agent"
done
