#!/usr/bin/env bash
# Quitting while an outside program runs: the extra-wallpaper clone from a local repository
# whose server side is made slow on purpose. ctrl+c, Yes → the program ends at once (long
# before the slow clone could), the clone's processes are gone, no staging or temporary
# directory is left, and the log says the run was stopped.
# Usage: bash tests/e2e/cancel_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init cancel

# A bare Murelle repository with a wallpaper, and a pack-objects hook (honoured from the
# user's global git configuration) that sleeps before serving the clone.
slow_murelle() {
    local repo=$E2E_T/remote/Murelle.git seed=$E2E_T/remote/seed
    rm -rf "$E2E_T/remote"
    mkdir -p "$seed/wallpapers"
    printf 'png' >"$seed/wallpapers/extra.png"
    git init -q --bare -b main "$repo"
    git -C "$seed" init -q -b main
    git -C "$seed" add -A
    git -C "$seed" -c user.name=t -c user.email=t@example.invalid commit -q -m walls
    git -C "$seed" push -q "$repo" main
    chmod -R a+rX "$E2E_T/remote"
    printf '#!/bin/sh\nsleep 300\nexec "$@"\n' >"$E2E_T/fake/slow-pack-objects"
    chmod 0755 "$E2E_T/fake/slow-pack-objects"
    printf '[uploadpack]\n\tpackObjectsHook = %s\n[safe]\n\tdirectory = *\n' \
        "$E2E_T/fake/slow-pack-objects" >"$HOME_DIR/.gitconfig"
    chown "$E2E_USER:" "$HOME_DIR/.gitconfig"
    E2E_WALLPAPERS_URL=file://$repo
}

# From the form with the focus on the distribution checkbox: walk forward until the
# extra-wallpaper checkbox is the one a space ticks (a space on any other stop is undone
# with a second one). Leaves TABS_TAKEN for the way back.
tick_extra_wallpapers() {
    TABS_TAKEN=0
    while [ $TABS_TAKEN -lt 12 ]; do
        keys Tab
        TABS_TAKEN=$((TABS_TAKEN + 1))
        keys Space
        local until=$((SECONDS + 2))
        while [ $SECONDS -lt $until ]; do
            screen_has "[X] Download additional wallpapers" && return 0
            sleep 0.1
        done
        keys Space
    done
    fail "the extra-wallpaper checkbox was not found"
    return 1
}

case_quit_during_clone() {
    new_home clone
    slow_murelle
    start_app
    wait_for "[ Install ]" || return
    keys Enter
    wait_for "Continue anyway (required)" || return
    keys BTab
    keys Space
    wait_for "[X] Continue anyway" 10 || return
    tick_extra_wallpapers || return
    # Back to the distribution checkbox, then past Back to Next.
    local i
    for ((i = 0; i < TABS_TAKEN + 2; i++)); do keys BTab; done
    keys Enter
    wait_for "Current keyboard layout is: us" || return
    keys Enter
    wait_for "Execution" || return
    wait_for "Enter sudo password (or Esc to skip):" || return
    keys Escape
    wait_for_log install "$ git clone file://" || return
    # The server side is sleeping now; the clone waits for it.
    wait_for_process "slow-pack-objects" || return
    keys C-c
    wait_for "A run is still in progress. Quit anyway?" || return
    keys Right
    # The hook sleeps for five minutes: only a stopped clone lets the program end in time.
    wait_exit 30 || return
    check "exit status 0" test "$APP_STATUS" = 0
    check "the terminal is restored (no frame left behind)" screen_lacks "Execution"
    check "no process of the clone is left" test -z "$(user_processes)"
    check "no staging or temporary directory is left" test -z "$(ls -A "$E2E_T/tmp")"
    check "nothing of the extra wallpapers installed" test ! -e "$HOME_DIR/Pictures/wallpapers/extra.png"
    check "the log says the run was stopped" \
        file_has "$(latest_log install)" "[WARN] Run stopped: the installer was closed before the run finished."
}

# The test user's running processes that belong to the clone (git, its helpers, the hook,
# sleep); ended ones not yet reaped by their new parent (zombies) do not count.
user_processes() {
    ps -u "$E2E_USER" -o stat=,pid=,args= 2>/dev/null | awk '$1 !~ /^Z/' |
        grep -E 'git|slow-pack-objects|sleep 300' | grep -v grep
}

wait_for_process() { # pattern
    local deadline=$((SECONDS + E2E_WAIT))
    until ps -u "$E2E_USER" -o args= 2>/dev/null | grep -q -- "$1"; do
        if [ $SECONDS -ge $deadline ]; then
            fail "timed out waiting for a process: $1"
            return 1
        fi
        sleep 0.1
    done
}

run_case quit_during_clone case_quit_during_clone
e2e_finish
