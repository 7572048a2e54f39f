#!/usr/bin/env bash
# Unattended runs: a form driven in tmux with --save-answers installs into one home; the
# saved file, and a hand-written file with the same choices, replayed through a pipe with
# no terminal at all, produce the same home; standard output holds exactly the log file's
# lines. Bad files are refused with status 2 and change nothing; a dry run prints the plan;
# without a terminal and without answers the program says how to run unattended.
# Usage: bash tests/e2e/unattended_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init unattended

PLAIN_OUT=$E2E_T/state/plain.out
PLAIN_ERR=$E2E_T/state/plain.err
SAVED=$E2E_T/state/saved.toml

same_home() { # a b what
    local d
    d=$(diff <(home_snapshot "$1") <(home_snapshot "$2"))
    if [ -n "$d" ]; then
        fail "$3 differ: $1 vs $2"$'\n'"$d"
        return 1
    fi
}

# The run's standard output is the log file, line for line.
stdout_is_log() {
    local log
    log=$(latest_log install)
    check "a log file was written" test -n "$log" || return 1
    check "standard output equals the log file $log" cmp -s "$PLAIN_OUT" "$log" ||
        diff "$PLAIN_OUT" "$log" | head -n 20 >&2
}

# Runs whose homes are compared use the same home path, so links and files that name it
# agree; each result is moved aside before the next run.
keep_result() { # name
    rm -rf "$E2E_T/result-$1"
    mv "$HOME_DIR" "$E2E_T/result-$1"
}

case_form_saves_answers() {
    new_home same
    FORM_HOME=$E2E_T/result-form
    rm -f "$SAVED"
    # Standard error kept in a file: what the program says after the interface has closed.
    local wrapper=$E2E_T/bin/with-stderr app_err=$E2E_T/state/app.err
    printf '#!/bin/sh\nexec %q "$@" 2>%q\n' "$E2E_BIN" "$app_err" >"$wrapper"
    chmod 0755 "$wrapper"
    local real_bin=$E2E_BIN
    E2E_BIN=$wrapper
    start_app --save-answers "$SAVED"
    E2E_BIN=$real_bin
    wait_for "[ Install ]" || return
    keys Enter
    # Once the probe has answered: ">= 1440p" (move the highlight, press it), 12-hour clock.
    wait_for "Continue anyway (required)" || return
    keys Down Enter
    keys Tab Tab Space
    keys BTab BTab
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "the run ends with Done." screen_has "Done."
    check "the answers file is written" test -s "$SAVED" || return
    check "mode saved" file_has "$SAVED" 'mode = "install"'
    check "resolution saved" file_has "$SAVED" 'resolution = "gte_1440p"'
    check "clock saved" file_has "$SAVED" 'clock_24h = false'
    check "the Debian confirmation saved" file_has "$SAVED" 'continue_anyway = true'
    check "the safe policy written out" file_has "$SAVED" 'sudo = "skip"'
    check "comments for the reader" grep -q '^# ' "$SAVED"
    check "no leftover temporary file" test -z "$(find "$(dirname "$SAVED")" -name '.saved.toml.*')"
    keys Enter # Back to Menu
    wait_for "Quit" || return
    keys q
    wait_exit || return
    check "exit status 0 after saving" test "$APP_STATUS" = 0
    check "standard error says where the answers went" \
        test "$(cat "$app_err")" = "velmora_tui: answers saved to $SAVED"
    stop_app
    keep_result form
}

case_saved_file_replays() {
    [ -s "$SAVED" ] || {
        fail "needs case_form_saves_answers"
        return
    }
    new_home same
    run_plain "$SAVED" --answers -
    check "exit status 0 (stderr: $(tail -n 3 "$PLAIN_ERR" 2>/dev/null))" test "$PLAIN_STATUS" = 0
    check "the last step is Done." test "$(tail -n 1 "$PLAIN_ERR")" = "velmora_tui: step: Done. (100%)"
    same_home "$FORM_HOME" "$HOME_DIR" "the form's install and the saved file's replay"
    stdout_is_log
    check "progress goes to standard error only" \
        test -z "$(grep -F 'step:' "$PLAIN_OUT")"
    keep_result replay
}

case_handwritten_file_from_pipe() {
    [ -n "${FORM_HOME:-}" ] || {
        fail "needs case_form_saves_answers"
        return
    }
    new_home same
    local answers=$E2E_T/state/hand.toml
    # The same choices as the form's, the rest left to the defaults.
    cat >"$answers" <<'EOF'
[choices]
continue_anyway = true   # this machine says Debian
resolution = "gte_1440p"
clock_24h = false
EOF
    run_plain "$answers" --answers -
    check "exit status 0" test "$PLAIN_STATUS" = 0
    same_home "$FORM_HOME" "$HOME_DIR" "the form's install and the hand-written file's run"
    stdout_is_log
    check "sudo skipped with a note" file_has "$PLAIN_OUT" \
        "[NOTE] Sudo skipped: this run makes no privileged changes."
    keep_result handwritten
}

case_upgrade_with_policy() {
    [ -d "${FORM_HOME:-}/.config/kitty" ] || {
        fail "needs case_form_saves_answers"
        return
    }
    HOME_DIR=$FORM_HOME
    local answers=$E2E_T/state/upgrade.toml
    printf '[choices]\ncontinue_anyway = true\n\n[policy]\nreplace = "no"\nprune = "keep"\n' >"$answers"
    run_plain "$answers" --upgrade --answers "$answers"
    check "exit status 0" test "$PLAIN_STATUS" = 0
    check "upgrade selected by the option" file_has "$PLAIN_OUT" "Selected workflow: upgrade"
    check "kitty kept (replace = no)" file_has "$PLAIN_OUT" "[NOTE] - Skipping kitty"
    check "the question and its answer on standard error" file_has "$PLAIN_ERR" \
        "velmora_tui: question: Replace the existing kitty config at $HOME_DIR/.config/kitty? -> Skip (policy replace = \"no\")"
    check "no kitty backup made" test -z "$(find "$HOME_DIR/.config" -maxdepth 1 -name 'kitty-backup*')"
    check "restore questions answered yes by default" file_has "$PLAIN_ERR" \
        'velmora_tui: question: Found hyprlock.conf in hypr backup. Restore it from backup? -> Restore (policy restore = "yes")'
    check "one hypr backup kept (prune = keep)" \
        test "$(find "$HOME_DIR/.config" -maxdepth 1 -name 'hypr-backup*' | wc -l)" = 1
    stdout_is_log

    # A second upgrade: restore nothing, delete older backups.
    printf '[choices]\ncontinue_anyway = true\nmode = "upgrade"\n\n[policy]\nrestore = "no"\nprune = "delete"\n' >"$answers"
    run_plain "$answers" --answers -
    check "second upgrade: exit status 0" test "$PLAIN_STATUS" = 0
    check "restore skipped (restore = no)" file_has "$PLAIN_OUT" "[NOTE] - Skipped restoring hyprlock.conf."
    check "the prune question answered Delete" grep -Eq \
        '^velmora_tui: question: Found 2 backups for hypr\. .* -> Delete \(policy prune = "delete"\)$' "$PLAIN_ERR"
    check "only the newest hypr backup left" \
        test "$(find "$HOME_DIR/.config" -maxdepth 1 -name 'hypr-backup*' | wc -l)" = 1
    stdout_is_log
}

case_dry_run_prints_plan() {
    new_home dry
    local answers=$E2E_T/state/dry.toml before
    printf '[choices]\ncontinue_anyway = true\n' >"$answers"
    before=$(home_snapshot "$HOME_DIR")
    run_plain "$answers" --dry-run --answers -
    check "exit status 0" test "$PLAIN_STATUS" = 0
    check "the plan is printed" grep -q '^\[PLAN\] ' "$PLAIN_OUT"
    check "nothing installed" test "$before" = "$(home_snapshot "$HOME_DIR")"
    stdout_is_log
}

case_bad_files_change_nothing() {
    new_home bad
    local before dir=$E2E_T/state/bad
    mkdir -p "$dir"
    chmod 0755 "$dir"
    before=$(snapshot "$HOME_DIR")
    # name | file text (printf format) | extra options | the whole of standard error
    local cases=(
        'unknown|[choices]\ncontinue_anyway = true\ncolour = "red"\n||velmora_tui: error: standard input:3: choices.colour: unknown key (see velmora_tui-answers(5) for the keys of [choices])'
        'nottoml|[choices]\ncontinue_anyway = yes\n||velmora_tui: error: standard input:2: not a valid TOML file: '
        'debian|[choices]\nresolution = "lt_1440p"\n||velmora_tui: error: standard input:1: choices.continue_anyway: Ubuntu/Debian detected. You must confirm you want to continue anyway (continue_anyway = true).'
        'blank|[choices]\ncontinue_anyway = true\nkeyboard_layout = "  "\n||velmora_tui: error: standard input:3: choices.keyboard_layout: Please enter a keyboard layout (e.g. us).'
        'newline|[choices]\ncontinue_anyway = true\nkeyboard_layout = "us\\nexec-once = x"\n||velmora_tui: error: standard input:3: choices.keyboard_layout: A keyboard layout is one line of text without control characters.'
        'password|[policy]\npassword = "hunter2"\n||velmora_tui: error: standard input:2: policy.password: unknown key (see velmora_tui-answers(5) for the keys of [policy])'
        'conflict|[choices]\nmode = "install"\ncontinue_anyway = true\n|--express-upgrade|velmora_tui: error: argument --express-upgrade: conflicts with mode = "install" in standard input'
    )
    local entry name text extra expected err
    for entry in "${cases[@]}"; do
        IFS='|' read -r name text extra expected <<<"$entry"
        # shellcheck disable=SC2059
        printf "$text" >"$dir/$name.toml"
        # shellcheck disable=SC2086
        run_plain "$dir/$name.toml" $extra --answers -
        err=$(cat "$PLAIN_ERR")
        check "$name: exit status 2 (got $PLAIN_STATUS)" test "$PLAIN_STATUS" = 2
        check "$name: message [$err]" test "${err:0:${#expected}}" = "$expected"
        check "$name: one line on standard error" test "$(wc -l <"$PLAIN_ERR")" = 1
        check "$name: nothing on standard output" test ! -s "$PLAIN_OUT"
    done
    # A file that does not exist, named by its path.
    : >"$dir/empty"
    run_plain "$dir/empty" --answers "$dir/missing.toml"
    check "missing file: exit status 2" test "$PLAIN_STATUS" = 2
    check "missing file: named" file_has "$PLAIN_ERR" \
        "velmora_tui: error: $dir/missing.toml: cannot be read: No such file or directory"
    check "HOME untouched, no log file either" test "$before" = "$(snapshot "$HOME_DIR")"
}

case_no_terminal_says_how() {
    new_home hint
    local before empty=$E2E_T/state/empty
    : >"$empty"
    before=$(snapshot "$HOME_DIR")
    run_plain "$empty"
    check "exit status 2" test "$PLAIN_STATUS" = 2
    check "says how to run unattended" file_has "$PLAIN_ERR" "--answers FILE"
    check "draws nothing into the pipe" test ! -s "$PLAIN_OUT"
    check "HOME untouched" test "$before" = "$(snapshot "$HOME_DIR")"
}

case_sudo_non_interactive() {
    new_home sudo
    local answers=$E2E_T/state/sudo.toml
    printf '[choices]\ncontinue_anyway = true\n\n[policy]\nsudo = "non-interactive"\n' >"$answers"
    run_plain "$answers" --answers -
    check "exit status 0" test "$PLAIN_STATUS" = 0
    check "sudo -n is tried" file_has "$PLAIN_OUT" '$ sudo -n true'
    check "the password question is skipped, never answered" file_has "$PLAIN_ERR" \
        'velmora_tui: question: Enter sudo password (or Esc to skip): -> skipped (policy sudo = "non-interactive")'
    check "as after Esc on the dialog" file_has "$PLAIN_OUT" "[NOTE] Sudo authentication skipped."
    stdout_is_log
}

reader_going_away_does_not_stop_the_run() {
    new_home pipe
    local answers=$E2E_T/state/pipe.toml
    printf '[choices]\ncontinue_anyway = true\n' >"$answers"
    chmod a+r "$answers"
    (
        cd "$HOME_DIR/Velmora" || exit 97
        as_user env -i HOME="$HOME_DIR" PATH="$E2E_T/fake:/usr/local/bin:/usr/bin:/bin" \
            LANG=C.UTF-8 TMPDIR="$E2E_T/tmp" \
            ASAN_OPTIONS="log_path=$E2E_T/san/asan:detect_leaks=1:abort_on_error=0" \
            setsid -w bash -c 'set -o pipefail; "$0" --answers "$1" 2>/dev/null | head -n 1 >/dev/null; echo "${PIPESTATUS[0]}" >"$2"' \
            "$E2E_BIN" "$answers" "$E2E_T/state/pipe.status"
    )
    check "exit status 0 after the reader left" test "$(cat "$E2E_T/state/pipe.status")" = 0
    check "the run went to the end" test -f "$HOME_DIR/.config/hypr/wallpaper_effects/.wallpaper_current"
    check "the log file has every line" file_has "$(latest_log install)" "[OK] Default desktop wallpaper initialized."
}

# ctrl+c (SIGINT) while the extra-wallpaper clone waits on a deliberately slow server: the
# clone's processes are stopped with the run, nothing temporary is left, and the status
# says which signal ended it.
case_interrupted_during_clone() {
    new_home interrupted
    slow_murelle
    local answers=$E2E_T/state/walls.toml
    printf '[choices]\ncontinue_anyway = true\ndownload_wallpapers = true\n' >"$answers"
    run_plain "$answers" --answers - &
    local runner=$!
    wait_for_process "slow-pack-objects" || { wait $runner; return; }
    local pid
    pid=$(cat "$E2E_T/state/plain.pid" 2>/dev/null)
    check "the program is running" test -n "$pid" || { wait $runner; return; }
    kill -INT "$pid"
    local deadline=$((SECONDS + 30))
    while kill -0 "$runner" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    check "the program ended long before the slow server would answer" \
        test ! -e "/proc/$runner"
    wait $runner
    check "exit status 130 (SIGINT)" test "$(cat "$E2E_T/state/plain.status")" = 130
    check "no process of the clone is left" no_clone_processes
    check "no staging or temporary directory is left" test -z "$(ls -A "$E2E_T/tmp")"
    check "the log says the run was stopped" \
        file_has "$PLAIN_OUT" "[WARN] Run stopped: interrupted before the run finished."
    E2E_WALLPAPERS_URL=
}

run_case form_saves_answers case_form_saves_answers
run_case saved_file_replays case_saved_file_replays
run_case handwritten_file_from_pipe case_handwritten_file_from_pipe
run_case dry_run_prints_plan case_dry_run_prints_plan
run_case bad_files_change_nothing case_bad_files_change_nothing
run_case no_terminal_says_how case_no_terminal_says_how
run_case reader_going_away reader_going_away_does_not_stop_the_run
run_case sudo_non_interactive case_sudo_non_interactive
run_case upgrade_with_policy case_upgrade_with_policy
run_case interrupted_during_clone case_interrupted_during_clone
e2e_finish
