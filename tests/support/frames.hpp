#pragma once
// Whole-frame checks: a drawn canvas written as text plus attribute layers (foreground,
// background, text style), compared with an expected frame file under tests/frames/.
// With VELMORA_UPDATE_FRAMES=1 in the environment the files are rewritten instead
// (`make update-frames`), after a deliberate change of the look.
#include <filesystem>
#include <string>
#include <string_view>

#include "tui/canvas.hpp"

namespace velmora::testing {

// The layered text form of a frame:
//   == text WxH      the characters, trailing blanks removed
//   == fg / == bg    a hex digit per cell for palette colours 0-15, '.' for the default
//   == style         a hex digit per cell: bold 1 + reverse 2 + underline 4 + dim 8, '.' none
// Trailing '.' of the layer rows are removed.
std::string frame_dump(const tui::Canvas& canvas);

// Where the expected frames live: <source>/tests/frames.
std::filesystem::path frames_dir();

// Compares the canvas with <frames_dir>/<name>.frame (or rewrites that file, see above).
// On a mismatch the test fails naming the first differing row of each layer, and the
// actual frame is written beside the build's tests as <name>.frame.actual.
void expect_frame(const tui::Canvas& canvas, std::string_view name);

}  // namespace velmora::testing
