#!/usr/bin/env bash
# The Ansible example (examples/ansible): the playbook run by Ansible itself, connection
# local, as the unprivileged test user against this machine, installs the sample checkout,
# reports "ok" when nothing changed, "changed" after the checkout changed (and upgrades),
# gives a dry run under --check, and refuses root before anything runs.
source "$(dirname "$0")/lib.sh"
E2E_BIN_ARG=${1:-}
e2e_init ansible

PLAYBOOK=$E2E_SRC/examples/ansible
ANSIBLE_OUT=$E2E_T/state/ansible.out

# play [as-root] [ansible-playbook args...]: the playbook on localhost, output in ANSIBLE_OUT.
play() {
    local runner=as_user
    if [ "${1:-}" = as-root ]; then
        runner=""
        shift
    fi
    next_run_second
    (
        cd "$HOME_DIR" || exit 97
        $runner env -i HOME="$HOME_DIR" USER="$E2E_USER" LOGNAME="$E2E_USER" \
            PATH="$E2E_T/fake:/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 TMPDIR="$E2E_T/tmp" \
            ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP="$HOME_DIR/.ansible/tmp" \
            ANSIBLE_REMOTE_TEMP="$HOME_DIR/.ansible/tmp" ANSIBLE_RETRY_FILES_ENABLED=0 \
            ASAN_OPTIONS="log_path=$E2E_T/san/asan:detect_leaks=1:abort_on_error=0" \
            UBSAN_OPTIONS="log_path=$E2E_T/san/ubsan:print_stacktrace=1" \
            ansible-playbook -i "localhost," -c local "$PLAYBOOK/site.yml" \
            -e "velmora_binary=$E2E_BIN" -e "velmora_checkout=$HOME_DIR/Velmora" \
            -e '{"velmora_hosts": "localhost"}' "$@"
    ) >"$ANSIBLE_OUT" 2>&1
    PLAY_STATUS=$?
}

# The home as installed: what home_snapshot shows, without Ansible's and the role's own files.
installed_home() {
    home_snapshot "$HOME_DIR" | grep -v -e '^\./\.ansible' -e '^\./\.local/state/velmora-ansible'
}

# recap <field>: that field of localhost's line in the PLAY RECAP (ok, changed, failed, ...).
recap() {
    sed -n "s/^localhost .* $1=\([0-9]*\).*/\1/p" "$ANSIBLE_OUT"
}

played() { # status changed failed
    local what="status $PLAY_STATUS, changed $(recap changed), failed $(recap failed)"
    if [ "$PLAY_STATUS" != "$1" ] || [ "$(recap changed)" != "$2" ] || [ "$(recap failed)" != "$3" ]; then
        fail "expected status $1, changed $2, failed $3; got $what"$'\n'"$(tail -n 40 "$ANSIBLE_OUT")"
        return 1
    fi
}

case_install_ok_upgrade() {
    command -v ansible-playbook >/dev/null || { fail "ansible-core is installed by scripts/install-deps test"; return; }
    new_home ansible
    chmod 0755 "$HOME_DIR"
    play
    played 0 1 0 || return
    check "the configuration is installed" test -f "$HOME_DIR/.config/kitty/kitty.conf" -a \
        -f "$HOME_DIR/.config/hypr/hyprland.conf"
    check "the wallpapers are installed" test -n "$(ls "$HOME_DIR/Pictures/wallpapers")"
    check "the run kept its manifest" test -f "$HOME_DIR/.local/state/velmora_tui/manifest.json"
    local before
    before=$(installed_home)

    play
    played 0 0 0 || return
    check "nothing changed: no run" \
        test "$(installed_home)" = "$before"

    play --check -v
    played 0 0 0 || return
    check "--check without a change runs nothing" sh -c "! grep -qF -- '--dry-run' '$ANSIBLE_OUT'"

    as_user sh -c "printf '# from the new version\n' >>'$HOME_DIR/Velmora/config/kitty/kitty.conf'"
    play --check -v
    played 0 0 0 || return
    check "--check changes nothing" \
        test "$(installed_home | grep -v '^\./Velmora/config/kitty')" = \
        "$(grep -v '^\./Velmora/config/kitty' <<<"$before")"
    check "--check gave a dry run" grep -qF '"--dry-run"' "$ANSIBLE_OUT"

    play
    played 0 1 0 || return
    check "the change reached the home" \
        grep -qxF '# from the new version' "$HOME_DIR/.config/kitty/kitty.conf"
    check "it ran as an upgrade, keeping a backup" \
        test -n "$(ls -d "$HOME_DIR"/.config/kitty-backup-* 2>/dev/null)"
}

case_refuses_root() {
    [ "$(id -u)" -eq 0 ] || return 0
    command -v ansible-playbook >/dev/null || { fail "ansible-core is installed by scripts/install-deps test"; return; }
    new_home root
    local before
    before=$(snapshot "$HOME_DIR")
    play as-root
    check "the play fails" test "$PLAY_STATUS" -ne 0
    check "it says why" grep -qF 'refuses root' "$ANSIBLE_OUT"
    check "nothing ran" test "$(snapshot "$HOME_DIR" | grep -v '^\./\.ansible')" = "$before"
}

run_case install_ok_upgrade case_install_ok_upgrade
run_case refuses_root case_refuses_root
e2e_finish
