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
    check "no process of the clone is left" no_clone_processes
    check "no staging or temporary directory is left" test -z "$(ls -A "$E2E_T/tmp")"
    check "nothing of the extra wallpapers installed" test ! -e "$HOME_DIR/Pictures/wallpapers/extra.png"
    check "the log says the run was stopped" \
        file_has "$(latest_log install)" "[WARN] Run stopped: the installer was closed before the run finished."
}

run_case quit_during_clone case_quit_during_clone
e2e_finish
