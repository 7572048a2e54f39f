# fish completion for velmora_tui. --upgrade, --express-upgrade and --update exclude one
# another: once one is on the line, none of them is offered again.
complete -c velmora_tui -f
complete -c velmora_tui -s h -l help -d 'Show the help message and exit'
complete -c velmora_tui -l dry-run -d 'Run in dry-run mode (no filesystem changes)'
complete -c velmora_tui -s v -l verbose -d 'Enable verbose/debug logging output'
set -l no_start_option 'not __fish_seen_argument -l upgrade -l express-upgrade -l update'
complete -c velmora_tui -n $no_start_option -l upgrade -d 'Start in upgrade mode (skip main menu)'
complete -c velmora_tui -n $no_start_option -l express-upgrade -d 'Start in express upgrade mode (skip main menu)'
complete -c velmora_tui -n $no_start_option -l update -d 'Start in repo update mode (skip main menu)'
complete -c velmora_tui -l answers -r -F -d 'Run without the interface, choices from a file'
complete -c velmora_tui -l save-answers -r -F -d "Save the confirmed form's choices to a file"
complete -c velmora_tui -l undo -d 'Undo the last run not undone yet'
complete -c velmora_tui -l backups -d 'List runs and backups: undo, restore or delete'
complete -c velmora_tui -l keep-my-edits -d 'After an upgrade, keep your edits of files it did not change'
complete -c velmora_tui -l preview -d 'With --dry-run: also log the preview of the changes to your files'
complete -c velmora_tui -l verify -d 'Compare the configuration with the last install (exit 1: differs)'
complete -c velmora_tui -l version -d 'Show the version number and exit'
