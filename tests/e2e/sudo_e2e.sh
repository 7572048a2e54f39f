#!/usr/bin/env bash
# The sudo password dialog against the real sudo, as an account whose sudo asks for a
# password: Esc skips; a wrong password is refused and asked again, the right one accepted;
# the password is masked on screen and written to no file.
# Usage (as root): bash tests/e2e/sudo_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# The same throwaway password as the engine's real-sudo tests, so both may run side by side
# (tests/support/sudo-test-users sets it from standard input).
PASSWORD='Velmora sudo-test 7!'
WRONG='not-the-password-3'
SUDO_USER_NAME=velmora-sudo

if [ "$(id -u)" -eq 0 ]; then
    printf '%s\n' "$PASSWORD" | "$E2E_SRC/tests/support/sudo-test-users" || exit 1
elif [ "$(id -un)" != "$SUDO_USER_NAME" ]; then
    echo "e2e[sudo]: SKIPPED - needs root (to create $SUDO_USER_NAME) or to run as $SUDO_USER_NAME"
    exit 0
fi
e2e_init sudo "$SUDO_USER_NAME"

start_install() { # [program options]
    start_app "$@"
    wait_for "[ Install ]" || return 1
    keys Enter
    form_next_and_confirm || return 1
    wait_for "Enter sudo password (or Esc to skip):" || return 1
}

# No file the run wrote, in the home or the temporary directory, holds a password.
check_no_password_written() {
    local secret
    for secret in "$PASSWORD" "$WRONG"; do
        check "a password in a file: $(grep -rlF -- "$secret" "$HOME_DIR" "$E2E_T/tmp" "$E2E_T/san" 2>/dev/null)" \
            bash -c '! grep -rqF -- "$1" "$2" "$3" "$4" 2>/dev/null' _ "$secret" "$HOME_DIR" "$E2E_T/tmp" "$E2E_T/san"
    done
}

case_escape_skips() {
    new_home skip
    start_install || return
    # A q typed into the password field is text (masked), not a cancel.
    type_text q
    sleep 0.5
    check "the dialog stays open after q" screen_has "Enter sudo password (or Esc to skip):"
    check "the typed q is masked" screen_has "•"
    keys Escape
    wait_gone "Enter sudo password" || return
    drive_run policy_defaults || return
    check "the run goes on to Done. after Esc" screen_has "Done."
    local log
    log=$(latest_log install)
    check "skip noted in the log" file_has "$log" "[NOTE] Sudo authentication skipped."
    check "no authentication attempted" bash -c "! grep -q 'sudo -v' '$log'"
    check "the install completed" test -f "$HOME_DIR/.config/hypr/wallpaper_effects/.wallpaper_current"
}

case_wrong_then_right() {
    new_home auth
    # With the developer console on, so its file is searched for the password as well.
    start_install --verbose || return
    type_text "$WRONG"
    sleep 0.3
    check "the wrong password is not shown" screen_lacks "$WRONG"
    keys Enter
    wait_for_log install "[WARN] Authentication failed. Please try again." 30 || return
    wait_for "Enter sudo password (or Esc to skip):" || return
    type_text "$PASSWORD"
    sleep 0.3
    check "the password is not shown" screen_lacks "$PASSWORD"
    check "the password is masked" screen_has "$(printf '•%.0s' $(seq ${#PASSWORD}))"
    keys Enter
    wait_for_log install "[OK] Sudo authentication successful." 30 || return
    drive_run policy_defaults || return
    check "the run ends with Done." screen_has "Done."

    local log
    log=$(latest_log install)
    check "one refused attempt" test "$(grep -c '^\[WARN\] Authentication failed. Please try again.$' "$log")" = 1
    check "two attempts with the password on stdin" \
        test "$(grep -c '^\$ sudo -v -S.*< (stdin input)$' "$log")" = 2
    local line
    for line in "\$ sudo -n true" "[NOTE] Sudo authentication required. Please enter your password." \
        "[OK] Sudo authentication successful."; do
        check "log line: $line" file_has "$log" "$line"
    done
    check "the developer console wrote its start-up lines" \
        file_has "$HOME_DIR/.local/state/velmora_tui/console.log" "Starting Velmora Installer"
    check_no_password_written
    keys Enter
    wait_for "[ Update Repo ]" || return
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

run_case escape_skips case_escape_skips
run_case wrong_then_right case_wrong_then_right
e2e_finish
