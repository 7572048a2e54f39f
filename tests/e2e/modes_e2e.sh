#!/usr/bin/env bash
# Express from the menu with 2.3.18 installed, the fallback to an upgrade with 2.3.17
# (started with --express-upgrade), a dry run that leaves HOME as it was, a terminal
# resized to 60x15 and back while a run is going, ctrl+c while a run waits for a question,
# and a keyboard layout typed into the form when none was detected.
# Usage: bash tests/e2e/modes_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init modes

# A home where an older release is installed: the shipped hypr directory with the version
# marker <version>, plus the user's own monitor profile and overlay.
home_with_installed_hypr() { # name version
    new_home "$1"
    local hypr=$HOME_DIR/.config/hypr
    mkdir -p "$HOME_DIR/.config"
    cp -a "$E2E_SAMPLE/config/hypr" "$hypr"
    rm -f "$hypr"/v*
    touch "$hypr/v$2"
    echo 'monitor=HDMI-A-1,1920x1080@60,0x0,1' >"$hypr/monitors.conf"
    echo '# my setting' >>"$hypr/UserConfigs/UserSettings.conf"
    chown -R "$E2E_USER:" "$HOME_DIR/.config"
    rm -rf "$E2E_T/before-$1"
    cp -a "$hypr" "$E2E_T/before-$1"
}

case_express_from_menu() {
    home_with_installed_hypr express 2.3.18
    start_app
    wait_for "[ Express ]" || return
    keys Down Down
    keys Enter
    wait_for "Proceed with Express Upgrade?" || return
    check "the confirmation offers Start Express" screen_has "Start Express"
    keys Enter
    wait_for "Configuration (express)" || return
    check "no extra wallpaper download in express" screen_lacks "Download additional wallpapers"
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "express ends with Done." screen_has "Done."
    check "express asks only for the sudo password: ${QUESTIONS[*]}" \
        test "${QUESTIONS[*]}" = "Enter sudo password (or Esc to skip):"

    local log cfg=$HOME_DIR/.config
    log=$(latest_log install)
    local line
    for line in "Selected workflow: express" "Upgrade mode enabled." \
        "Express mode enabled. Optional restore prompts will be skipped." \
        "[NOTE] Express mode: skipping automatic restoration of animations and monitor profiles." \
        "[NOTE] Express mode: skipping UserConfigs restoration prompts." \
        "[NOTE] Express mode: skipping individual hypr file restoration prompts."; do
        check "log line: $line" file_has "$log" "$line"
    done
    check "no fallback warning" bash -c "! grep -q 'Falling back' '$log'"
    # Nothing restored; the old hypr kept as its backup, byte for byte.
    check "monitors.conf is the shipped one" cmp -s "$E2E_SAMPLE/config/hypr/monitors.conf" "$cfg/hypr/monitors.conf"
    local backup
    backup=$(find "$cfg" -maxdepth 1 -name 'hypr-backup-*')
    check "one hypr backup" test -n "$backup" -a "$(wc -l <<<"$backup")" = 1
    [ -n "$backup" ] && same_tree "$E2E_T/before-express" "$backup" "hypr backup"
    check "new version marker" test -f "$cfg/hypr/v2.3.20" -a ! -e "$cfg/hypr/v2.3.18"

    # Back returns to the menu the run was started from.
    keys Enter
    wait_for "[ Update Repo ]" || return
}

case_express_fallback() {
    home_with_installed_hypr fallback 2.3.17
    # The menu does not offer express for 2.3.17.
    start_app
    wait_for "Express (disabled)" || return
    keys q
    wait_exit || return
    start_app --express-upgrade
    wait_for "Configuration (express)" || return
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "the fallback ends with Done." screen_has "Done."

    local log cfg=$HOME_DIR/.config
    log=$(latest_log install)
    local line
    for line in "[WARN] Express mode requires installed dotfiles v2.3.18 or newer. Falling back to standard upgrade." \
        "Selected workflow: upgrade" "Upgrade mode enabled." \
        "[NOTE] Detected version v2.3.17 (older than v2.3.19). Using legacy restoration mode." \
        "[OK] - Migrated overlay for Startup_Apps.conf" "[OK] - Restored file: monitors.conf" \
        "[OK] - UserSettings.conf restored!"; do
        check "log line: $line" file_has "$log" "$line"
    done
    check "no express line after the fallback" bash -c "! grep -q 'Express mode enabled' '$log'"
    # A standard upgrade asks its restore questions (defaults taken).
    check "restore questions asked: ${QUESTIONS[*]}" \
        grep -q "Found UserSettings.conf in hypr backup." <<<"${QUESTIONS[*]}"
    check "monitor profile restored" file_has "$cfg/hypr/monitors.conf" "HDMI-A-1"
    check "user setting restored" file_has "$cfg/hypr/UserConfigs/UserSettings.conf" "# my setting"
    local backup
    backup=$(find "$cfg" -maxdepth 1 -name 'hypr-backup-*')
    [ -n "$backup" ] && same_tree "$E2E_T/before-fallback" "$backup" "hypr backup"

    # Started without the menu: Back ends the program.
    keys Enter
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

screen_matches() { capture | grep -Eq -- "$1"; }
screen_lacks() { ! screen_has "$1"; }

case_dry_run() {
    new_home dry
    # Something to be asked about: an existing kitty (the question is asked in a dry run too).
    mkdir -p "$HOME_DIR/.config/kitty"
    echo '# mine' >"$HOME_DIR/.config/kitty/kitty.conf"
    chown -R "$E2E_USER:" "$HOME_DIR/.config"
    local before
    before=$(snapshot "$HOME_DIR" | grep -v '^\./Velmora/Copy-Logs')
    start_app --dry-run
    wait_for "[ Install ]" || return
    keys Enter
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "the dry run ends with Done." screen_has "Done."
    check "a dry run asks no password; only the kitty question: ${QUESTIONS[*]}" \
        test "${QUESTIONS[*]}" = "Found existing kitty config at:"
    # The plan is the log's last line; the preview of the changes has a screen of its own.
    check "the plan ends the log" screen_has "[PLAN] finalize: post-copy finalize"
    check "no preview in the log" screen_lacks "Changes to your files"
    check "the end tells the log file" screen_has "Log file: ~/Velmora/Copy-Logs/install-"
    check "Preview changes offered" screen_has "[ Preview changes ]"
    keys Tab Enter
    wait_for "What a real run would change in your files" || return
    check "the preview counts kitty" screen_matches '^│ │kitty +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+'
    check "without a manifest the edits are not known" screen_has "not known without an install manifest"
    keys q
    wait_for "[ Preview changes ]" || return
    local after
    after=$(snapshot "$HOME_DIR" | grep -v '^\./Velmora/Copy-Logs')
    check "HOME unchanged by a dry run:"$'\n'"$(diff <(echo "$before") <(echo "$after"))" \
        test "$before" = "$after"
    check "only the log file was added" \
        test "$(ls "$HOME_DIR/Velmora/Copy-Logs")" = "$(basename "$(latest_log install)")"
    check "no program run" test ! -e "$E2E_T/state/calls-xdg-user-dirs-update" -a ! -e "$E2E_T/state/calls-wallust"
    check "the staging directory is gone" test -z "$(ls -A "$E2E_T/tmp")"
    local log
    log=$(latest_log install)
    check "plan header in the log" file_has "$log" "[PLAN] Dry-run mode: no changes were made."
    check "plan: 23 operations" test "$(grep -c '^\[PLAN\] [a-z]*: ' "$log")" = 23
    # From the header on, the log file holds the plan and nothing else.
    local tail
    tail=$(sed -n '/^\[PLAN\] Dry-run mode: no changes were made\.$/,$p' "$log")
    check "the log file ends with the header and its 23 [PLAN] lines" \
        test "$(wc -l <<<"$tail")" = 24 -a "$(grep -vc '^\[PLAN\] ' <<<"$tail")" = 0
    check "no preview in the log file" bash -c "! grep -q -e 'Changes to your files' -e '^\[NOTE\]' '$log'"
    # Back to the menu and out: the preview and the log file are told on the terminal.
    keys q
    wait_for "[ Install ]" || return
    keys q
    wait_exit || return
    check "the closing text names the dry run" screen_has "velmora_tui: dry run (install) done; nothing was changed."
    check "the closing text names the log file" screen_has "  Log file: $HOME_DIR/Velmora/Copy-Logs/install-"
    check "the closing text holds the preview" screen_has "    Changes to your files"
    check "plan starts with the command" file_has "$log" "[PLAN] cmd: xdg-user-dirs-update"
    check "plan: phase 1 kitty" file_has "$log" "[PLAN] copytree: install kitty (phase 1)"
    check "no sudo in a dry run" bash -c "! grep -q 'sudo' '$log'"
}

case_resize_during_run() {
    new_home resize
    start_app
    wait_for "[ Install ]" || return
    keys Enter
    form_next_and_confirm || return
    # The run waits for the password: shrink the terminal under the dialog.
    wait_for "Enter sudo password" || return
    resize 60 15
    # The dialog is centred: at 100 columns its prompt reaches past column 60, so it shows
    # whole only once the program has drawn the new size.
    wait_for "Enter sudo password (or Esc to skip):" 10 || return
    local small
    small=$(capture)
    check "60x15: still drawn" test -n "$(tr -d ' \n' <<<"$small")"
    check "60x15: nothing wider than the terminal" \
        test "$(width_of "$small")" -le 60
    check "60x15: the whole dialog stays up" grep -qF "Enter sudo password (or Esc to skip):" <<<"$small"
    check "60x15: the progress screen frames it" grep -qF "[NOTE" <<<"$small"
    # Below the smallest usable size: a notice instead of the screen, and no crash.
    resize 30 10
    wait_for "Terminal too small" 10 || return
    resize 60 15
    wait_for "Enter sudo password (or Esc to skip):" 10 || return
    # Keys work in the small terminal: skip the password there and let the run go on.
    keys Escape
    sleep 1
    resize 100 30
    resize 60 15
    sleep 0.5
    resize "$E2E_COLS" "$E2E_ROWS"
    drive_run policy_defaults || return
    check "the run ends with Done. after the resizes" screen_has "Done."
    check "the log view kept the run's lines" screen_has "[OK] Default desktop wallpaper initialized."
    check "full-size frame again" \
        test "$(width_of "$(capture)")" -eq "$E2E_COLS"
    local log
    log=$(latest_log install)
    check "the skip reached the log" file_has "$log" "[NOTE] Sudo authentication skipped."
    keys Enter
    wait_for "[ Update Repo ]" || return
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

# ctrl+c while a run waits for a question: asked first; No goes on, Yes releases the
# question with its safe answer, stops the run before it acts on that answer and restores
# the terminal.
case_quit_during_run() {
    new_home quit
    start_app
    wait_for "[ Install ]" || return
    keys Enter
    form_next_and_confirm || return
    wait_for "Enter sudo password (or Esc to skip):" || return
    keys C-c
    wait_for "A run is still in progress. Quit anyway?" || return
    keys Escape
    wait_gone "A run is still in progress. Quit anyway?" || return
    check "No keeps the run and its question" screen_has "Enter sudo password (or Esc to skip):"
    keys C-c
    wait_for "A run is still in progress. Quit anyway?" || return
    keys Right
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
    check "the terminal is restored (no frame left behind)" screen_lacks "Execution"
    check "the staging directory is gone" test -z "$(ls -A "$E2E_T/tmp")"
    check "nothing installed after the quit" test ! -e "$HOME_DIR/.config/hypr"
    local log
    log=$(latest_log install)
    # The released question gets its safe answer, but that answer is the quit's, not the
    # user's: the run stops on it instead of acting on it.
    check "the released question stops the run" \
        file_has "$log" "[WARN] Run stopped: the installer was closed before the run finished."
    check "the released question's answer is not acted on" \
        bash -c "! grep -qF '[NOTE] Sudo authentication skipped.' '$log'"
}

# No layout detected: the form asks for one; the code is typed into its text input (blanks
# around it are trimmed, "q" there is text, not "back") and reaches the installed settings.
case_typed_keyboard_layout() {
    new_home layout
    printf '#!/bin/sh\nexit 1\n' >"$E2E_T/fake/localectl"
    printf '#!/bin/sh\nexit 1\n' >"$E2E_T/fake/setxkbmap"
    start_app
    wait_for "[ Install ]" || return
    keys Enter
    wait_for "STOP AND READ: Keyboard layout could not be detected." || return
    wait_for "Continue anyway (required)" || return
    # The input has the focus: a q typed there stays text; erase it again.
    type_text "q"
    sleep 0.3
    check "q typed into the input does not go back" screen_has "Configuration (install)"
    keys BSpace
    type_text " fr "
    # Back through the layout set and the resolution set to the confirmation checkbox.
    keys BTab BTab BTab
    keys Space
    wait_for "[X] Continue anyway" 10 || return
    keys BTab BTab
    keys Enter
    wait_for "Current keyboard layout is: fr" || return
    keys Enter
    wait_for "Execution" || return
    drive_run policy_defaults || return
    check "the run ends with Done." screen_has "Done."
    local log
    log=$(latest_log install)
    check "the typed layout configured" file_has "$log" "[NOTE] kb_layout fr configured in settings."
    check "the installed settings use it" \
        grep -Eq '^ *kb_layout *= *fr *$' "$HOME_DIR/.config/hypr/configs/SystemSettings.conf"
    e2e_write_fakes
}

run_case express_from_menu case_express_from_menu
run_case express_fallback case_express_fallback
run_case dry_run case_dry_run
run_case resize_during_run case_resize_during_run
run_case quit_during_run case_quit_during_run
run_case typed_keyboard_layout case_typed_keyboard_layout
e2e_finish
