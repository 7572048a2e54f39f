// Quickshell overview: workspaces at a glance (started with `qs -c overview`)
import Quickshell
ShellRoot {
    id: overview
}
