#!/usr/bin/env bash
# `make run`'s launcher: outside a Velmora checkout it runs the program on a copy of the
# sample checkout in a throwaway home (never as root, never with the caller's XDG
# directories), prints that home and leaves it for inspection; inside a checkout it runs
# the program there. A stub program stands in for the installer and reports what it saw.
# Then the real program goes on in one demo over several make runs: an unattended install,
# then --undo, which leaves the demo home as the sample made it.
# Usage: bash tests/e2e/run_demo_e2e.sh [<path-to-velmora_tui>]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/velmora-run-demo-test.XXXXXX)
chmod 0755 "$work"
homes=()
cleanup() { rm -rf "$work" "${homes[@]}"; }
trap cleanup EXIT
failures=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

stub=$work/bin/velmora_tui
mkdir -p "$work/bin"
cat >"$stub" <<'STUB'
#!/bin/sh
echo "uid=$(id -u)"
echo "home=$HOME"
echo "cwd=$(pwd)"
echo "args=$*"
echo "xdg=${XDG_CONFIG_HOME-unset}"
echo "invocation=${VELMORA_TUI_INVOCATION-unset}"
git -C . rev-parse --abbrev-ref '@{upstream}' 2>/dev/null | sed 's/^/upstream=/'
touch "$HOME/ran-here"
STUB
chmod 0755 "$work/bin" "$stub"

# --- outside a checkout ---------------------------------------------------------------
out=$(cd "$work" && XDG_CONFIG_HOME=/nonexistent/config "$here/scripts/run-demo" "$stub" --dry-run -v)
status=$?
home=$(printf '%s\n' "$out" | sed -n 's/^Demo home: \([^ ]*\) .*/\1/p' | head -n 1)
[ -n "$home" ] && homes+=("$home")
field() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
check "ends with the program's status" test "$status" -eq 0
check "prints the throwaway home" test -d "$home"
check "the home holds the sample checkout" test -f "$home/Velmora/config/hypr/configs/Startup_Apps.conf"
check "the program runs with HOME set to it" test "$(field home)" = "$home"
check "the program runs inside the copied checkout" test "$(field cwd)" = "$home/Velmora"
check "the arguments are passed on" test "$(field args)" = "--dry-run -v"
check "the caller's XDG_CONFIG_HOME is not passed on" test "$(field xdg)" = unset
check "never as root" test "$(field uid)" != 0
check "the copy is a git checkout with an upstream" test "$(field upstream)" = origin/main
check "the sample in the source tree is untouched" test ! -e "$here/examples/Velmora/.git"
if [ "$(id -u)" -eq 0 ]; then
    check "the throwaway home belongs to the demo user" \
        test "$(stat -c %U "$home/Velmora")" = "${VELMORA_DEMO_USER:-velmora-demo}"
fi

# --- the next make run goes on in the same demo; FRESH=1 starts a new one ----------------
first=$home
out=$(cd "$work" && "$here/scripts/run-demo" "$stub" --undo)
check "the next run goes on in the same home" test "$(field home)" = "$first"
check "what the last run left is still there" test -e "$first/ran-here"
check "it says the demo is the one of the last run" \
    grep -q "^Demo home: $first (the demo of the last make run" <<<"$out"
check "the arguments go to the same demo" test "$(field args)" = --undo
check "the program is told how the demo starts it" test "$(field invocation)" = "make run ARGS="
out=$(cd "$work" && VELMORA_DEMO_FRESH=1 "$here/scripts/run-demo" "$stub")
fresh=$(field home)
[ -n "$fresh" ] && homes+=("$fresh")
check "FRESH starts a new home" test -n "$fresh" -a "$fresh" != "$first"
out=$(cd "$work" && "$here/scripts/run-demo" "$stub")
check "and the new one is remembered" test "$(field home)" = "$fresh"
printf '%s\n' "$work/not-a-demo" >"$work/bin/demo-home"
mkdir -p "$work/not-a-demo/Velmora/config"
out=$(cd "$work" && "$here/scripts/run-demo" "$stub")
[ -n "$(field home)" ] && homes+=("$(field home)")
check "a remembered path that is not a demo home is never used" test "$(field home)" != "$work/not-a-demo"

# --- the real program, one demo over several runs ---------------------------------------
real=${1:-}
case $real in "" | /*) ;; *) real=$PWD/$real ;; esac
if [ -n "$real" ] && [ -x "$real" ]; then
    # What a desktop answers and this machine cannot (the demo runs the real git).
    mkdir -p "$work/fake"
    printf '#!/bin/sh\nexit 0\n' >"$work/fake/xdg-user-dirs-update"
    printf '#!/bin/sh\necho "$HOME/Pictures"\n' >"$work/fake/xdg-user-dir"
    printf '#!/bin/sh\necho wallust\n' >"$work/fake/wallust"
    printf '[choices]\ncontinue_anyway = true\nkeyboard_layout = "us"\n' >"$work/answers.toml"
    chmod 0755 "$work/fake" "$work/fake"/*
    chmod a+r "$work/answers.toml"
    demo() { (cd "$work" && PATH="$work/fake:$PATH" VELMORA_DEMO_FRESH=${demo_fresh:-} \
        "$here/scripts/run-demo" "$real" "$@" 2>&1); }
    # The home but the log files and the program's state (the state directory, and ~/.local
    # that holds it, stay by design: undo keeps its journal there).
    demo_home() {
        (cd "$1" && find . -mindepth 1 \( -path ./Velmora/Copy-Logs -o -path ./.local/state \) -prune \
            -o -printf '%p %y %m\n' | grep -vx '\./\.local d [0-7]*' | LC_ALL=C sort)
        (cd "$1" && find . -path ./Velmora/Copy-Logs -prune -o -path ./.local/state -prune -o \
            -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
    }
    out=$(demo_fresh=1 demo --version)
    real_home=$(printf '%s\n' "$out" | sed -n 's/^Demo home: \([^ ]*\) .*/\1/p' | head -n 1)
    [ -n "$real_home" ] && homes+=("$real_home")
    sample_state=$(demo_home "$real_home")
    out=$(demo --answers "$work/answers.toml")
    check "the install runs in the demo" test -f "$real_home/.config/kitty/kitty.conf"
    check "its summary names the undo that works here" \
        bash -c '! grep -qF "velmora_tui --undo" <<<"$1"' _ "$out"
    out=$(demo --undo)
    check "--undo acts on the same demo" grep -q "^Demo home: $real_home (the demo of the last make run" <<<"$out"
    check "--undo takes the install back" grep -qF "[OK] Run " <<<"$out"
    check "the demo home is as the sample made it" test "$(demo_home "$real_home")" = "$sample_state"
    if [ "$(demo_home "$real_home")" != "$sample_state" ]; then
        diff <(printf '%s\n' "$sample_state") <(demo_home "$real_home") | head -20
    fi
fi

# --- inside a checkout ----------------------------------------------------------------
checkout=$work/elsewhere/my-dotfiles
mkdir -p "$checkout/config" "$checkout/scripts"
chmod -R a+rwX "$work/elsewhere"
out=$(cd "$checkout" && HOME=$work/elsewhere "$here/scripts/run-demo" "$stub" --update)
check "inside a checkout it runs there" test "$(field cwd)" = "$checkout"
check "inside a checkout HOME is the caller's" test "$(field home)" = "$work/elsewhere"
check "inside a checkout no demo home is made" sh -c "! printf '%s\n' \"\$1\" | grep -q '^Demo home:'" _ "$out"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
