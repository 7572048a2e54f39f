#pragma once
// Start-up timestamps for the start-up benchmark. The moments of the process's first
// constructor (after the dynamic loader), of main, of the end of set-up (the first frame
// about to be rendered) and of the first frame's flush are kept in memory; when the
// environment variable VELMORA_STARTUP_TRACE names a file, write_if_asked() writes them
// there as "<mark> <CLOCK_MONOTONIC seconds>" lines. Without the variable it costs one
// look-up of the environment, after the first frame is out.
namespace velmora::tui::startup_trace {

enum class Mark { init, main, setup_done, first_frame };

// Records the current time for m (the first time only).
void mark(Mark m) noexcept;
// Writes the marks to $VELMORA_STARTUP_TRACE, once, when it is set; errors are ignored.
void write_if_asked() noexcept;

}  // namespace velmora::tui::startup_trace
