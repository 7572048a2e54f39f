# bash completion for velmora_tui
# --upgrade, --express-upgrade and --update exclude one another: once one is on the line,
# none of them is offered again. Options already given are not offered twice. --answers and
# --save-answers take a file name.
_velmora_tui() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [ "$COMP_CWORD" -gt 1 ]; then
        case ${COMP_WORDS[COMP_CWORD - 1]} in
            --answers | --save-answers)
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return 0
                ;;
        esac
    fi
    local -a options=(-h --help --dry-run -v --verbose --answers --save-answers --undo --backups
        --keep-my-edits --version)
    local -a start_group=(--upgrade --express-upgrade --update)
    local -a given=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
    local word option used=" " candidates=()
    for word in "${given[@]}"; do
        case $word in
            -h | --help | --version) return 0 ;;  # these end the program
            -v | --verbose) used+="-v --verbose " ;;
            --upgrade | --express-upgrade | --update) start_group=() ;;
            *) used+="$word " ;;
        esac
    done
    for option in "${options[@]}" "${start_group[@]}"; do
        [[ $used == *" $option "* ]] || candidates+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
}
complete -F _velmora_tui velmora_tui
