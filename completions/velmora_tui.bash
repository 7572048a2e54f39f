# bash completion for velmora_tui
# --upgrade, --express-upgrade and --update exclude one another: once one is on the line,
# none of them is offered again. Options already given are not offered twice. --answers and
# --save-answers take a file name.

# The word as typed, without its shell quoting: "my\ a" and "'my a" are "my a".
_velmora_tui_dequote() {
    local word=$1 out="" i
    case $word in
        \'* | \"*) word=${word:1} ;;
    esac
    for ((i = 0; i < ${#word}; i++)); do
        if [ "${word:i:1}" = "\\" ] && [ $((i + 1)) -lt ${#word} ]; then
            i=$((i + 1))
        fi
        out+=${word:i:1}
    done
    printf '%s' "$out"
}

_velmora_tui() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [ "$COMP_CWORD" -gt 1 ]; then
        case ${COMP_WORDS[COMP_CWORD - 1]} in
            --answers | --save-answers)
                # Bash quotes what it inserts and marks directories with "/" only when told
                # the words are file names; compgen wants the word without its quoting.
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$(_velmora_tui_dequote "$cur")")
                return 0
                ;;
        esac
    fi
    local -a options=(-h --help --dry-run -v --verbose --answers --save-answers --undo --backups
        --keep-my-edits --preview --verify --version)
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
