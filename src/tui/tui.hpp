#pragma once
// Everything a screen needs from the toolkit in one include.
#include "tui/app.hpp"
#include "tui/button.hpp"
#include "tui/containers.hpp"
#include "tui/input.hpp"
#include "tui/key.hpp"
#include "tui/log_view.hpp"
#include "tui/progress_bar.hpp"
#include "tui/radio.hpp"
#include "tui/screen.hpp"
#include "tui/static.hpp"
#include "tui/toggles.hpp"
#include "tui/widget.hpp"
