// Legacy single-file Quickshell configuration: superseded by the overview module.
import Quickshell
ShellRoot {}
