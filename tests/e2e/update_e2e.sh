#!/usr/bin/env bash
# The update mode against real git: the checkout ~/Velmora is a clone of a local bare
# remote. A fast-forward (started with --update), a local change stashed (known broken, see
# below), a pull that cannot fast-forward (started from the menu), Update Repo from a
# --dry-run menu (always a real update), and a checkout with another name.
# Usage: bash tests/e2e/update_e2e.sh <path-to-velmora_tui>
E2E_BIN_ARG=${1:-}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init update

git_as_user() { # dir, git args...
    local dir=$1
    shift
    as_user env HOME="$E2E_T/git" GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=e2e GIT_AUTHOR_EMAIL=e2e@example.invalid \
        GIT_COMMITTER_NAME=e2e GIT_COMMITTER_EMAIL=e2e@example.invalid \
        git -c init.defaultBranch=main -c advice.detachedHead=false -C "$dir" "$@"
}

# A bare remote seeded with the sample checkout, ~/Velmora (or ~/<name>) cloned from it,
# and a second clone to publish upstream commits from.
setup_remote() { # home-name [checkout-name]
    new_home "$1"
    local name=${2:-Velmora}
    rm -rf "$HOME_DIR/Velmora"
    GIT=$E2E_T/git-$1
    mkdir -p "$GIT" "$E2E_T/git"
    chown "$E2E_USER:" "$GIT" "$E2E_T/git"
    git_as_user "$GIT" init -q --bare remote.git
    as_user cp -a "$E2E_SAMPLE" "$GIT/seed"
    git_as_user "$GIT/seed" init -q
    git_as_user "$GIT/seed" add -A
    git_as_user "$GIT/seed" commit -qm "sample checkout"
    git_as_user "$GIT/seed" push -q "$GIT/remote.git" HEAD:main
    git_as_user "$HOME_DIR" clone -q "$GIT/remote.git" "$name"
    git_as_user "$HOME_DIR" clone -q "$GIT/remote.git" "$GIT/upstream"
}

publish_upstream() { # file text
    as_user sh -c "echo '$2' >'$GIT/upstream/$1'"
    git_as_user "$GIT/upstream" add -A
    git_as_user "$GIT/upstream" commit -qm "upstream: $1"
    git_as_user "$GIT/upstream" push -q origin HEAD:main
}

short_head() {
    git_as_user "$1" rev-parse --short HEAD
}

# Started with --update: the pull fast-forwards; an untracked file is no local change.
case_update_success() {
    setup_remote ok
    local repo=$HOME_DIR/Velmora
    publish_upstream NEWS.md "release notes"
    as_user sh -c "echo 'my notes' >'$repo/notes.txt'"
    local before
    before=$(short_head "$repo")
    start_app --update
    drive_run policy_defaults || return
    check "the update ends with Done." screen_has "Done."
    check "no question in an update: ${QUESTIONS[*]:-}" test ${#QUESTIONS[@]} -eq 0
    check "the upstream commit arrived" file_has "$repo/NEWS.md" "release notes"
    check "the untracked file stays" file_has "$repo/notes.txt" "my notes"
    check "no stash made" test -z "$(git_as_user "$repo" stash list)"
    local after
    after=$(short_head "$repo")
    check "HEAD moved" test "$before" != "$after"

    local log
    log=$(latest_log update)
    check "log name: update-<stamp>_git.log" \
        grep -Eq '/update-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}_git\.log$' <<<"$log"
    local line
    for line in "[INFO] Starting repository update..." "[INFO] Checking working tree..." \
        "[NOTE] No local changes; no stash created." \
        "[INFO] Pulling latest changes..." "[OK] Repository updated successfully." \
        "Summary:" "  Repo        : $repo" "  Log file    : $log" \
        "  HEAD before : $before" "  HEAD after  : $after" \
        "  Stash       : No local changes; no stash created." "  Pull status : success"; do
        check "log line: $line" file_has "$log" "$line"
    done
    check "summary framed by 40 hyphens" test "$(grep -c '^-\{40\}$' "$log")" = 2
    # Started with --update: Back ends the program.
    keys Enter
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

# A local change to a tracked file is stashed (never applied again) and the pull goes on.
case_update_stash() {
    setup_remote stash
    local repo=$HOME_DIR/Velmora
    publish_upstream NEWS.md "release notes"
    as_user sh -c "echo '# local edit' >>'$repo/README.md'"
    start_app --update
    drive_run policy_defaults || return
    check "the update ends with Done." screen_has "Done."
    check "the upstream commit arrived" file_has "$repo/NEWS.md" "release notes"
    check "the local edit went into the stash" test "$(git_as_user "$repo" stash list | wc -l)" = 1
    check "the working tree is clean" test -z "$(git_as_user "$repo" status --porcelain --untracked-files=no)"
    local log
    log=$(latest_log update)
    check "the run's log file stays in the checkout" test -n "$log"
    local line
    for line in "[INFO] Stashing local changes (tracked + untracked)..." "[OK] Created stash: " \
        "  Stash       : Created stash: " "  Pull status : success"; do
        check "log line: $line" file_has "$log" "$line"
    done
}

case_update_failure() {
    setup_remote diverged
    local repo=$HOME_DIR/Velmora
    publish_upstream NEWS.md "upstream line"
    # A local commit that upstream does not have: the pull cannot fast-forward.
    as_user sh -c "echo 'mine' >'$repo/LOCAL.md'"
    git_as_user "$repo" add LOCAL.md
    git_as_user "$repo" commit -qm "local work"
    local before
    before=$(short_head "$repo")

    start_app
    wait_for "[ Install ]" || return
    wait_for "Express (disabled)" || return
    # Down skips the disabled Express: Install → Upgrade → Update Repo.
    keys Down Down
    keys Enter
    drive_run policy_defaults || return
    check "the label reads Failed." run_label_is_final "$(capture)"
    check "Failed. on screen" screen_has "Failed."
    check "the error on screen" screen_has "[ERROR] git pull failed (exit "
    check "the bar stays at the pull's 60%" screen_has " 60%"
    check "the local commit is kept" test "$(short_head "$repo")" = "$before"
    check "the local file is kept" file_has "$repo/LOCAL.md" "mine"
    check "nothing pulled" test ! -e "$repo/NEWS.md"

    local log
    log=$(latest_log update)
    check "pull failure logged before the summary" grep -q '^\[ERROR\] git pull failed (exit [0-9]*)\.$' "$log"
    check "summary says failure" file_has "$log" "  Pull status : failure"
    check "the run's error closes the log" \
        test "$(tail -n1 "$log" | grep -c '^\[ERROR\] git pull failed (exit [0-9]*)$')" = 1
    check "no duplicate cleanup after a failed pull" bash -c "! grep -q 'duplicate' '$log'"
    # Started from the menu: Back returns to it.
    keys Enter
    wait_for "[ Update Repo ]" || return
    keys q
    wait_exit || return
    check "exit status 0" test "$APP_STATUS" = 0
}

# The dry-run flag does not reach an update: Update Repo from a --dry-run menu pulls for real.
case_update_from_dry_run_menu() {
    setup_remote dry
    local repo=$HOME_DIR/Velmora
    publish_upstream NEWS.md "pulled despite --dry-run"
    start_app --dry-run
    wait_for "Express (disabled)" || return
    keys Down Down
    keys Enter
    drive_run policy_defaults || return
    check "the update ends with Done." screen_has "Done."
    check "the upstream commit arrived" file_has "$repo/NEWS.md" "pulled despite --dry-run"
    check "pull status success" file_has "$(latest_log update)" "  Pull status : success"
}

case_update_wrong_name() {
    setup_remote named Velmora-fork
    E2E_APP_DIR=$HOME_DIR/Velmora-fork
    start_app --update
    unset E2E_APP_DIR
    drive_run policy_defaults || return
    check "Failed. for a checkout with another name" screen_has "Failed."
    local log
    log=$(ls -t "$HOME_DIR"/Velmora-fork/Copy-Logs/update-* 2>/dev/null | head -n1)
    check "the error names the directory" \
        file_has "$log" "[ERROR] This helper must be run from the Velmora directory. Current: $HOME_DIR/Velmora-fork"
    check "no git command ran" bash -c "! grep -q '^[\$] git' '$log'"
}

run_case update_success case_update_success
run_case update_stash case_update_stash
run_case update_failure case_update_failure
run_case update_from_dry_run_menu case_update_from_dry_run_menu
run_case update_wrong_name case_update_wrong_name
e2e_finish
