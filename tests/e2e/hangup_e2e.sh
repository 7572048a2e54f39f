#!/usr/bin/env bash
# The terminal closed in the middle of an upgrade's copy of a large tree: the program is
# not killed mid-copy; it gives the terminal back, stops the run at its next step ("Run
# stopped" in the run's log) and ends. The next upgrade restores the user's material from
# the backup the stopped run made, over a complete install. Closed over an open restore
# question, the run ends stopped before the restore acts on the answer the closing gave, the
# pending restore stays, and the next upgrade brings the user's UserSettings.conf back.
# Usage: bash tests/e2e/hangup_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init hangup

BIG_FILES=3000

# Until a directory of ~/.config holds part of the large tree (at least 100 files, not all).
wait_mid_copy() {
    local deadline=$((SECONDS + 120)) d n
    while [ $SECONDS -lt $deadline ]; do
        for d in "$HOME_DIR"/.config/*/big "$HOME_DIR"/.config/.[!.]*/big; do
            [ -d "$d" ] || continue
            n=$(find "$d" -mindepth 1 -maxdepth 1 | wc -l)
            if [ "$n" -ge 100 ] && [ "$n" -lt $BIG_FILES ]; then
                return 0
            fi
        done
        if [ -f "$E2E_T/state/exit" ]; then
            fail "program exited before the copy"
            return 1
        fi
        sleep 0.01
    done
    fail "the large copy was never seen half-way"
    return 1
}

# Until no process holds the run lock any more (the stopped program has ended).
wait_lock_free() {
    local lock=$HOME_DIR/.local/state/velmora_tui/run.lock deadline=$((SECONDS + 120))
    until as_user flock -n "$lock" true; do
        if [ $SECONDS -ge $deadline ]; then
            fail "the stopped program did not end"
            return 1
        fi
        sleep 0.1
    done
}

case_terminal_closed_mid_copy() {
    new_home hangup
    local cfg=$HOME_DIR/.config big=$HOME_DIR/Velmora/config/hypr/big i
    mkdir -p "$cfg" "$big"
    cp -a "$E2E_SAMPLE/config/hypr" "$cfg/hypr"
    echo '# my setting' >>"$cfg/hypr/UserConfigs/UserSettings.conf"
    echo 'monitor=HDMI-A-1,1920x1080@60,0x0,1' >"$cfg/hypr/monitors.conf"
    for i in $(seq 1 $BIG_FILES); do printf '%8192s' "$i" >"$big/part-$i"; done
    chown -R "$E2E_USER:" "$HOME_DIR"

    start_app --upgrade
    wait_for "Configuration (upgrade)" || return
    form_next_and_confirm || return
    wait_for "Enter sudo password (or Esc to skip):" || return
    keys Escape
    wait_mid_copy || return
    # Closing the terminal: the pane and its pseudo-terminal go away.
    stop_app
    wait_for_log install "[WARN] Run stopped: the installer was closed before the run finished." 120 ||
        return
    wait_lock_free || return
    local stopped_log
    stopped_log=$(latest_log install)
    check "no error in the stopped run" bash -c "! grep -q '^\[ERROR\]' '$stopped_log'"
    check "the copy in progress was finished, not left half-way" \
        test "$(find "$cfg/hypr/big" -mindepth 1 -maxdepth 1 | wc -l)" -eq $BIG_FILES

    sleep 1 # a new log file name (its stamp has seconds)
    start_app --upgrade
    wait_for "Configuration (upgrade)" || return
    form_next_and_confirm || return
    drive_run policy_defaults 300 || return
    check "the upgrade ends with Done." screen_has "Done."
    local log
    log=$(latest_log install)
    check "restored from the stopped run's backup" \
        file_has "$log" ", the backup of an earlier run that stopped before its restore."
    check "monitor profile restored" file_has "$cfg/hypr/monitors.conf" "HDMI-A-1"
    check "user setting restored" file_has "$cfg/hypr/UserConfigs/UserSettings.conf" "# my setting"
    check "complete install" \
        test "$(find "$cfg/hypr/big" -mindepth 1 -maxdepth 1 | wc -l)" -eq $BIG_FILES
    check "no partial copy left" test -z "$(find "$cfg" -maxdepth 1 -name '.velmora-tmp-*')"
    keys Enter
    wait_exit || return
}

case_terminal_closed_over_restore_question() {
    new_home hangup-question
    local cfg=$HOME_DIR/.config state=$HOME_DIR/.local/state/velmora_tui
    local settings=$HOME_DIR/.config/hypr/UserConfigs/UserSettings.conf mine
    mkdir -p "$cfg"
    cp -a "$E2E_SAMPLE/config/hypr" "$cfg/hypr"
    echo '# my setting' >>"$settings"
    mine=$(sha256sum <"$settings")
    chown -R "$E2E_USER:" "$HOME_DIR"

    start_app --upgrade
    wait_for "Configuration (upgrade)" || return
    form_next_and_confirm || return
    wait_for "Enter sudo password (or Esc to skip):" || return
    keys Escape
    wait_for "Restore your previous UserConfigs directory?" 120 || return
    stop_app # the terminal closes over the question
    wait_for_log install "[WARN] Run stopped: the installer was closed before the run finished." 120 ||
        return
    wait_lock_free || return
    local stopped_log journal
    stopped_log=$(latest_log install)
    journal=$(run_journals "$state/runs" | tail -n1)
    check "the stop's answer was not acted on" \
        bash -c "! grep -q 'restoring UserConfigs\|UserConfigs directory restored' '$stopped_log'"
    check "the run's journal ends stopped" bash -c "tail -n1 '$journal' | grep -q '\"stopped\"'"
    check "the pending restore is kept" test -s "$state/pending-restore"
    check "not restored yet" test "$(sha256sum <"$settings")" != "$mine"

    sleep 1 # a new log file name (its stamp has seconds)
    start_app --upgrade
    wait_for "Configuration (upgrade)" || return
    form_next_and_confirm || return
    drive_run policy_defaults 300 || return
    check "the upgrade ends with Done." screen_has "Done."
    check "restored from the stopped run's backup" \
        file_has "$(latest_log install)" ", the backup of an earlier run that stopped before its restore."
    check "user settings restored byte for byte" test "$(sha256sum <"$settings")" = "$mine"
    check "no pending restore left" test ! -e "$state/pending-restore"
    keys Enter
    wait_exit || return
}

# The same close, for a program in a session of its own (no controlling terminal).
case_terminal_gone_without_a_hangup_signal() {
    new_home hangup-nosig
    local cfg=$HOME_DIR/.config big=$HOME_DIR/Velmora/config/hypr/big i
    mkdir -p "$cfg" "$big"
    cp -a "$E2E_SAMPLE/config/hypr" "$cfg/hypr"
    for i in $(seq 1 $BIG_FILES); do printf '%8192s' "$i" >"$big/part-$i"; done
    chown -R "$E2E_USER:" "$HOME_DIR"

    local real_bin=$E2E_BIN
    E2E_BIN=$E2E_T/bin/velmora_tui-own-session
    printf '#!/bin/sh\nexec setsid -w %q "$@"\n' "$real_bin" >"$E2E_BIN"
    chmod 0755 "$E2E_BIN"
    start_app --upgrade
    E2E_BIN=$real_bin
    wait_for "Configuration (upgrade)" || return
    # This suite's program (suites run side by side as the same user): the one started with
    # this suite's TMPDIR.
    local pid="" p
    for p in $(pgrep -u "$E2E_USER" -x velmora_tui); do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "TMPDIR=$E2E_T/tmp"; then
            pid=$p
        fi
    done
    check "started without a controlling terminal" \
        test "$(awk '{print $7}' "/proc/$pid/stat" 2>/dev/null)" = 0
    form_next_and_confirm || return
    wait_for "Enter sudo password (or Esc to skip):" || return
    keys Escape
    wait_mid_copy || return
    stop_app
    wait_for_log install "[WARN] Run stopped: the installer was closed before the run finished." 120 ||
        return
    wait_lock_free || return
    check "no error in the stopped run" bash -c "! grep -q '^\[ERROR\]' '$(latest_log install)'"
}

run_case terminal_closed_mid_copy case_terminal_closed_mid_copy
run_case terminal_closed_over_restore_question case_terminal_closed_over_restore_question
run_case terminal_gone_without_a_hangup_signal case_terminal_gone_without_a_hangup_signal
e2e_finish
