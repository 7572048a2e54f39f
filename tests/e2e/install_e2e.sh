#!/usr/bin/env bash
# A fresh install from the menu, an upgrade over it answering the replace and restore
# questions, an install that fails part-way for lack of permission, and a run that prunes
# old backups.
# Usage: bash tests/e2e/install_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init install

PHASES=(fastfetch kitty rofi swaync waybar btop cava hypr Kvantum qt5ct qt6ct swappy wallust wlogout)

installing_lines() { # log file
    grep -E '^\[INFO\] Installing ' "$1" | sed 's/^\[INFO\] Installing //' | tr '\n' ' '
}

# Menu → Install → form → the run, every question at its default, sudo skipped.
install_from_menu() {
    start_app
    wait_for "[ Install ]" || return 1
    keys Enter
    form_next_and_confirm || return 1
}

case_fresh_install() {
    new_home main
    install_from_menu || return
    drive_run policy_defaults || return
    check "the run ends with Done." screen_has "Done."
    check "the bar reaches 100%" screen_has "100%"
    check "only the sudo question is asked on a fresh home" \
        test "${QUESTIONS[*]}" = "Enter sudo password (or Esc to skip):"

    local cfg=$HOME_DIR/.config sample=$E2E_SAMPLE/config
    local name
    for name in "${PHASES[@]}"; do
        check "$name installed" test -d "$cfg/$name"
        check "no backup of $name on a fresh home" \
            test -z "$(find "$cfg" -maxdepth 1 -name "$name-backup*")"
    done
    # Directories the user's choices do not edit arrive byte for byte.
    for name in cava wlogout Kvantum fastfetch swaync; do
        same_tree "$sample/$name" "$cfg/$name" "installed $name"
    done
    check "ghostty config installed" cmp -s "$sample/ghostty/ghostty.config" "$cfg/ghostty/config"
    check "wezterm config installed" cmp -s "$sample/wezterm/wezterm.lua" "$cfg/wezterm/wezterm.lua"
    check "ghostty config mode 0644" test "$(stat -c %a "$cfg/ghostty/config")" = 644
    check "version marker installed" test -f "$cfg/hypr/v2.3.20"

    # Links of a desktop: waybar's defaults, the rofi themes in the data directory.
    check "waybar config link" test "$(readlink "$cfg/waybar/config")" = "$cfg/waybar/configs/TOP-Default"
    check "waybar style link" \
        test "$(readlink "$cfg/waybar/style.css")" = "$cfg/waybar/style/Extra-Prismatic-Glow.css"
    check "laptop waybar layouts removed on a desktop" \
        test ! -e "$cfg/waybar/configs/[TOP] Default Laptop" -a ! -e "$cfg/waybar/configs/[BOT] Default Laptop"
    local theme
    for theme in Velmora-Default.rasi Velmora-Glass.rasi; do
        check "rofi theme link $theme" \
            test "$(readlink "$HOME_DIR/.local/share/rofi/themes/$theme")" = "$cfg/rofi/themes/$theme"
    done
    local script
    for script in "$cfg"/hypr/scripts/*; do
        check "script executable: $script" test -x "$script"
    done

    # The wallpaper: in Pictures and as the current one, identical to the checkout's.
    local wall=$E2E_SAMPLE/wallpapers/Lofi-Cafe1.png
    check "wallpaper copied to Pictures" cmp -s "$wall" "$HOME_DIR/Pictures/wallpapers/Lofi-Cafe1.png"
    check "current wallpaper initialised" cmp -s "$wall" "$cfg/hypr/wallpaper_effects/.wallpaper_current"
    check "wallust run on the current wallpaper" \
        file_has "$E2E_T/state/calls-wallust" "run -s $cfg/hypr/wallpaper_effects/.wallpaper_current"
    check "xdg-user-dirs-update run" test -s "$E2E_T/state/calls-xdg-user-dirs-update"

    # The log file: one per run, every stage's lines in order.
    local log
    log=$(latest_log install)
    check "an install log file in Copy-Logs" test -n "$log"
    [ -n "$log" ] || return
    check "log names: install-<stamp>_dotfiles.log" \
        grep -Eq '/install-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}_dotfiles\.log$' <<<"$log"
    check "phases in order in the log" test "$(installing_lines "$log")" = "${PHASES[*]} "
    local line
    for line in "\$ sudo -n true" "[NOTE] Sudo authentication skipped." "\$ xdg-user-dirs-update" \
        "Selected workflow: install" "[OK] - Installed fastfetch" "[OK] - Installed waybar" \
        "[OK] Wallpapers copied." "[OK] Default desktop wallpaper initialized."; do
        check "log line: $line" file_has "$log" "$line"
    done
    check "an install is no upgrade" bash -c "! grep -q 'Upgrade mode enabled.' '$log'"
    check "no error in the log" bash -c "! grep -q '^\[ERROR\]' '$log'"
    check "the staging directory is gone" test -z "$(ls -A "$E2E_T/tmp")"

    # The log view scrolls: g to its first line, G back to the newest.
    check "the log view follows the newest line" screen_lacks "\$ sudo -n true"
    keys g
    wait_for "\$ sudo -n true" 10 || return
    keys G
    wait_gone "\$ sudo -n true" 10 || return
    check "G shows the newest line again" screen_has "wallust: palette generated"

    # Back to Menu has the focus: Enter returns to the menu, q ends the program.
    keys Enter
    wait_for "[ Update Repo ]" || return
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
    # Kept for the upgrade: what this install left.
    rm -rf "$E2E_T/after-install"
    cp -a "$cfg" "$E2E_T/after-install"
}

# Replace everything but kitty; restore UserConfigs and Weather.sh and hyprlock.conf.
policy_upgrade() {
    case $1 in
    "Enter sudo password"*) echo Escape ;;
    "Found existing kitty config at:") echo Left ;;                 # Skip
    "Found existing "*) echo Enter ;;                                # Replace (default)
    "Restore your previous UserConfigs directory?") echo Enter ;;    # Restore (default)
    "Found Weather.sh in hypr backup." | "Found hyprlock.conf in hypr backup.") echo Right ;;
    "Found "*" in hypr backup.") echo Enter ;;                       # Skip (default)
    *) echo "" ;;
    esac
}

case_upgrade() {
    [ -d "$E2E_T/after-install" ] || { fail "needs the fresh install"; return; }
    local cfg=$HOME_DIR/.config
    # The user's own material since the install.
    as_user sh -c "echo '# my kitty tweak' >>'$cfg/kitty/kitty.conf'
        echo 'monitor=DP-1,2560x1440@144,0x0,1' >'$cfg/hypr/monitors.conf'
        echo '# my setting' >>'$cfg/hypr/UserConfigs/UserSettings.conf'
        echo '# my weather' >>'$cfg/hypr/UserScripts/Weather.sh'
        echo '# my rofi beats' >>'$cfg/hypr/UserScripts/RofiBeats.sh'
        echo '# my lock' >>'$cfg/hypr/hyprlock.conf'
        echo '# my idle' >>'$cfg/hypr/hypridle.conf'
        echo '# my swaync' >>'$cfg/swaync/style.css'"
    rm -rf "$E2E_T/before-upgrade"
    cp -a "$cfg" "$E2E_T/before-upgrade"

    start_app
    wait_for "[ Upgrade ]" || return
    keys Down
    keys Enter
    wait_for "Configuration (upgrade)" || return
    form_next_and_confirm || return
    drive_run policy_upgrade || return
    check "the upgrade ends with Done." screen_has "Done."

    local expected=("Enter sudo password (or Esc to skip):"
        "Found existing fastfetch config at:" "Found existing kitty config at:"
        "Found existing rofi config at:" "Found existing swaync config at:"
        "Found existing waybar config at:"
        "Restore your previous UserConfigs directory?"
        "Found RofiBeats.sh in hypr backup." "Found Weather.py in hypr backup."
        "Found Weather.sh in hypr backup."
        "Found hyprlock.conf in hypr backup." "Found hypridle.conf in hypr backup.")
    check "questions in order: ${QUESTIONS[*]}" \
        test "$(printf '%s|' "${QUESTIONS[@]}")" = "$(printf '%s|' "${expected[@]}")"

    # Every replaced directory has exactly one backup, identical to what was replaced.
    local name backups
    for name in "${PHASES[@]}"; do
        [ "$name" = kitty ] && continue
        backups=$(find "$cfg" -maxdepth 1 -name "$name-backup-*")
        check "one backup of $name" test "$(wc -l <<<"$backups")" = 1 -a -n "$backups"
        [ -n "$backups" ] && same_tree "$E2E_T/before-upgrade/$name" "$backups" "backup of $name"
        check "backup name of $name" grep -Eq -- "-backup-[0-9]{2}_[0-9]{2}_[0-9]{4}$" <<<"$backups"
    done
    # Skipped: kitty is neither backed up nor replaced.
    check "kitty not backed up" test -z "$(find "$cfg" -maxdepth 1 -name 'kitty-backup*')"
    same_tree "$E2E_T/before-upgrade/kitty" "$cfg/kitty" "kept kitty"
    # Replaced: the shipped swaync is back.
    check "swaync replaced by the shipped one" cmp -s "$E2E_SAMPLE/config/swaync/style.css" "$cfg/swaync/style.css"

    # Restored: without a question (monitors), on Restore (UserConfigs, Weather.sh, hyprlock).
    check "monitors.conf restored" file_has "$cfg/hypr/monitors.conf" "monitor=DP-1,2560x1440@144"
    check "UserConfigs restored" file_has "$cfg/hypr/UserConfigs/UserSettings.conf" "# my setting"
    check "Weather.sh restored" file_has "$cfg/hypr/UserScripts/Weather.sh" "# my weather"
    check "hyprlock.conf restored" file_has "$cfg/hypr/hyprlock.conf" "# my lock"
    # Skipped ones are the shipped files.
    check "RofiBeats.sh not restored" cmp -s "$E2E_T/after-install/hypr/UserScripts/RofiBeats.sh" \
        "$cfg/hypr/UserScripts/RofiBeats.sh"
    check "hypridle.conf not restored" cmp -s "$E2E_SAMPLE/config/hypr/hypridle.conf" "$cfg/hypr/hypridle.conf"

    local log
    log=$(latest_log install)
    local line
    for line in "Selected workflow: upgrade" "Upgrade mode enabled." "[NOTE] - Skipping kitty" \
        "[OK] - Installed waybar (merged from backup)" "[OK] - UserConfigs directory restored." \
        "[OK] - Restored file: monitors.conf" "[OK] - Weather.sh restored!" \
        "[NOTE] - Skipped restoring RofiBeats.sh." "[OK] - hyprlock.conf restored!" \
        "[NOTE] - Skipped restoring hypridle.conf."; do
        check "log line: $line" file_has "$log" "$line"
    done
    check "two install logs" test "$(ls "$HOME_DIR/Velmora/Copy-Logs" | grep -c '^install-')" = 2
    check "no error in the log" bash -c "! grep -q '^\[ERROR\]' '$log'"
}

case_permission_failure() {
    [ -d "$E2E_T/after-install" ] || { fail "needs the fresh install"; return; }
    local cfg=$HOME_DIR/.config pics=$HOME_DIR/Pictures/wallpapers
    # The wallpaper directory cannot be written and a wallpaper there is the user's own edit
    # (an unchanged one is left as it is): the run fails at the wallpaper stage, after every
    # configuration directory has been replaced (with backups).
    printf 'my edit' >>"$pics/Lofi-Cafe1.png"
    chmod 0444 "$pics"/*
    chmod 0555 "$pics"
    rm -rf "$E2E_T/before-failure"
    cp -a "$cfg" "$E2E_T/before-failure"
    local pics_before
    pics_before=$(snapshot "$pics")
    local backups_before
    backups_before=$(cd "$cfg" && ls -d ./*-backup-* | LC_ALL=C sort)

    install_from_menu || return
    drive_run policy_defaults || return
    check "the run ends with Failed." run_label_is_final "$(capture)"
    check "the label reads Failed." screen_has "Failed."
    check "the error is on screen" screen_has "[ERROR] "
    check "Back to Menu offered" screen_has "[ Back to Menu ]"

    local log
    log=$(latest_log install)
    check "the error is in the log file" grep -q '^\[ERROR\] .*Permission denied' "$log"
    check "the run stopped before finalising" bash -c "! grep -q 'Default desktop wallpaper' '$log'"
    check "the wallpaper directory is unchanged" test "$(snapshot "$pics")" = "$pics_before"
    check "the staging directory is gone" test -z "$(ls -A "$E2E_T/tmp")"

    # Nothing lost: every directory this run replaced is kept as a new backup that is
    # identical to what was there; older backups are untouched.
    local name new
    for name in "${PHASES[@]}"; do
        new=$(cd "$cfg" && ls -d ./"$name"-backup-* 2>/dev/null | LC_ALL=C sort |
            comm -13 <(echo "$backups_before") -)
        if [ -z "$new" ]; then
            # Same minute as the upgrade: the new backup got a -2 suffix, or nothing was made.
            fail "no new backup of $name"
            continue
        fi
        same_tree "$E2E_T/before-failure/$name" "$cfg/$new" "new backup of $name"
    done
    local old
    for old in $backups_before; do
        same_tree "$E2E_T/before-failure/$old" "$cfg/$old" "older backup $old"
    done
    chmod 0755 "$pics"
    chmod 0644 "$pics"/*

    keys Enter
    wait_for "[ Update Repo ]" || return
    keys q
    wait_exit || return
    check "exit status 0 after a failed run" test "$APP_STATUS" = 0
}

# Delete older kitty backups; keep every other directory's.
policy_prune_kitty() {
    case $1 in
    "Enter sudo password"*) echo Escape ;;
    "Found "*" backups for kitty") echo Right ;; # Delete
    *) echo Enter ;;                            # Replace; Keep (the pruning default)
    esac
}

# A third run finds several backups per directory and asks, at the end, whether to prune.
case_prune_backups() {
    [ -d "$E2E_T/after-install" ] || { fail "needs the fresh install"; return; }
    local cfg=$HOME_DIR/.config
    # Pruning as for a home without an install manifest: with one, the kitty backup that
    # holds the user's tweak is the only copy of it and stays (edits_e2e covers that).
    rm -rf "$HOME_DIR/.local/state/velmora_tui/manifest.json" "$HOME_DIR/.local/state/velmora_tui/manifests"
    install_from_menu || return
    drive_run policy_prune_kitty || return
    check "the run ends with Done." screen_has "Done."
    check "a pruning question for kitty: ${QUESTIONS[*]}" \
        grep -qE "Found [0-9]+ backups for kitty" <<<"${QUESTIONS[*]}"
    check "a pruning question for hypr" grep -qE "Found [0-9]+ backups for hypr" <<<"${QUESTIONS[*]}"
    local kitty hypr
    kitty=$(find "$cfg" -maxdepth 1 -name 'kitty-backup*' | wc -l)
    hypr=$(find "$cfg" -maxdepth 1 -name 'hypr-backup*' | wc -l)
    check "kitty keeps only its newest backup (has $kitty)" test "$kitty" = 1
    check "hypr keeps all its backups (has $hypr)" test "$hypr" -ge 3
    local log
    log=$(latest_log install)
    check "removal logged" grep -q '^\[NOTE\] - Removed old backup: kitty-backup' "$log"
    check "keeping logged" file_has "$log" "[NOTE] - Keeping existing backups for hypr."
}

run_case fresh_install case_fresh_install
run_case upgrade case_upgrade
run_case permission_failure case_permission_failure
run_case prune_backups case_prune_backups
e2e_finish
