#!/usr/bin/env bash
# The user's edits across an upgrade, with two versions of the checkout made here: v1 is
# installed, the user edits A (hypr/hyprland.conf) and B (kitty/kitty.conf) in place, v2
# changes A and C (kitty/kitty-theme.conf). A dry run names exactly the edited files and
# counts the changes; the upgrade in the interface offers "Review your edits (2)", which lists
# A as a conflict and B as "keep yours"; applying leaves A and B byte-identical to the user's
# and everything else as the upgrade put it; --undo takes back the review, then the upgrade,
# giving back the home as it was before. --keep-my-edits does the same choice unattended.
# Usage: bash tests/e2e/edits_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init edits

PLAIN_OUT=$E2E_T/state/plain.out
PLAIN_ERR=$E2E_T/state/plain.err
NO_INPUT=$E2E_T/state/empty
: >"$NO_INPUT"
MINE=$E2E_T/state/mine
A=hypr/hyprland.conf
B=kitty/kitty.conf
C=kitty/kitty-theme.conf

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

# v1 installed, A and B edited in place by the user, the checkout moved on to v2.
v1_edited_then_v2() { # home name
    new_home "$1"
    answers "$E2E_T/state/install.toml"
    run_plain "$E2E_T/state/install.toml" --answers -
    check "install: exit status 0 ($(tail -n 2 "$PLAIN_ERR"))" test "$PLAIN_STATUS" = 0 || return 1
    local c=$HOME_DIR/.config v=$HOME_DIR/Velmora/config
    echo "bind = SUPER, T, exec, my-terminal" >>"$c/$A"
    echo "font_size 15.5" >>"$c/$B"
    mkdir -p "$MINE"
    cp "$c/$A" "$MINE/A"
    cp "$c/$B" "$MINE/B"
    echo "# v2: a new default" >>"$v/$A"
    echo "# v2 theme" >>"$v/$C"
    chown -R "$E2E_USER:" "$c" "$v"
}

# The lines after the plan's last "[PLAN] " line.
after_plan() {
    awk '/^\[PLAN\] /{n=NR} {l[NR]=$0} END{for(i=n+1;i<=NR;i++) print l[i]}' "$1"
}

case_preview_names_the_edits() {
    v1_edited_then_v2 preview || return
    local before
    before=$(home_snapshot "$HOME_DIR")
    answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
    # Without --preview the plan ends the output and the log file.
    run_plain "$E2E_T/state/upgrade.toml" --answers - --dry-run
    check "dry run: exit status 0" test "$PLAIN_STATUS" = 0 || return
    check "without --preview nothing follows the plan" test -z "$(after_plan "$PLAIN_OUT")"
    run_plain "$E2E_T/state/upgrade.toml" --answers - --dry-run --preview
    check "dry run --preview: exit status 0" test "$PLAIN_STATUS" = 0 || return
    local tail
    tail=$(after_plan "$PLAIN_OUT")
    check "the preview follows the plan" test "$(head -n 1 <<<"$tail")" = "Changes to your files"
    check "kitty: B edited, C changed" grep -qxF "[INFO] - kitty: 0 new, 2 updated, 0 unchanged, 0 removed" <<<"$tail"
    check "hypr: only A differs" grep -qE '^\[INFO\] - hypr: 0 new, 1 updated, [0-9]+ unchanged, [0-9]+ removed$' <<<"$tail"
    check "waybar: the laptop layouts left out again are not new" grep -qE '^\[INFO\] - waybar: 0 new, 0 updated, [0-9]+ unchanged, 0 removed$' <<<"$tail"
    check "exactly the edited files are named" test "$(sed -n '/^Edited by you since the last install$/,$p' <<<"$tail")" = \
"Edited by you since the last install
[INFO] - $A
[INFO] - $B"
    same_home_as "$before" "the dry run changed the home"
}

case_review_in_the_interface() {
    v1_edited_then_v2 review || return
    local before after_upgrade
    before=$(home_snapshot "$HOME_DIR")
    start_app --upgrade
    wait_for "Configuration (upgrade)" || return
    form_next_and_confirm || return
    drive_run policy_defaults || return
    check "the upgrade ends with Done." screen_has "Done." || return
    check "the review is offered" screen_has "Review your edits (2)" || return
    after_upgrade=$(home_snapshot "$HOME_DIR")
    check "A is v2 after the upgrade" cmp -s "$HOME_DIR/.config/$A" "$HOME_DIR/Velmora/config/$A"

    keys Tab Enter
    wait_for "Your edits that the upgrade replaced" || return
    check "A is a conflict, the new version chosen" screen_has "[ ] $A  [conflict]"
    check "B is kept, chosen" screen_has "[X] $B  [keep yours]"
    # The diff of A, one key away.
    keys d
    wait_for "+bind = SUPER, T, exec, my-terminal" || return
    check "the diff shows the new version's line" screen_has "-# v2: a new default"
    keys q
    wait_for "Your edits that the upgrade replaced" || return
    keys Space
    wait_for "[X] $A  [conflict]" 10 || return
    keys Tab Tab Enter
    wait_for "[OK] - Kept your version of $B" || return
    check "the review button is gone" screen_lacks "Review your edits"

    check "A is the user's, byte for byte" cmp -s "$HOME_DIR/.config/$A" "$MINE/A"
    check "B is the user's, byte for byte" cmp -s "$HOME_DIR/.config/$B" "$MINE/B"
    check "C is v2" cmp -s "$HOME_DIR/.config/$C" "$HOME_DIR/Velmora/config/$C"
    local changed
    changed=$(diff <(echo "$after_upgrade") <(home_snapshot "$HOME_DIR") | grep '^[<>]' |
        cut -f1 | sed 's/^[<>] //' | sort -u)
    check "only A and B changed ($changed)" test "$changed" = "$(printf './.config/%s\n./.config/%s' "$A" "$B")"

    keys Enter # Back: started with --upgrade, no menu below
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0

    run_plain "$NO_INPUT" --undo
    check "undo of the review: exit status 0" test "$PLAIN_STATUS" = 0
    check "the review's run is taken back first" grep -q '^\[INFO\] Undoing run .* (review, done)$' "$PLAIN_OUT"
    same_home_as "$after_upgrade" "after undoing the review the home differs from after the upgrade"
    run_plain "$NO_INPUT" --undo
    check "undo of the upgrade: exit status 0" test "$PLAIN_STATUS" = 0
    same_home_as "$before" "after both undos the home differs from before the upgrade"
}

case_keep_my_edits_unattended() {
    v1_edited_then_v2 scripted || return
    answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
    run_plain "$E2E_T/state/upgrade.toml" --answers - --keep-my-edits
    check "upgrade: exit status 0" test "$PLAIN_STATUS" = 0 || return
    check "B is the user's" cmp -s "$HOME_DIR/.config/$B" "$MINE/B"
    check "A is v2 (changed on both sides)" cmp -s "$HOME_DIR/.config/$A" "$HOME_DIR/Velmora/config/$A"
    check "the log names where the user's A is" grep -qE "^\[NOTE\] - $A changed in the new version too; it is installed, yours is kept in .*/hypr-backup-" "$PLAIN_OUT"
}

case_edits_survive_upgrade_then_express() {
    v1_edited_then_v2 express || return
    answers "$E2E_T/state/upgrade.toml" 'mode = "upgrade"'
    run_plain "$E2E_T/state/upgrade.toml" --answers -
    check "upgrade: exit status 0" test "$PLAIN_STATUS" = 0 || return
    answers "$E2E_T/state/express.toml" 'mode = "express"'
    run_plain "$E2E_T/state/express.toml" --answers -
    check "express: exit status 0" test "$PLAIN_STATUS" = 0 || return
    check "the hypr backup holding the edit is kept" grep -qE '^\[NOTE\] - Keeping hypr-backup-[0-9_-]+: it holds the only copy of 1 file you edited\.$' "$PLAIN_OUT"
    local f sum
    for f in A B; do
        sum=$(sha256sum <"$MINE/$f" | cut -c1-64)
        check "the edited $f is still somewhere in HOME" \
            grep -q "$sum" <(snapshot "$HOME_DIR" | grep -v '^\./Velmora/')
    done
}

run_case preview_names_the_edits case_preview_names_the_edits
run_case review_in_the_interface case_review_in_the_interface
run_case keep_my_edits_unattended case_keep_my_edits_unattended
run_case edits_survive_upgrade_then_express case_edits_survive_upgrade_then_express
e2e_finish
