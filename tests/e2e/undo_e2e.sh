#!/usr/bin/env bash
# The run journal and --undo, through unattended runs: install, the user edits the result,
# an upgrade (or an express upgrade, or an upgrade killed with SIGKILL in the middle of its
# copies), then --undo gives back the home exactly as it was before that upgrade (the
# checkout's log files and the program's state directory aside). A dry-run undo changes
# nothing; a second undo takes back the install and keeps the user's edited version. A state
# directory reached through a link is refused by every run, dry runs too.
# Usage: bash tests/e2e/undo_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init undo

PLAIN_OUT=$E2E_T/state/plain.out
PLAIN_ERR=$E2E_T/state/plain.err
NO_INPUT=$E2E_T/state/empty
: >"$NO_INPUT"

runs_dir() { echo "$HOME_DIR/.local/state/velmora_tui/runs"; }

answers() { # file, [choices] lines...
    local file=$1
    shift
    { echo '[choices]'; echo 'continue_anyway = true'; printf '%s\n' "$@"
      printf '\n[policy]\nreplace = "yes"\nprune = "delete"\n'; } >"$file"
}

same_home_as() { # snapshot-text what
    local d
    d=$(diff <(echo "$1") <(home_snapshot "$HOME_DIR"))
    if [ -n "$d" ]; then
        fail "$2"$'\n'"$(head -n 40 <<<"$d")"
        return 1
    fi
}

# The user changes the installed configuration before upgrading.
user_edits() {
    local c=$HOME_DIR/.config
    echo "font_size 13.5" >>"$c/kitty/kitty.conf"
    echo "bind = SUPER, K, exec, kitty" >"$c/hypr/UserConfigs/mine.conf"
    printf 'palette = 5:#aabbcc\npalette = 12=#000000\n' >"$c/ghostty/wallust.conf"
    mkdir -p "$c/waybar/configs"
    echo '{"layer": "top"}' >"$c/waybar/configs/[TOP] Mine"
    chown -R "$E2E_USER:" "$c"
}

install_then_edit() { # home name
    new_home "$1"
    answers "$E2E_T/state/install.toml"
    run_plain "$E2E_T/state/install.toml" --answers -
    check "install: exit status 0 ($(tail -n 2 "$PLAIN_ERR"))" test "$PLAIN_STATUS" = 0 || return 1
    user_edits
}

undo() { # [args...]
    run_plain "$NO_INPUT" --undo "$@"
}

case_upgrade_undone() {
    install_then_edit upgrade || return
    local before after
    before=$(home_snapshot "$HOME_DIR")
    answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
    run_plain "$E2E_T/state/upgrade.toml" --answers -
    check "upgrade: exit status 0" test "$PLAIN_STATUS" = 0 || return
    check "two journals written" test "$(ls "$(runs_dir)" | wc -l)" = 2
    local journal
    journal=$(run_journals "$(runs_dir)" | tail -n 1)
    check "the journal starts with the run's mode and choices" \
        grep -q '^{"v":1,"type":"start","choices":{.*"run_mode":"upgrade".*"mode":"upgrade"' "$journal"
    check "the journal records the kitty backup" grep -q '"type":"backup".*kitty-backup-' "$journal"
    check "the journal records the ghostty edit" grep -q '"type":"edited".*wallust.conf' "$journal"
    check "the journal ends with done" grep -q '"outcome":"done"' "$journal"
    check "the palette line was edited" file_has "$HOME_DIR/.config/ghostty/wallust.conf" "palette = 5=#aabbcc"
    after=$(home_snapshot "$HOME_DIR")
    check "the upgrade changed the home" test "$before" != "$after"

    undo --dry-run
    check "dry-run undo: exit status 0 ($(tail -n 3 "$PLAIN_OUT"))" test "$PLAIN_STATUS" = 0
    check "dry-run undo: prints its plan" grep -q '^\[PLAN\] Put back .*/\.config/kitty from ' "$PLAIN_OUT"
    same_home_as "$after" "a dry-run undo changed the home"
    check "dry-run undo: no journal of its own" test "$(ls "$(runs_dir)" | wc -l)" = 2

    undo
    check "undo: exit status 0 ($(grep -F '[ERROR]' "$PLAIN_OUT" | head -n 3))" test "$PLAIN_STATUS" = 0
    check "undo: says which run" grep -q '^\[INFO\] Undoing run .* (upgrade, done)$' "$PLAIN_OUT"
    same_home_as "$before" "after the undo the home differs from before the upgrade"
    check "the undo is journaled" grep -lq '"mode":"undo"' "$(runs_dir)"/*.jsonl

    # The second undo takes back the install; the edited version stays in the state
    # directory instead of being lost.
    undo
    check "second undo: exit status 0" test "$PLAIN_STATUS" = 0
    check "second undo: the install's run" grep -q '^\[INFO\] Undoing run .* (install, done)$' "$PLAIN_OUT"
    check "kitty taken away" test ! -e "$HOME_DIR/.config/kitty"
    check "the edited kitty.conf is kept in the state directory" \
        grep -rqF "font_size 13.5" "$HOME_DIR/.local/state/velmora_tui/saved"

    undo
    check "nothing left to undo: exit status 1" test "$PLAIN_STATUS" = 1
    check "nothing left to undo: says so" grep -q '^\[NOTE\] No run to undo' "$PLAIN_OUT"
}

case_express_undone() {
    install_then_edit express || return
    local before
    before=$(home_snapshot "$HOME_DIR")
    answers "$E2E_T/state/express.toml" 'mode = "express"'
    run_plain "$E2E_T/state/express.toml" --answers -
    check "express: exit status 0" test "$PLAIN_STATUS" = 0 || return
    check "express mode ran" file_has "$PLAIN_OUT" "Express mode enabled."
    undo
    check "undo: exit status 0 ($(grep -F '[ERROR]' "$PLAIN_OUT" | head -n 3))" test "$PLAIN_STATUS" = 0
    same_home_as "$before" "after undoing the express upgrade the home differs"
}

case_killed_upgrade_undone() {
    install_then_edit killed || return
    # Enough files in hypr that the copies after kitty's take a while.
    local bulk=$HOME_DIR/Velmora/config/hypr/bulk i
    mkdir -p "$bulk"
    for i in $(seq 1 2000); do echo "line $i" >"$bulk/f$i.conf"; done
    chown -R "$E2E_USER:" "$bulk"
    local before install_journal newest
    before=$(home_snapshot "$HOME_DIR")
    install_journal=$(run_journals "$(runs_dir)" | tail -n 1)
    answers "$E2E_T/state/killed.toml" 'mode = "upgrade"'
    run_plain "$E2E_T/state/killed.toml" --answers - &
    local runner=$! deadline=$((SECONDS + E2E_WAIT)) journal=""
    # Killed once the journal says kitty (the second of the phase 1 copies) is in place.
    until [ -n "$journal" ] && grep -q '"type":"installed".*/\.config/kitty"' "$journal"; do
        if [ -z "$journal" ]; then
            newest=$(run_journals "$(runs_dir)" | tail -n 1)
            [ "$newest" != "$install_journal" ] && journal=$newest
        fi
        if [ $SECONDS -ge $deadline ] || ! kill -0 $runner 2>/dev/null; then
            fail "the upgrade never reached the kitty copy"
            wait $runner
            return
        fi
        sleep 0.01
    done
    # This run only: other suites run their own programs as the same user meanwhile.
    kill -KILL "$(cat "$E2E_T/state/plain.pid")"
    wait $runner
    check "killed: status 137" test "$(cat "$E2E_T/state/plain.status")" = 137
    check "killed before its end record" bash -c "! grep -q '\"type\":\"end\"' '$journal'"
    check "killed half-way: kitty was already replaced" \
        grep -q '"type":"installed".*/\.config/kitty"' "$journal"
    undo
    check "undo: exit status 0 ($(grep -F '[ERROR]' "$PLAIN_OUT" | head -n 3))" test "$PLAIN_STATUS" = 0
    check "undo: the run was unfinished" grep -q '^\[INFO\] Undoing run .* (upgrade, unfinished)$' "$PLAIN_OUT"
    same_home_as "$before" "after undoing the killed upgrade the home differs"
}

# The state directory moved out of the home and reached through a link (the user may write
# there: only the check stops the run): undo, an upgrade and its dry run each refuse before
# their first change; kitty stays in the home and nothing changes on either side of the link.
case_linked_state_refused() {
    install_then_edit linked || return
    local state=$HOME_DIR/.local/state/velmora_tui away=$E2E_T/outside-linked
    rm -rf "$away"
    mkdir -p "$away"
    mv "$state" "$away/velmora_tui"
    ln -s "$away/velmora_tui" "$state"
    chown -R "$E2E_USER:" "$away"
    chown -h "$E2E_USER:" "$state"
    local refusal="[ERROR] $state is a symbolic link, and the installer never reaches its state through a link; move the link away and run the installer again. Nothing was changed."
    local before outside
    before=$(snapshot "$HOME_DIR" | grep -v '^\./Velmora/Copy-Logs')
    outside=$(snapshot "$away")

    undo
    check "undo: exit status 1" test "$PLAIN_STATUS" = 1
    check "undo: says the state directory is a link" grep -qxF "$refusal" "$PLAIN_OUT"
    undo --dry-run
    check "dry-run undo: exit status 1" test "$PLAIN_STATUS" = 1
    check "dry-run undo: the same refusal" grep -qxF "$refusal" "$PLAIN_OUT"
    answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
    run_plain "$E2E_T/state/upgrade.toml" --answers -
    check "upgrade: refused" test "$PLAIN_STATUS" != 0
    check "upgrade: the same refusal" grep -qxF "$refusal" "$PLAIN_OUT"
    run_plain "$E2E_T/state/upgrade.toml" --dry-run --answers -
    check "dry-run upgrade: refused" test "$PLAIN_STATUS" != 0
    check "dry-run upgrade: the same refusal" grep -qxF "$refusal" "$PLAIN_OUT"

    check "kitty is still in the home" file_has "$HOME_DIR/.config/kitty/kitty.conf" "font_size 13.5"
    local d
    d=$(diff <(echo "$before") <(snapshot "$HOME_DIR" | grep -v '^\./Velmora/Copy-Logs'))
    check "the home is unchanged${d:+:$'\n'$(head -n 20 <<<"$d")}" test -z "$d"
    d=$(diff <(echo "$outside") <(snapshot "$away"))
    check "nothing changed outside the home${d:+:$'\n'$(head -n 20 <<<"$d")}" test -z "$d"
}

screen_matches() { capture | grep -Eq -- "$1"; }

# A run in the full-screen interface: once it has closed, the terminal shows what the run
# did and how to take it back.
case_summary_after_interface() {
    new_home summary
    start_app
    wait_for "[ Install ]" || return
    keys Enter
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "the run ends with Done." screen_has "Done."
    keys Enter # Back to Menu
    wait_for "Quit" || return
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
    # The terminal may show the last lines a moment after the program has ended.
    wait_for "  Undo this run: velmora_tui --undo" 10 || return
    local log
    log=$(latest_log install)
    check "the summary names the run" screen_matches '^velmora_tui: run [0-9]{8}-[0-9]{6} \(install\) done\.$'
    check "the summary lists what was installed" screen_has "  Installed: fastfetch, kitty, rofi"
    check "the summary counts warnings and errors" screen_has "  Warnings: $(grep -c '^\[WARN\]' "$log"), errors: 0"
    check "the summary names the log file" screen_has "  Log file: $HOME_DIR/Velmora/Copy-Logs/install-"
}

# A run in the interface that fails half-way, taken back from its own screen: the end
# tells the errors and the log file, "Undo this run" asks, and the home is as before the run.
case_undo_from_a_failed_run() {
    install_then_edit failed || return
    local pics=$HOME_DIR/Pictures/wallpapers
    # The wallpaper stage fails (a user's edited wallpaper in a directory that cannot be
    # written), after every configuration directory has been replaced with backups.
    printf 'my edit' >>"$pics/Lofi-Cafe1.png"
    chmod 0444 "$pics"/*
    chmod 0555 "$pics"
    local before
    before=$(home_snapshot "$HOME_DIR")
    start_app
    wait_for "[ Install ]" || return
    keys Enter
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "the run ends with Failed." screen_has "Failed."
    check "the end counts the error" screen_matches '^│ Took [0-9]+(s|m [0-9]{2}s) • [0-9]+ warnings?, 1 error \(e/E: next/previous\)'
    check "the end names the log file" screen_has "Log file: ~/Velmora/Copy-Logs/install-"
    check "Undo this run offered" screen_has "[ Undo this run ]" || return
    keys Tab Enter
    wait_for "Undo this run? Every backup it made is put back" || return
    keys Right  # Undo
    wait_gone "[ Undo this run ]" || return
    check "the undo's lines in the log view" screen_matches '\[OK\] Run [0-9-]+ undone\.'
    local log
    log=$(latest_log install)
    check "the undo's lines in the log file" grep -q '^\[INFO\] Undoing run [0-9-]* (install, failed)$' "$log"
    same_home_as "$before" "after Undo this run the home differs"
    keys Enter # Back to Menu
    wait_for "Quit" || return
    keys q
    wait_exit || return
    wait_for "  Undone by run " 10 || return
    check "the summary lists the error" screen_matches '^    \[ERROR\] '
    check "the summary offers no undo of a run taken back" screen_lacks "Undo this run:"
}

# --backups in the terminal: delete one backup of an upgrade (the space freed is shown),
# restore another (the upgrade's version is kept in the state directory), each confirmed.
case_backups_screen() {
    install_then_edit screen || return
    answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
    run_plain "$E2E_T/state/upgrade.toml" --answers -
    check "upgrade: exit status 0" test "$PLAIN_STATUS" = 0 || return
    local c=$HOME_DIR/.config fastfetch_backup
    fastfetch_backup=$(find "$c" -maxdepth 1 -name 'fastfetch-backup-*')
    check "the upgrade made a fastfetch backup" test -d "$fastfetch_backup" || return

    start_app --backups
    wait_for "Runs and backups" || return
    wait_for "upgrade  done" || return
    local shown_backup="~${fastfetch_backup#"$HOME_DIR"}"
    check "the backup is listed with its size and age" \
        screen_matches "[0-9.]+ (B|KiB) +[0-9]+ s  ${shown_backup//./\\.}"
    # The upgrade heads the list (newest first); its first backup is fastfetch's.
    keys Down d
    wait_for "cannot be undone" || return
    check "the question names the backup" screen_has "Delete $shown_backup?"
    check "the question shows the space to be freed" screen_matches "This frees [0-9.]+ (B|KiB)"
    keys Right # Delete (the default is Cancel)
    wait_for "Freed " || return
    check "the backup is deleted" test ! -e "$fastfetch_backup"
    check "the deletion is journaled" grep -lq '"mode":"delete-backup"' "$(runs_dir)"/*.jsonl

    # The cursor stays on its row, now the upgrade's next backup, kitty's: restore it.
    keys r
    wait_for "now is moved aside" || return
    check "the question names where it goes" screen_matches "Restore ~/\\.config/kitty-backup-[^ ]* to"
    keys Right
    wait_for "Put back" || return
    check "the user's kitty is back" file_has "$c/kitty/kitty.conf" "font_size 13.5"
    check "the upgrade's kitty is kept in the state directory" \
        test -n "$(find "$HOME_DIR/.local/state/velmora_tui/saved" -path '*kitty/kitty.conf')"
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

# At 80x24, after three upgrades: End brings the last backup of the oldest upgrade into
# view (its row under the cursor, the scroll indicator at the bottom); deleting it removes
# that backup and nothing else of the home.
case_backups_end_delete() {
    install_then_edit browser || return
    local i
    for i in 1 2 3; do
        user_edits
        answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
        run_plain "$E2E_T/state/upgrade.toml" --answers -
        check "upgrade $i: exit status 0" test "$PLAIN_STATUS" = 0 || return
    done
    local cols=$E2E_COLS rows=$E2E_ROWS
    E2E_COLS=80 E2E_ROWS=24
    start_app --backups
    E2E_COLS=$cols E2E_ROWS=$rows
    wait_for "Runs and backups" || return
    check "the list does not fit: a scroll indicator" screen_has "█"
    keys End
    # The oldest run, the install, made no backup: its row is the last; the backup above it.
    sleep 0.3
    capture | grep -qF "Delete frees" || keys Up
    wait_for "Delete frees" || return
    # The last row of the list holds the cursor: the last backup.
    local row shown victim rel
    row=$(capture | grep -F -- "-backup-" | grep -vF "Made from" | grep -F "┃" | tail -n 1)
    shown=$(grep -o '~/[^ ┃│]*' <<<"$row" | tail -n 1)
    victim=$HOME_DIR/${shown#"~/"}
    check "the last backup is on screen ($row)" test -e "$victim" || return
    # Later upgrades prune older backups: the last one of the oldest upgrade still there.
    local last_recorded="" to
    while read -r to; do
        [ -e "$to" ] && last_recorded=$to
    done < <(grep -h '"type":"backup"' "$(run_journals "$(runs_dir)" | sed -n 2p)" |
        grep -o '"to":"[^"]*"' | sed 's/^"to":"//; s/"$//')
    check "it is the last backup of the oldest upgrade still there ($last_recorded)" \
        test "$last_recorded" = "$victim"
    rel=./${victim#"$HOME_DIR/"}
    local before after
    before=$(home_snapshot "$HOME_DIR" | awk -F'\t' -v p="$rel" '$1 != p && index($1, p "/") != 1')
    keys d
    wait_for "Delete $shown?" || return
    keys Right
    wait_for "Freed " || return
    after=$(home_snapshot "$HOME_DIR")
    check "only that backup went" test "$before" = "$after"
    check "it went" test ! -e "$victim"
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

run_case summary_after_interface case_summary_after_interface
run_case backups_screen case_backups_screen
run_case undo_from_a_failed_run case_undo_from_a_failed_run
run_case backups_end_delete case_backups_end_delete
run_case upgrade_undone case_upgrade_undone
run_case express_undone case_express_undone
run_case killed_upgrade_undone case_killed_upgrade_undone
run_case linked_state_refused case_linked_state_refused
e2e_finish
