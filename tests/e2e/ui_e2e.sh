#!/usr/bin/env bash
# The real binary's terminal handling in tmux: colours drawn (none under NO_COLOR=1), no
# key acting on the menu while the window is too small, ctrl+z and fg, the terminal given
# back after each signal that ends the program, and a plain message on a dumb terminal.
# Usage: bash tests/e2e/ui_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init ui

# ui_start [VAR=value...] -- [args...]: like start_app, with variables exported just before
# the program starts (tmux sets TERM itself, so TERM is changed there too). After the
# program ends, its status lands in state/exit and `stty -a` in state/stty.
ui_start() {
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        envs+=("$1")
        shift
    done
    [ "${1:-}" = -- ] && shift
    stop_app
    rm -f "$E2E_T/state/exit" "$E2E_T/state/stty"
    local launch=$E2E_T/state/launch.sh v
    {
        echo '#!/bin/bash'
        echo 'cd "$HOME/Velmora" || exit 97'
        for v in "${envs[@]}"; do
            printf 'export %q\n' "$v"
        done
        printf '%q' "$E2E_BIN"
        [ $# -eq 0 ] || printf ' %q' "$@"
        echo
        echo 'status=$?'
        echo "stty -a >$E2E_T/state/stty"
        echo 'echo "exit status $status"'
        echo "echo \$status >$E2E_T/state/exit"
        # The pane stays alive, so tmux still reports its modes.
        echo 'sleep 600'
    } >"$launch"
    chmod 0755 "$launch"
    ui_tmux_conf
    ui_session "$launch"
}

ui_tmux_conf() {
    cat >"$E2E_T/state/tmux.conf" <<CONF
set -g default-terminal tmux-256color
set -g status off
set -g remain-on-exit on
set -g history-limit 0
set -g default-shell /bin/bash
CONF
    chmod a+r "$E2E_T/state/tmux.conf"
}

ui_session() { # command
    as_user env -i HOME="$HOME_DIR" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
        PATH="$E2E_T/fake:/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 TMPDIR="$E2E_T/tmp" \
        TERM=xterm-256color \
        ASAN_OPTIONS="log_path=$E2E_T/san/asan:detect_leaks=1:abort_on_error=0" \
        UBSAN_OPTIONS="log_path=$E2E_T/san/ubsan:print_stacktrace=1" \
        tmux -S "$E2E_SOCK" -f "$E2E_T/state/tmux.conf" new-session -d \
        -x "$E2E_COLS" -y "$E2E_ROWS" -s e2e "$1"
}

# The pane's modes as tmux sees them: "<alternate screen> <cursor visible> <mouse reporting>".
pane_modes() {
    e2e_tmux display-message -p -t e2e '#{alternate_on} #{cursor_flag} #{mouse_any_flag}'
}

# The screen with its attributes as escape sequences.
capture_sgr() {
    e2e_tmux capture-pane -e -p -t e2e 2>/dev/null
}

# Counts the colour parameters (30-37, 38, 40-47, 48, 90-97, 100-107) in the SGR sequences
# of a captured screen; attributes such as bold (1) or reverse (7) do not count.
colour_codes() {
    grep -o $'\e\\[[0-9;]*m' | tr -d $'\e[m' | tr ';' '\n' |
        grep -cE '^(3[0-8]|4[0-8]|9[0-7]|10[0-7])$'
}

# The program's pid: the child of the pane's shell.
app_pid() {
    local shell_pid
    shell_pid=$(e2e_tmux display-message -p -t e2e '#{pane_pid}')
    ps -o pid= --ppid "$shell_pid" | tr -d ' ' | head -n1
}

case_colour() {
    new_home colour
    ui_start --
    wait_for "[ Install ]" || return
    local n
    n=$(capture_sgr | colour_codes)
    check "colour codes are drawn (found $n)" test "$n" -gt 0
    keys q
    wait_exit || return

    ui_start NO_COLOR=1 --
    wait_for "[ Install ]" || return
    n=$(capture_sgr | colour_codes)
    check "no colour codes under NO_COLOR=1 (found $n)" test "$n" -eq 0
    check "the focus still shows (reverse video)" bash -c "grep -q $'\e\\\\[[0-9;]*7[;m]' <<<\"\$1\"" _ "$(capture_sgr)"
    keys q
    wait_exit
}

case_enter_while_too_small() {
    new_home small
    ui_start -- --verbose
    wait_for "[ Install ]" || return
    resize 30 10
    wait_for "Terminal too small" || return
    keys Enter
    # The program says in its developer console that it dropped the key.
    local console=$HOME_DIR/.local/state/velmora_tui/console.log deadline=$((SECONDS + E2E_WAIT))
    until file_has "$console" "key 'enter' ignored"; do
        if [ $SECONDS -ge $deadline ]; then
            fail "the dropped Enter never reached the console"
            return
        fi
        sleep 0.1
    done
    resize "$E2E_COLS" "$E2E_ROWS"
    wait_for "[ Install ]" || return
    check "the menu is still in place" screen_has "Tamsk's Velmora"
    check "no form was opened" screen_lacks "Configuration ("
    keys q
    wait_exit
}

case_ctrl_z_and_fg() {
    new_home suspend
    stop_app
    rm -f "$E2E_T/state/exit"
    ui_tmux_conf
    ui_session "bash --norc --noprofile -i"
    wait_for '$' || return
    type_text "cd ~/Velmora && $E2E_BIN"
    keys Enter
    wait_for "[ Install ]" || return
    check "full-screen while running" test "$(pane_modes | cut -d' ' -f1)" = 1
    keys C-z
    wait_for "Stopped" || return
    check "normal screen, cursor visible, no mouse reporting while stopped: $(pane_modes)" \
        test "$(pane_modes)" = "0 1 0"
    check "the menu is gone while stopped" screen_lacks "[ Install ]"
    type_text "fg"
    keys Enter
    wait_for "[ Install ]" || return
    check "full-screen again" test "$(pane_modes | cut -d' ' -f1)" = 1
    check "the whole menu is drawn again" screen_has "hjkl/arrows/tab: nav"
    keys j
    keys q
    wait_gone "[ Install ]" || return
    type_text 'echo "exit status $?"'
    keys Enter
    wait_for "exit status 0" || return
}

case_fatal_signals() {
    new_home signals
    local sig num status
    for sig in QUIT ABRT SEGV USR1 PIPE ALRM TERM HUP INT; do
        num=$(kill -l "$sig")
        ui_start --
        wait_for "[ Install ]" || return
        kill "-$sig" "$(app_pid)"
        wait_exit || return
        if [ "$sig" = HUP ]; then
            # A hang-up closes the application the orderly way (a run stops at its next
            # step instead of dying mid-copy), so the program ends normally.
            check "SIGHUP: the program closed in order (status $APP_STATUS)" test "$APP_STATUS" = 0
        else
            check "SIG$sig: the program died of it (status $APP_STATUS)" test "$APP_STATUS" = $((128 + num))
        fi
        wait_for "exit status" || return
        check "SIG$sig: normal screen, cursor visible, mouse off: $(pane_modes)" \
            test "$(pane_modes)" = "0 1 0"
        check "SIG$sig: echo and canonical input are back" \
            grep -Eq '(^| )echo( |$)' "$E2E_T/state/stty"
        check "SIG$sig: canonical input" grep -Eq '(^| )icanon( |$)' "$E2E_T/state/stty"
        check "SIG$sig: the menu is gone" screen_lacks "[ Install ]"
    done
}

case_dumb_terminal() {
    new_home dumb
    ui_start TERM=dumb --
    wait_exit || return
    check "exit status 1 on a dumb terminal (got $APP_STATUS)" test "$APP_STATUS" = 1
    wait_for "exit status" || return
    check "it says so plainly" screen_has "cannot move the cursor"
    check "nothing garbled drawn" screen_lacks "Tamsk's Velmora"
}

run_case colour case_colour
run_case enter_while_too_small case_enter_while_too_small
run_case ctrl_z_and_fg case_ctrl_z_and_fg
run_case fatal_signals case_fatal_signals
run_case dumb_terminal case_dumb_terminal
e2e_finish
