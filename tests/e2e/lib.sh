# Shared harness of the end-to-end tests: the real binary in a real terminal (tmux), driven
# by keys as a user would, as an ordinary user with a throwaway HOME holding a copy of the
# sample checkout. Sourced by every tests/e2e/*_e2e.sh script, which is run as
#   bash tests/e2e/<name>_e2e.sh <path-to-velmora_tui>
#
# Each script gets its own scratch directory, its own tmux server (socket in that directory)
# and its own homes, so CTest may run the scripts in parallel.
#
# Only the programs this machine cannot answer for a desktop are fakes on PATH (hostnamectl,
# lspci, localectl, setxkbmap, xdg-user-dirs-update, xdg-user-dir, wallust); git and sudo are
# the real ones.
#
# Environment knobs: E2E_KEEP=1 keeps the scratch directory; E2E_ONLY=<case>[,<case>...]
# runs only the named cases (name the cases they build on too); E2E_TIMEOUT sets the default
# wait for a screen text (seconds, default 40). A case may set E2E_WALLPAPERS_URL for the
# program's extra-wallpaper repository.

set -uo pipefail

E2E_SRC=${E2E_SRC:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
E2E_SAMPLE=$E2E_SRC/examples/Velmora
E2E_COLS=100
E2E_ROWS=30
E2E_WAIT=${E2E_TIMEOUT:-40}

E2E_FAILED_CASES=()
E2E_PASSED_CASES=()
E2E_CASE=""

# --- set-up -------------------------------------------------------------------------------

# e2e_init <suite> [user]: scratch directory, test account, a copy of the binary it can run.
e2e_init() {
    local suite=$1
    if [ $# -lt 1 ] || [ -z "${E2E_BIN_ARG:-}" ]; then
        echo "usage: bash <script> <path-to-velmora_tui>" >&2
        exit 2
    fi
    E2E_SUITE=$suite
    for tool in tmux git sudo setpriv sha256sum; do
        if ! command -v "$tool" >/dev/null; then
            echo "e2e: $tool is required (scripts/install-deps)" >&2
            exit 1
        fi
    done
    local bin=$E2E_BIN_ARG
    case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
    if [ ! -x "$bin" ]; then
        echo "e2e: not an executable: $bin" >&2
        exit 1
    fi
    E2E_T=$(mktemp -d "/tmp/velmora-e2e-$suite.XXXXXX")
    chmod 0755 "$E2E_T"
    trap e2e_cleanup EXIT

    if [ "$(id -u)" -eq 0 ]; then
        E2E_USER=${2:-${VELMORA_TEST_USER:-velmora-test}}
        # The suite creates it before its first test; one script run alone creates it here
        # (test-accounts takes turns with any other creation).
        if ! "$E2E_SRC/tests/support/test-accounts" "$E2E_USER"; then
            echo "e2e: cannot create the user $E2E_USER" >&2
            exit 1
        fi
    else
        E2E_USER=$(id -un)
        if [ -n "${2:-}" ] && [ "$2" != "$E2E_USER" ]; then
            echo "e2e: this suite must run as root or as $2" >&2
            exit 77
        fi
    fi

    # The build tree may be out of the test user's reach: run a copy with its stylesheet.
    mkdir -p "$E2E_T/bin" "$E2E_T/fake" "$E2E_T/san" "$E2E_T/tmp" "$E2E_T/state"
    cp "$bin" "$E2E_T/bin/velmora_tui"
    if [ -f "$(dirname "$bin")/installer" ]; then
        cp "$(dirname "$bin")/installer" "$E2E_T/bin/installer"
    fi
    E2E_BIN=$E2E_T/bin/velmora_tui
    e2e_write_fakes
    chmod -R a+rX "$E2E_T/bin" "$E2E_T/fake"
    chown "$E2E_USER:" "$E2E_T/san" "$E2E_T/tmp" "$E2E_T/state" 2>/dev/null || true
    chmod 0777 "$E2E_T/san"
    E2E_SOCK=$E2E_T/state/tmux.sock
    echo "e2e[$suite]: scratch $E2E_T, user $E2E_USER"
}

e2e_cleanup() {
    e2e_tmux kill-server >/dev/null 2>&1 || true
    if [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "e2e: kept $E2E_T"
    else
        chmod -R u+rwX "$E2E_T" 2>/dev/null || true
        rm -rf "$E2E_T"
    fi
}

# Runs a command as the test user (or as we are when not root).
as_user() {
    if [ "$(id -u)" -eq 0 ] && [ "$E2E_USER" != root ]; then
        setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --init-groups "$@"
    else
        "$@"
    fi
}

# Fakes for a desktop PC with Intel graphics and a "us" keyboard. Each records its calls.
e2e_write_fakes() {
    local f=$E2E_T/fake
    fake() { # name, body
        printf '#!/bin/sh\necho "$*" >>"%s/state/calls-%s" 2>/dev/null\n%s\n' \
            "$E2E_T" "$1" "$2" >"$f/$1"
        chmod 0755 "$f/$1"
    }
    fake hostnamectl "printf '   Static hostname: box\n           Chassis: desktop\n  Operating System: Debian GNU/Linux 12 (bookworm)\n'"
    fake lspci "echo '00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 630'"
    fake localectl "printf '   System Locale: LANG=C.UTF-8\n       VC Keymap: us\n      X11 Layout: us\n'"
    fake setxkbmap "printf 'rules:      evdev\nmodel:      pc105\nlayout:     us\n'"
    fake xdg-user-dirs-update "exit 0"
    fake xdg-user-dir 'echo "$HOME/Pictures"'
    fake wallust "echo 'wallust: palette generated'"
}

# new_home <name>: a fresh HOME with the sample checkout as ~/Velmora; sets HOME_DIR.
new_home() {
    HOME_DIR=$E2E_T/home-$1
    rm -rf "$HOME_DIR"
    mkdir -p "$HOME_DIR"
    cp -a "$E2E_SAMPLE" "$HOME_DIR/Velmora"
    rm -rf "$HOME_DIR/Velmora/Copy-Logs"
    chown -R "$E2E_USER:" "$HOME_DIR"
    chmod 0755 "$HOME_DIR"
}

# --- a slow outside program ----------------------------------------------------------------

# A bare Murelle repository with a wallpaper, and a pack-objects hook (honoured from the
# user's global git configuration) that sleeps before serving the clone.
slow_murelle() { # sets E2E_WALLPAPERS_URL; needs HOME_DIR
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

# This suite's running processes of the clone (git, its helpers, the hook, sleep): the test
# user's, started with this suite's TMPDIR (suites run side by side as the same user); ended
# ones not yet reaped by their new parent (zombies) do not count.
user_processes() {
    local stat pid args
    ps -u "$E2E_USER" -o stat=,pid=,args= 2>/dev/null | while read -r stat pid args; do
        case $stat in Z*) continue ;; esac
        grep -qE 'git|slow-pack-objects|sleep 300' <<<"$args" || continue
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TMPDIR=$E2E_T/tmp" || continue
        echo "$pid $args"
    done
}

# no_clone_processes: true once none of the clone's processes runs any more (a stopped
# process may take a moment to end on a busy machine; one that was never stopped stays).
no_clone_processes() {
    local deadline=$((SECONDS + 10))
    while [ -n "$(user_processes)" ]; do
        if [ $SECONDS -ge $deadline ]; then
            user_processes >&2
            return 1
        fi
        sleep 0.1
    done
}

wait_for_process() { # pattern
    local deadline=$((SECONDS + E2E_WAIT))
    until [[ "$(user_processes)" == *"$1"* ]]; do
        if [ $SECONDS -ge $deadline ]; then
            fail "timed out waiting for a process: $1"
            return 1
        fi
        sleep 0.1
    done
}

# --- the terminal -------------------------------------------------------------------------

e2e_tmux() {
    as_user tmux -S "$E2E_SOCK" "$@"
}

# start_app [args...]: starts the program in ~/Velmora of HOME_DIR in a fresh 100x30 terminal.
# Its exit status lands in $E2E_T/state/exit.
# A log file is named after the second its run started in, and a run started in the same
# second appends to it; each run here starts in a second, and so a log file, of its own.
next_run_second() {
    while [ "$(date +%s)" = "${E2E_LAST_RUN_SECOND:-}" ]; do sleep 0.1; done
    E2E_LAST_RUN_SECOND=$(date +%s)
}

start_app() {
    stop_app
    next_run_second
    rm -f "$E2E_T/state/exit"
    local launch=$E2E_T/state/launch.sh
    {
        echo '#!/bin/bash'
        echo "cd \"\${E2E_APP_DIR:-\$HOME/Velmora}\" || { echo 97 >$E2E_T/state/exit; exit 97; }"
        printf '%q' "$E2E_BIN"
        [ $# -eq 0 ] || printf ' %q' "$@"
        echo
        echo "echo \$? >$E2E_T/state/exit"
    } >"$launch"
    chmod 0755 "$launch"
    cat >"$E2E_T/state/tmux.conf" <<EOF
set -g default-terminal tmux-256color
set -g status off
set -g remain-on-exit on
set -g history-limit 0
set -g default-shell /bin/bash
EOF
    chmod a+r "$launch" "$E2E_T/state/tmux.conf"
    # The program sees only what a user's session would give it.
    as_user env -i HOME="$HOME_DIR" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
        PATH="$E2E_T/fake:/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 TMPDIR="$E2E_T/tmp" \
        TERM=xterm-256color ${E2E_APP_DIR:+E2E_APP_DIR="$E2E_APP_DIR"} \
        ${E2E_WALLPAPERS_URL:+VELMORA_WALLPAPERS_URL="$E2E_WALLPAPERS_URL"} \
        ASAN_OPTIONS="log_path=$E2E_T/san/asan:detect_leaks=1:abort_on_error=0" \
        UBSAN_OPTIONS="log_path=$E2E_T/san/ubsan:print_stacktrace=1" \
        tmux -S "$E2E_SOCK" -f "$E2E_T/state/tmux.conf" new-session -d \
        -x "$E2E_COLS" -y "$E2E_ROWS" -s e2e "$launch"
}

stop_app() {
    e2e_tmux kill-server >/dev/null 2>&1 || true
}

# The visible screen as text, one line per row.
capture() {
    e2e_tmux capture-pane -p -t e2e 2>/dev/null
}

# keys <tmux key names...>: e.g. keys Down Down Enter; keys BTab; keys Escape
keys() {
    e2e_tmux send-keys -t e2e "$@"
}

# type_text <text>: typed literally.
type_text() {
    e2e_tmux send-keys -t e2e -l -- "$1"
}

# wait_for <text> [timeout]: until the screen shows the text (fixed string).
wait_for() {
    local text=$1 timeout=${2:-$E2E_WAIT} screen
    local deadline=$((SECONDS + timeout))
    while :; do
        screen=$(capture)
        if grep -qF -- "$text" <<<"$screen"; then
            return 0
        fi
        if [ -f "$E2E_T/state/exit" ] && ! grep -qF -- "$text" <<<"$screen"; then
            fail "program exited (status $(cat "$E2E_T/state/exit")) while waiting for: $text"
            return 1
        fi
        if [ $SECONDS -ge $deadline ]; then
            fail "timed out after ${timeout}s waiting for: $text"
            return 1
        fi
        sleep 0.1
    done
}

# wait_for_log <prefix> <text> [timeout]: until the run's newest log file holds the text
# (the log view may lie under a dialog).
wait_for_log() {
    local prefix=$1 text=$2 timeout=${3:-$E2E_WAIT}
    local deadline=$((SECONDS + timeout))
    until file_has "$(latest_log "$prefix")" "$text"; do
        if [ $SECONDS -ge $deadline ]; then
            fail "timed out after ${timeout}s waiting for the log line: $text"
            return 1
        fi
        sleep 0.1
    done
}

# wait_gone <text> [timeout]: until the screen no longer shows the text.
wait_gone() {
    local text=$1 timeout=${2:-$E2E_WAIT}
    local deadline=$((SECONDS + timeout))
    while capture | grep -qF -- "$text"; do
        if [ $SECONDS -ge $deadline ]; then
            fail "timed out after ${timeout}s waiting for this to go away: $text"
            return 1
        fi
        sleep 0.1
    done
}

# wait_exit [timeout]: until the program has ended; its status in APP_STATUS.
wait_exit() {
    local timeout=${1:-$E2E_WAIT}
    local deadline=$((SECONDS + timeout))
    while [ ! -s "$E2E_T/state/exit" ]; do
        if [ $SECONDS -ge $deadline ]; then
            fail "timed out after ${timeout}s waiting for the program to exit"
            return 1
        fi
        sleep 0.1
    done
    APP_STATUS=$(cat "$E2E_T/state/exit")
}

resize() { # cols rows
    e2e_tmux resize-window -t e2e -x "$1" -y "$2"
}

# --- the screens --------------------------------------------------------------------------

# From the configuration form, as soon as the probe has answered on this Debian machine:
# tick "Continue anyway", go to Next, confirm the keyboard layout "us".
form_next_and_confirm() {
    wait_for "Continue anyway (required)" || return 1
    # Focus starts on the resolution set; shift+tab reaches the checkbox just before it.
    keys BTab
    keys Space
    wait_for "[X] Continue anyway" 10 || return 1
    # Back and Next lie before the checkbox when walking backwards (focus wraps).
    keys BTab BTab
    keys Enter
    wait_for "Current keyboard layout is: us" || return 1
    keys Enter
    wait_for "Execution" || return 1
}

# The current run's questions, answered by a policy function that gets the screen text and
# prints tmux key names (or nothing to leave the question). Returns when the run has ended
# ("Done." or "Failed." with the Back button shown). QUESTIONS collects each question's
# first line, in order.
drive_run() { # policy [timeout]
    local policy=$1 timeout=${2:-120} screen answer last=""
    local deadline=$((SECONDS + timeout))
    QUESTIONS=()
    while :; do
        screen=$(capture)
        local q
        q=$(question_of "$screen")
        if [ -n "$q" ] && [ "$q" != "$last" ]; then
            answer=$($policy "$q" "$screen")
            if [ -z "$answer" ]; then
                fail "no answer for the question: $q"
                return 1
            fi
            QUESTIONS+=("$q")
            # shellcheck disable=SC2086
            keys $answer
            last=$q
            # The same question may be asked again (a wrong password): wait until this
            # dialog has closed before reading the next one.
            local until=$((SECONDS + 20))
            while [ "$(question_of "$(capture)")" = "$q" ] && [ $SECONDS -lt $until ]; do
                sleep 0.05
            done
            last=""
            continue
        fi
        if [ -z "$q" ] && grep -q "Back to Menu" <<<"$screen" &&
            run_label_is_final "$screen"; then
            return 0
        fi
        if [ -f "$E2E_T/state/exit" ]; then
            fail "program exited during the run"
            return 1
        fi
        if [ $SECONDS -ge $deadline ]; then
            fail "run did not end within ${timeout}s"
            return 1
        fi
        sleep 0.1
    done
}

# The progress label reads "Done." or "Failed." (it sits alone on its row).
run_label_is_final() {
    grep -Eq '^[│| ]*(Done\.|Failed\.) *[│|]? *$' <<<"$1"
}

# The question a dialog on the screen asks (its identifying line), or nothing.
question_of() {
    grep -Eo 'Enter sudo password[^:]*:|Found existing [^ ]+ config at:|Found [^ ]+ in hypr backup\.|Restore your previous UserConfigs directory\?|Found [0-9]+ backups for [^ .]+|Do you want to overwrite your existing [a-z]+ config\?' <<<"$1" | head -n1
}

# Policies. Password questions are skipped with Esc; everything else takes the default.
policy_defaults() {
    case $1 in
    "Enter sudo password"*) echo Escape ;;
    *) echo Enter ;;
    esac
}

# run_journals <runs dir>: the runs' journals in the order the runs were made, by the sequence
# number of each start record (ids do not sort so: "<stamp>-2" comes before "<stamp>").
run_journals() {
    local f seq
    for f in "$1"/*.jsonl; do
        [ -e "$f" ] || continue
        seq=$(head -n1 "$f" | grep -o '"seq":[0-9]*' | head -n1 | cut -d: -f2)
        printf '%s\t%s\n' "${seq:-0}" "$f"
    done | sort -n -k1,1 | cut -f2
}

# The newest log file of a prefix ("install" or "update") in the checkout.
latest_log() {
    ls -1t "$HOME_DIR/Velmora/Copy-Logs/$1"-* 2>/dev/null | head -n1
}

# --- file checks --------------------------------------------------------------------------

# snapshot <dir>: one line per entry below dir: path, type, mode, link text or content hash.
snapshot() {
    (
        cd "$1" || exit 1
        find . -mindepth 1 -printf '%p\t%y\t%m\t%l\n' | LC_ALL=C sort | while IFS=$'\t' read -r p y m l; do
            if [ "$y" = f ]; then
                printf '%s\t%s\t%s\t%s\n' "$p" "$y" "$m" "$(sha256sum <"$p" | cut -c1-64)"
            else
                printf '%s\t%s\t%s\t%s\n' "$p" "$y" "$m" "$l"
            fi
        done
    )
}

# same_tree <a> <b> <what>: both directories hold the same entries, modes, links and bytes.
same_tree() {
    local d
    d=$(diff <(snapshot "$1") <(snapshot "$2"))
    if [ -n "$d" ]; then
        fail "$3 differ: $1 vs $2"$'\n'"$d"
        return 1
    fi
}

# --- runs without a terminal ------------------------------------------------------------

# run_plain <stdin-file> [args...]: the program in ~/Velmora of HOME_DIR, in a session of its
# own (no controlling terminal), standard input from the file, output to PLAIN_OUT and
# PLAIN_ERR (set by the suite); its status in PLAIN_STATUS.
run_plain() {
    local input=$1
    shift
    next_run_second
    chmod a+r "$input"
    rm -f "$PLAIN_OUT" "$PLAIN_ERR" "$E2E_T/state/plain.pid"
    (
        cd "$HOME_DIR/Velmora" || exit 97
        as_user env -i HOME="$HOME_DIR" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
            PATH="$E2E_T/fake:/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 TMPDIR="$E2E_T/tmp" \
            ${E2E_WALLPAPERS_URL:+VELMORA_WALLPAPERS_URL="$E2E_WALLPAPERS_URL"} \
            ASAN_OPTIONS="log_path=$E2E_T/san/asan:detect_leaks=1:abort_on_error=0" \
            UBSAN_OPTIONS="log_path=$E2E_T/san/ubsan:print_stacktrace=1" \
            setsid -w bash -c 'echo $$ >"'"$E2E_T/state/plain.pid"'"; exec "$0" "$@" <"'"$input"'" >"'"$PLAIN_OUT"'" 2>"'"$PLAIN_ERR"'"' \
            "$E2E_BIN" "$@"
    )
    PLAIN_STATUS=$?
    echo "$PLAIN_STATUS" >"$E2E_T/state/plain.status"
}

# The installed result: the whole home but the checkout's log files and the program's own
# state records (both differ from run to run by name and time).
home_snapshot() {
    snapshot "$1" | grep -v -e '^\./Velmora/Copy-Logs' -e '^\./\.local/state/velmora_tui'
}

# --- assertions and cases -----------------------------------------------------------------

fail() {
    echo "FAIL [$E2E_CASE]: $*" >&2
    if [ -S "$E2E_SOCK" ]; then
        echo "----- screen -----" >&2
        capture >&2
        echo "------------------" >&2
    fi
    E2E_CASE_FAILED=1
}

check() { # description, command...
    local what=$1
    shift
    if ! "$@"; then
        fail "$what"
        return 1
    fi
}

screen_has() {
    capture | grep -qF -- "$1"
}

screen_lacks() {
    ! capture | grep -qF -- "$1"
}

# The widest row of a screen text, in terminal columns.
width_of() {
    LC_ALL=C.UTF-8 wc -L <<<"$1"
}

file_has() { # file text
    [ -f "$1" ] && grep -qF -- "$2" "$1"
}

# A sanitizer report of the program fails the case that produced it.
check_sanitizers() {
    local f
    for f in "$E2E_T"/san/*; do
        [ -e "$f" ] || continue
        fail "sanitizer report $(basename "$f"):"$'\n'"$(head -n 40 "$f")"
        mv "$f" "$f.seen"
    done
}

# run_case <name> <function>: runs one case; a failed check marks it failed and the suite
# goes on with the next case. E2E_ONLY limits the run to the named cases (comma separated).
run_case() {
    local name=$1 fn=$2
    if [ -n "${E2E_ONLY:-}" ] && [[ ",$E2E_ONLY," != *",$name,"* ]]; then
        return 0
    fi
    E2E_CASE=$name
    E2E_CASE_FAILED=0
    local start=$SECONDS
    echo "=== $name"
    rm -f "$E2E_T"/state/calls-*
    $fn
    stop_app
    check_sanitizers
    if [ "$E2E_CASE_FAILED" = 0 ]; then
        echo "--- PASS $name ($((SECONDS - start))s)"
        E2E_PASSED_CASES+=("$name")
    else
        echo "--- FAIL $name ($((SECONDS - start))s)"
        E2E_FAILED_CASES+=("$name")
    fi
}

e2e_finish() {
    echo "e2e[$E2E_SUITE]: ${#E2E_PASSED_CASES[@]} passed, ${#E2E_FAILED_CASES[@]} failed ${E2E_FAILED_CASES[*]:-}"
    [ ${#E2E_FAILED_CASES[@]} -eq 0 ]
}
